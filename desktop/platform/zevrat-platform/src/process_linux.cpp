#include <zevrat/platform/process.hpp>

#include "pidfd_linux.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <linux/close_range.h>
#include <future>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zevrat::platform {

namespace {

    using linux_detail::pidfd_open;
    using linux_detail::pidfd_send_signal;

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

    // The status of the ended process behind `pidfd`, reaping it; nothing
    // while it runs (with WNOHANG) or when it cannot be waited for.
    std::optional<ExitStatus> reap(int pidfd, int flags)
    {
        siginfo_t info {};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | flags) != 0 || info.si_pid == 0)
            return std::nullopt;
        ExitStatus status;
        if (info.si_code == CLD_EXITED)
            status.code = info.si_status;
        else
            status.signal = info.si_status;
        return status;
    }

}

namespace {

    // The standard streams `options` names, opened in the child before exec.
    class FileActions {
    public:
        FileActions(SpawnOptions const& options, int output_pipe, int error_pipe)
        {
            ::posix_spawn_file_actions_init(&m_actions);
            if (options.capture_output) {
                // dup2 leaves the copies open across exec; the pipe ends
                // themselves are close-on-exec.
                ::posix_spawn_file_actions_adddup2(&m_actions, output_pipe, 1);
                ::posix_spawn_file_actions_adddup2(&m_actions, error_pipe, 2);
            }
            if (options.input)
                ::posix_spawn_file_actions_addopen(&m_actions, 0, options.input->c_str(), O_RDONLY, 0);
            if (options.output && !options.capture_output)
                ::posix_spawn_file_actions_addopen(
                    &m_actions, 1, options.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (options.error && !options.capture_output)
                ::posix_spawn_file_actions_addopen(
                    &m_actions, 2, options.error->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        FileActions(FileActions const&) = delete;
        FileActions& operator=(FileActions const&) = delete;
        ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
        posix_spawn_file_actions_t const* get() const { return &m_actions; }

    private:
        posix_spawn_file_actions_t m_actions;
    };

    // A null-terminated array of pointers into `storage`, which must outlive it.
    std::vector<char*> c_strings(std::vector<std::string>& storage)
    {
        std::vector<char*> pointers;
        for (auto& entry : storage)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        return pointers;
    }

}

bool process_exists(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return false;
    // EPERM: the process exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool process_ends_within(std::uint32_t pid, std::chrono::milliseconds limit)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return false;
    // The descriptor becomes readable when the process ends.
    OwnedHandle watched(pidfd_open(static_cast<pid_t>(pid)));
    if (!watched.valid())
        return false;
    pollfd ended { watched.get(), POLLIN, 0 };
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int const ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready == 1)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

namespace {

    // Between fork and exec only async-signal-safe calls: the other threads'
    // locks may be held in the copy.
    [[noreturn]] void report_and_exit(int report, int error)
    {
        while (::write(report, &error, sizeof error) < 0 && errno == EINTR) { }
        ::_exit(127);
    }

    // Marks every descriptor from `first` on close-on-exec, so the report
    // pipe still works until the exec and none reaches the program. One
    // call where the kernel has it; otherwise each descriptor below the
    // process's limit in turn.
    void close_from_on_exec(int first)
    {
        if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0)
            return;
        long const limit = ::sysconf(_SC_OPEN_MAX);
        for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd) {
            int const flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0)
                ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }

}

Result<void> spawn_detached(std::filesystem::path const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> arg_storage { program.string() };
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    auto argv = c_strings(arg_storage);
    auto const failure = fmt::format("Failed to start {}", program.native());
    OwnedHandle null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_input.valid())
        return Error::from_errno(failure, errno);
    // The program's start is reported on a close-on-exec pipe: end of file
    // once it runs, or the errno of the step that failed.
    int report[2] = { -1, -1 };
    if (::pipe2(report, O_CLOEXEC) != 0)
        return Error::from_errno(failure, errno);
    OwnedHandle report_read(report[0]), report_write(report[1]);
    pid_t intermediate = ::fork();
    if (intermediate < 0)
        return Error::from_errno(failure, errno);
    if (intermediate == 0) {
        // A new session: no terminal or process group of ours reaches it.
        if (::setsid() < 0)
            report_and_exit(report[1], errno);
        pid_t program_pid = ::fork();
        if (program_pid < 0)
            report_and_exit(report[1], errno);
        if (program_pid > 0)
            ::_exit(0);
        // Signals this process blocks or ignores for its own handling are
        // not the program's.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &default_action, nullptr);
        if (::dup2(null_input.get(), 0) < 0)
            report_and_exit(report[1], errno);
        // The program gets the standard streams only: a descriptor this
        // process holds without close-on-exec (a library's, or one opened by
        // a thread racing this fork) is no business of it.
        close_from_on_exec(3);
        ::execve(argv[0], argv.data(), environ);
        report_and_exit(report[1], errno);
    }
    report_write.reset();
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    int read_error = got < 0 ? errno : 0;
    // The intermediate child ends at once; its child is the init process's.
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) { }
    if (got == static_cast<ssize_t>(sizeof error))
        return Error::from_errno(failure, error);
    if (got < 0)
        return Error::from_errno(failure, read_error);
    return {};
}

