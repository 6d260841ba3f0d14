#include <zevrat/platform/exit_signals.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    constexpr int exit_signals[] = { SIGTERM, SIGINT, SIGHUP };

    std::atomic<int> g_first_signal { 0 };
    // Both ends never blocking: a handler writes to a full pipe in vain, and
    // that is no loss, since the waiter only needs one byte to wake.
    int g_pipe[2] = { -1, -1 };

    void on_exit_signal(int signal)
    {
        int const saved = errno;
        int none = 0;
        g_first_signal.compare_exchange_strong(none, signal);
        if (g_pipe[1] >= 0) {
            char const byte = static_cast<char>(signal);
            (void)!::write(g_pipe[1], &byte, 1);
        }
        errno = saved;
    }

}

void catch_exit_signals()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action { };
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : exit_signals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : exit_signals)
        (void)::sigaction(signal, &action, nullptr);
    // The starter blocks the three over the dynamic loader's work, when no
    // handler of ours can exist yet; one that came meanwhile is pending, and
    // reaches the handler as soon as they are unblocked here.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : exit_signals)
        sigaddset(&blocked, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

void release_exit_signals()
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : exit_signals)
        (void)::sigaction(signal, &action, nullptr);
    if (int const signal = g_first_signal.load())
        ::raise(signal);
}

int exit_signal_received() { return g_first_signal.load(); }

Result<OwnedHandle> watch_exit_signals()
{
    if (g_pipe[0] < 0)
        return Error("The exit signals are not caught");
    OwnedHandle handle(::fcntl(g_pipe[0], F_DUPFD_CLOEXEC, 0));
    if (!handle.valid())
        return Error::from_errno("Failed to watch the exit signals", errno);
    return handle;
}

}
