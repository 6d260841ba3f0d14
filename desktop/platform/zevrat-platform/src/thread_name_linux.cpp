/*
 * Sets and reads the calling thread's name, and tells whether it is the main thread.
 */
#include <zevrat/platform/thread_name.hpp>

#include <fstream>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    std::string process_name()
    {
        std::ifstream in("/proc/self/comm");
        std::string name;
        std::getline(in, name);
        return name;
    }

}

void set_current_thread_name(std::string_view name)
{
    // Shortened first, because pthread_setname_np refuses a name that is too long and does not cut
    // it.
    pthread_setname_np(pthread_self(), thread_name_kept(name).c_str());
}

std::optional<std::string> current_thread_name()
{
    char name[32] {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        return std::nullopt;
    // A thread nobody named carries the name it inherited from the process.
    static std::string const inherited = process_name();
    // The process name is read once, at the first call that gets this far, then kept.
    if (name == inherited)
        return std::nullopt;
    return std::string(name);
}

bool on_main_thread()
{
    // On Linux the main thread's id equals the process id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

}