Result<std::unique_ptr<Process>> Process::spawn(
    std::filesystem::path const& program, std::vector<std::string> const& args, SpawnOptions const& options)
{
    std::vector<std::string> arg_storage { program.string() };
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    auto argv = c_strings(arg_storage);
    std::vector<std::string> env_storage;
    if (options.environment) {
        for (auto const& [key, value] : *options.environment)
            env_storage.push_back(key + "=" + value);
    } else if (!options.defaults.empty()) {
        for (char** entry = environ; *entry; ++entry)
            env_storage.emplace_back(*entry);
    }
    for (auto const& [key, value] : options.defaults) {
        auto const prefix = key + "=";
        bool const named = std::any_of(env_storage.begin(), env_storage.end(),
            [&](std::string const& entry) { return entry.starts_with(prefix); });
        if (!named)
            env_storage.push_back(prefix + value);
    }
    bool const own_environment = options.environment || !options.defaults.empty();
    auto envp = c_strings(env_storage);
    // [0] read end, [1] write end, both close-on-exec.
    int output_pipe[2] = { -1, -1 };
    int error_pipe[2] = { -1, -1 };
    if (options.capture_output) {
        if (::pipe2(output_pipe, O_CLOEXEC) != 0)
            return Error::from_errno("Failed to create a pipe for the child process", errno);
        if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
            int pipe_error = errno;
            ::close(output_pipe[0]);
            ::close(output_pipe[1]);
            return Error::from_errno("Failed to create a pipe for the child process", pipe_error);
        }
    }
    OwnedHandle output_read(output_pipe[0]), output_write(output_pipe[1]);
    OwnedHandle error_read(error_pipe[0]), error_write(error_pipe[1]);
    FileActions actions(options, output_pipe[1], error_pipe[1]);

    auto started = Spawner::instance().run([&]() -> Result<std::unique_ptr<Process>> {
        pid_t pid = -1;
        int error = ::posix_spawn(
            &pid, program.c_str(), actions.get(), nullptr, argv.data(), own_environment ? envp.data() : environ);
        if (error != 0)
            return Error::from_errno(fmt::format("Failed to start {}", program.native()), error);
        // pidfds are opened close-on-exec.
        OwnedHandle pidfd(pidfd_open(pid));
        if (!pidfd.valid()) {
            int open_error = errno;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return Error::from_errno("Failed to watch the child process", open_error);
        }
        return std::make_unique<Process>(pid, std::move(pidfd));
    });
    if (started.is_error())
        return started;
    // Only the child writes now: its end of file comes when it has exited
    // (or closed both streams).
    output_write.reset();
    error_write.reset();
    started.value()->m_output = std::move(output_read);
    started.value()->m_error = std::move(error_read);
    return started;
}

Result<CapturedPipes> Process::take_output_pipes()
{
    std::lock_guard lock(m_mutex);
    if (!m_output.valid() || !m_error.valid())
        return Error("The child process has no captured output");
    return CapturedPipes { std::move(m_output), std::move(m_error) };
}

Result<CollectedOutput> Process::collect_output()
{
    ZV_TRY(auto pipes, take_output_pipes());
    OwnedHandle output = std::move(pipes.output);
    OwnedHandle error = std::move(pipes.error);
    CollectedOutput collected;
    struct pollfd fds[2] = { { output.get(), POLLIN, 0 }, { error.get(), POLLIN, 0 } };
    std::string* sinks[2] = { &collected.output, &collected.error };
    int open = 2;
    char buffer[16384];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("Failed to wait for the child's output", errno);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0)
                return Error::from_errno("Failed to read the child's output", errno);
            if (n == 0) {
                fds[i].fd = -1; // poll skips negative descriptors
                --open;
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
    auto status = wait();
    if (!status)
        return Error("Failed to wait for the child process");
    collected.status = *status;
    return collected;
}

Process::~Process()
{
    std::lock_guard lock(m_mutex);
    if (!m_status) {
        // Nobody reaped it: make sure it is gone and reaped.
        pidfd_send_signal(m_handle.get(), SIGKILL);
        reap(m_handle.get(), 0);
    }
}

namespace {

    // A reaped process gets nothing: its pid may belong to another by now.
    Result<void> send_signal(std::mutex& mutex, std::optional<ExitStatus> const& status, int pidfd, int signal,
        char const* failure)
    {
        std::lock_guard lock(mutex);
        if (status)
            return {};
        if (pidfd_send_signal(pidfd, signal) != 0 && errno != ESRCH)
            return Error::from_errno(failure, errno);
        return {};
    }

}

Result<void> Process::kill()
{
    return send_signal(m_mutex, m_status, m_handle.get(), SIGKILL, "Failed to kill the child process");
}

Result<void> Process::terminate()
{
    return send_signal(m_mutex, m_status, m_handle.get(), SIGTERM, "Failed to stop the child process");
}

std::optional<ExitStatus> Process::wait()
{
    std::lock_guard lock(m_mutex);
    if (!m_status)
        m_status = reap(m_handle.get(), 0);
    return m_status;
}

std::optional<ExitStatus> Process::try_wait()
{
    std::lock_guard lock(m_mutex);
    if (!m_status)
        m_status = reap(m_handle.get(), WNOHANG);
    return m_status;
}

Result<OwnedHandle> Process::exit_handle() const
{
    return m_handle.duplicate();
}

}
