#include "ipc/child_process.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Called through syscall(2): the C library's wrappers are not declared for
// C++ on every system we build on.
int pidfd_open(pid_t pid, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

}

namespace zevrat::ipc {

struct ChildProcess::State {
    pid_t pid { -1 };
    int pidfd { -1 };
    std::mutex mutex;
    std::optional<ExitStatus> status; // set once reaped

    ~State()
    {
        if (pidfd < 0)
            return;
        std::unique_lock lock(mutex);
        if (!status) {
            // Nobody watched it: make sure it is gone and reaped.
            pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
            siginfo_t info {};
            ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
        }
        ::close(pidfd);
    }

    // Reaps the process if it has ended; the status once known.
    std::optional<ExitStatus> reap(int flags)
    {
        std::lock_guard lock(mutex);
        if (status)
            return status;
        siginfo_t info {};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | flags) != 0 || info.si_pid == 0)
            return std::nullopt;
        ExitStatus exit;
        if (info.si_code == CLD_EXITED)
            exit.code = info.si_status;
        else
            exit.signal = info.si_status;
        status = exit;
        return status;
    }
};

namespace {

    // The one thread that starts children. A child's parent-death signal is
    // tied to the thread that started it; this thread lives as long as the
    // process.
    class Spawner {
    public:
        static Spawner& instance()
        {
            static Spawner* spawner = new Spawner(); // never destroyed: the thread outlives statics
            return *spawner;
        }

        template<typename F> auto run(F job) -> decltype(job())
        {
            auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
            auto result = task->get_future();
            {
                std::lock_guard lock(m_mutex);
                m_jobs.push_back([task] { (*task)(); });
            }
            m_wake.notify_one();
            return result.get();
        }

    private:
        Spawner()
        {
            std::thread([this] {
                for (;;) {
                    std::function<void()> job;
                    {
                        std::unique_lock lock(m_mutex);
                        m_wake.wait(lock, [&] { return !m_jobs.empty(); });
                        job = std::move(m_jobs.front());
                        m_jobs.pop_front();
                    }
                    job();
                }
            }).detach();
        }
        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::deque<std::function<void()>> m_jobs;
    };

}

std::string ExitStatus::describe() const
{
    if (!code)
        return fmt::format("signal: {}", signal);
    if (static_cast<unsigned>(*code) & 0x80000000u)
        return fmt::format("exit code: 0x{:x}", static_cast<unsigned>(*code));
    return fmt::format("exit code: {}", *code);
}

Result<ChildProcess> ChildProcess::spawn(std::filesystem::path const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> storage { program.string() };
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    auto started = Spawner::instance().run([&]() -> Result<std::pair<pid_t, int>> {
        pid_t pid = -1;
        int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        if (error != 0)
            return Error::from_errno(fmt::format("Failed to start {}", program.native()), error);
        int pidfd = pidfd_open(pid, 0);
        if (pidfd < 0) {
            int open_error = errno;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return Error::from_errno("Failed to watch the child process", open_error);
        }
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        return std::pair { pid, pidfd };
    });
    if (started.is_error())
        return std::move(started).error();
    auto state = std::make_shared<State>();
    state->pid = started->first;
    state->pidfd = started->second;
    return ChildProcess(std::move(state));
}

ChildProcess::~ChildProcess()
{
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    if (!m_state->status)
        pidfd_send_signal(m_state->pidfd, SIGKILL, nullptr, 0);
}

int ChildProcess::pid() const
{
    return m_state ? m_state->pid : 0;
}

Result<void> ChildProcess::kill()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->status)
        return {};
    if (pidfd_send_signal(m_state->pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
        return Error::from_errno("Failed to kill the child process", errno);
    return {};
}

rt::OneshotReceiver<Result<ExitStatus>> ChildProcess::watch_exit(rt::Executor const& executor)
{
    auto [sender, receiver] = rt::oneshot<Result<ExitStatus>>();
    auto watch
        = [](std::shared_ptr<State> state, rt::OneshotSender<Result<ExitStatus>> sender) -> asio::awaitable<void> {
        int fd = ::fcntl(state->pidfd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            (void)sender.send(Error::from_errno("unable to wait for child exit status", errno));
            co_return;
        }
        asio::posix::stream_descriptor readable(co_await asio::this_coro::executor, fd);
        for (;;) {
            if (auto status = state->reap(WNOHANG)) {
                (void)sender.send(*status);
                co_return;
            }
            asio::error_code ec;
            co_await readable.async_wait(
                asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                (void)sender.send(Error(fmt::format("unable to wait for child exit status: {}", ec.message())));
                co_return;
            }
        }
    };
    asio::co_spawn(executor, watch(m_state, std::move(sender)), asio::detached);
    return std::move(receiver);
}

Result<std::filesystem::path> current_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error(fmt::format("Failed to find the running executable: {}", error.message()));
    return path;
}

}
