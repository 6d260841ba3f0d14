/*
 * Turns a terminating process into a last error record with thread name and stack. Once
 * install_panic_hook has run, std::terminate enters on_terminate, which reports through
 * report_panic, flushes the log and aborts.
 */
#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <fmt/format.h>

namespace zevrat::log::logger {

namespace {

    std::string stack_trace()
    {
        void* frames[64];
        int count = backtrace(frames, 64);
        std::string out = "\nstack backtrace:";
        char** symbols = backtrace_symbols(frames, count);
        for (int i = 0; i < count; ++i) {
            // backtrace_symbols gives null when it cannot allocate; the raw addresses are printed
            // then.
            if (symbols)
                out += fmt::format("\n  {:>2}: {}", i, symbols[i]);
            else
                out += fmt::format("\n  {:>2}: {}", i, frames[i]);
        }
        // One block holds the array and its strings, so they are not freed singly.
        std::free(symbols);
        return out;
    }

    void on_terminate()
    {
        // Stays as the message when the exception is not a std::exception or there is none.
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
    if (platform::on_main_thread())
        return "main";
    return platform::current_thread_name().value_or("<unnamed>");
}

void report_panic(std::string_view message, char const* file, int line)
{
    // Logger::write compares the target with "panic" to call the panic receiver, so the two
    // spellings must agree.
    ZV_ERROR(
        "panic", "thread '{}' panicked at '{}': {}:{}{}", current_thread_name(), message, file, line, stack_trace());
}

void install_panic_hook()
{
    std::set_terminate(on_terminate);
}

}
