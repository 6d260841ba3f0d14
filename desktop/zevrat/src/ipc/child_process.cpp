/*
 * Starts a child through the platform layer, ends it when its owner goes away, and reports its
 * exit status through a one-shot channel. The process object is shared between the owner and the
 * watching coroutine, so the status can still be collected after the owner is destroyed.
 */
#include "ipc/child_process.hpp"

#include <zevrat/platform/known_folders.hpp>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace zevrat::ipc {

Result<ChildProcess> ChildProcess::spawn(std::filesystem::path const& program, std::vector<std::string> const& args)
{
    // OpenBLAS starts a thread for each processor as it loads and lets them
    // spin for a while: a fraction of a second of CPU for every child, though
    // this program runs its BLAS calls on one thread anyway.
    platform::SpawnOptions options;
    options.defaults = { { "OPENBLAS_NUM_THREADS", "1" } };
    ZV_TRY(auto process, platform::Process::spawn(program, args, options));
    return ChildProcess(std::move(process));
}

ChildProcess::~ChildProcess()
{
    // A moved-from object holds no process and must not kill the one it gave away.
    if (m_process)
        (void)m_process->kill();
}

// 0 stands for a moved-from object.
int ChildProcess::pid() const
{
    return m_process ? m_process->pid() : 0;
}

// Needs an object that still holds its process; unlike `pid`, it does not check.
Result<void> ChildProcess::kill()
{
    return m_process->kill();
}

asio::awaitable<Result<ExitStatus>> wait_exit(std::shared_ptr<platform::Process> process)
{
    auto handle = process->exit_handle();
    if (handle.is_error())
        co_return std::move(handle).error().context("unable to wait for child exit status");
    // The stream descriptor takes over the released handle and closes it on every way out of the
    // coroutine.
    asio::posix::stream_descriptor readable(co_await asio::this_coro::executor, handle->release());
    for (;;) {
        // Asked before waiting, so a process that has already ended is reported at once; a wake-up
        // without a status simply waits again.
        if (auto status = process->try_wait())
            co_return *status;
        asio::error_code ec;
        co_await readable.async_wait(
            asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return Error(fmt::format("unable to wait for child exit status: {}", ec.message()));
    }
}

rt::OneshotReceiver<Result<ExitStatus>> ChildProcess::watch_exit(rt::Executor const& executor)
{
    auto [sender, receiver] = rt::oneshot<Result<ExitStatus>>();
    // The lambda captures nothing and takes both objects as parameters: those are moved into the
    // coroutine's frame, while captures would die with the lambda when this function returns.
    auto watch = [](std::shared_ptr<platform::Process> process,
                     rt::OneshotSender<Result<ExitStatus>> sender) -> asio::awaitable<void> {
        auto status = co_await wait_exit(std::move(process));
        (void)sender.send(std::move(status));
    };
    rt::spawn(executor, "watch child exit", watch(m_process, std::move(sender)));
    // A structured binding is not moved implicitly on return.
    return std::move(receiver);
}

Result<std::filesystem::path> current_executable()
{
    return platform::executable_path();
}

}
