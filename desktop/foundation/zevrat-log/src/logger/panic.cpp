#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>

#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <fmt/format.h>
#include <fstream>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zevrat::log::logger {

namespace {

    std::string main_thread_comm()
    {
        std::ifstream in("/proc/self/comm");
        std::string name;
        std::getline(in, name);
        return name;
    }

    std::string stack_trace()
    {
        void* frames[64];
        int count = backtrace(frames, 64);
        std::string out = "\nstack backtrace:";
        char** symbols = backtrace_symbols(frames, count);
        for (int i = 0; i < count; ++i) {
            if (symbols)
                out += fmt::format("\n  {:>2}: {}", i, symbols[i]);
            else
                out += fmt::format("\n  {:>2}: {}", i, frames[i]);
        }
        std::free(symbols);
        return out;
    }

    void on_terminate()
    {
        std::string message = "Box<Any>";
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (std::exception const& e) {
                message = e.what();
            } catch (...) {
            }
        }
        report_panic(message, "<unknown>", 0);
        zevrat::log::flush();
        std::abort();
    }

}

std::string current_thread_name()
{
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid())
        return "main";
    char name[32] {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        return "<unnamed>";
    // A thread nobody named carries the name it inherited from the process.
    static std::string const inherited = main_thread_comm();
    if (name == inherited)
        return "<unnamed>";
    return name;
}

void report_panic(std::string_view message, char const* file, int line)
{
    ZV_ERROR(
        "panic", "thread '{}' panicked at '{}': {}:{}{}", current_thread_name(), message, file, line, stack_trace());
}

void install_panic_hook()
{
    std::set_terminate(on_terminate);
}

}
