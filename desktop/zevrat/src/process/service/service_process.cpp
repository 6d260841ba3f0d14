#include "process/service/service_process.hpp"

#include "process/service/log.hpp"
#include "process/service/parent_watch.hpp"
#include "process/service/runner.hpp"
#include "service/worker_thread.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/destination.hpp>
#include <zevrat/platform/parent_watch.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>

#include <fmt/format.h>

#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zevrat::service {

namespace {

    // The first of SIGTERM, SIGINT and SIGHUP that comes ends the service
    // as its parent's death does: noted, then the service-end token.
    asio::awaitable<void> end_on_signal(
        std::shared_ptr<asio::signal_set> signals, std::shared_ptr<std::atomic<int>> signalled, rt::CancellationToken end)
    {
        std::error_code failed;
        int number = co_await signals->async_wait(asio::redirect_error(asio::use_awaitable, failed));
        if (failed)
            co_return;
        signalled->store(number);
        end.cancel();
    }

    // The capture service holds files that a signal must not cut short: a
    // logout or a service manager's stop sends it SIGTERM, a terminal's end
    // SIGHUP and its interrupt SIGINT. Every other service ends at once.
    bool finishes_on_signals(std::string const& service_name) { return service_name == "local_capture"; }

    // The runner, with the signals caught while it runs when the service
    // finishes its work on them.
    asio::awaitable<bool> run_until_signal(std::string service_name, ipc::IpcPort port,
        std::shared_ptr<std::atomic<int>> signalled, rt::CancellationToken end)
    {
        if (!finishes_on_signals(service_name))
            co_return co_await run(std::move(service_name), std::move(port), {}, end);
        auto executor = co_await asio::this_coro::executor;
        auto signals = std::make_shared<asio::signal_set>(executor, SIGTERM, SIGINT, SIGHUP);
        rt::spawn(executor, "service-signals", end_on_signal(signals, signalled, end));
        auto success = co_await run(std::move(service_name), std::move(port), {}, end);
        signals->cancel();
        co_return success;
    }

    // The capture service runs its sources on the runtime's worker threads;
    // every other service runs all of its tasks on the thread "runtime". The
    // name is compared exactly: "Local_capture" is an unknown service.
    rt::Flavor flavor_for(std::string const& service_name)
    {
        return service_name == "local_capture" ? rt::Flavor::MultiThread : rt::Flavor::CurrentThread;
    }

}

void runtime_thread(RuntimeThreadPackage package)
{
    platform::set_current_thread_name("runtime");
    // Nothing needs preparing on this thread before the capture service runs
    // here: its X11 and PulseAudio clients set up their own threading.
    std::optional<bool> success;
    std::optional<std::string> panic = run_reporting_panics([&] {
        success = package.runtime->block_on(run_until_signal(
            std::move(package.service_name), std::move(package.port), package.signalled, package.service_end));
    });
    {
        std::lock_guard lock(package.outcome->mutex);
        package.outcome->success = success;
        package.outcome->panic = std::move(panic);
    }
    // Cancelled on both roads, so the main thread always leaves its wait.
    package.service_end.cancel();
    // Tasks still pending (the IPC client's loops, the incoming pump) are
    // dropped here; blocking jobs that run are waited for.
    package.runtime.reset();
    {
        std::lock_guard lock(package.outcome->mutex);
        package.outcome->done = true;
    }
    package.outcome->ended.notify_all();
}

Result<void> run_event_loop(rt::CancellationToken service_end)
{
    service_end.blocking_wait();
    return {};
}

bool run_process(std::string const& service_name, std::string const& ipc_address, bool)
{
    rt::RuntimeOptions options;
    options.flavor = flavor_for(service_name);
    // A recording that reaches a file-size limit (or a disk quota set as
    // one) keeps what it wrote: its writes fail, its workers report it and
    // finish their files, instead of the whole process being ended mid-write.
    if (service_name == "local_capture")
        platform::fail_writes_past_file_size_limit();
    // Held while the service runs: a sweep of another start keeps the
    // session's buffers, whatever PID namespace it runs in.
    auto session = shared_pool::hold_session();
    auto runtime = rt::Runtime::create(std::move(options));
    if (runtime.is_error())
        fatal("Failed to create runtime: " + runtime.error().to_string());
    auto port = ipc::IpcPort::parse(ipc_address);
    if (port.is_error())
        fatal("Failed to create IPC port: " + port.error().to_string());

    rt::CancellationToken service_end;
    auto parent_dead = std::make_shared<std::atomic<bool>>(false);
    auto signalled = std::make_shared<std::atomic<int>>(0);
    auto outcome = std::make_shared<ServiceOutcome>();

    auto watch = ParentWatch::start(parent_dead, service_end);
    if (watch.is_error()) {
        ZV_WARN(log_target, "{}; relying on the parent-death signal", watch.error().to_string());
        // Without a way to watch the parent, the system kills this process
        // when the thread that started it ends; the parent starts services
        // from one thread that lives as long as the parent process. No death
        // is reported on this road, but no service outlives its parent either.
        if (auto armed = platform::kill_with_parent(); armed.is_error())
            ZV_WARN(log_target, "{}", armed.error().to_string());
    }

    std::thread thread;
    try {
        thread = std::thread(runtime_thread,
            RuntimeThreadPackage { std::move(runtime).value(), service_name, std::move(port).value(), outcome,
                service_end, signalled });
    } catch (std::system_error const& error) {
        fatal(std::string("Failed to spawn runtime thread: ") + error.what());
    }

    // Every service waits here, not only those with a window-system loop on
    // this thread: the wait is what lets a service whose parent died end by
    // itself even while its handler is busy.
    auto waited = run_event_loop(service_end);
    if (waited.is_error())
        fatal("Failed to run event loop: " + waited.error().to_string());

    bool const dead = parent_dead->load();
    int const signal = signalled->load();
    if (dead || signal != 0) {
        // The watch or the signal cancelled the service-end token, which
        // ends the handler as `Exit` does: a take being recorded is
        // finished, as when the connection closes, before the thread
        // "runtime" ends. Nobody asked for this end, so it is a failure.
        auto const cause = dead ? std::string("Parent process is dead") : fmt::format("Received signal {}", signal);
        ZV_WARN(log_target, "{}, letting the service finish its work (at most {} s)...", cause,
            parent_death_finish_limit.count());
        std::unique_lock lock(outcome->mutex);
        bool const finished = outcome->ended.wait_for(lock, parent_death_finish_limit, [&] { return outcome->done; });
        lock.unlock();
        if (!finished) {
            ZV_ERROR(log_target, "The service is still busy {} s after {}", parent_death_finish_limit.count(),
                dead ? "its parent's death" : "the signal");
            ZV_ERROR(log_target, "{}, exiting immediately...", cause);
            // The thread "runtime" is still running its handler: end the
            // process here rather than destroy anything it may still use.
            log::flush();
            std::_Exit(1);
        }
        thread.join();
        ZV_WARN(log_target, "{}; the service finished its work and exits", cause);
        return false;
    }

    thread.join();
    std::lock_guard lock(outcome->mutex);
    if (outcome->panic)
        fatal("Failed to join runtime thread: " + *outcome->panic);
    if (!outcome->success)
        fatal("Failed to lock service success");
    return *outcome->success;
}

}
