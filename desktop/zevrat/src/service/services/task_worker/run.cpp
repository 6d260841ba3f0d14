#include "service/services/services.hpp"
#include "service/services/task_worker/serve.hpp"

#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/table.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <cstdlib>

namespace zevrat::service::services::task_worker {

namespace {

    constexpr std::string_view run_log_target = "zevrat::service::services::task_worker::run";

    asio::awaitable<Result<void>> send_wire(ServiceChannel<TaskWorkerServiceMessage> channel, ServiceMessage message)
    {
        ZV_CO_TRY(auto wire, tasks::wire::write_service(message));
        co_return co_await channel.send(std::move(wire));
    }

    // Reads each wire message with `registries` into the body's queue until
    // the wire queue closes or `shutdown` fires; a message that cannot be read
    // ends the service with its error. Dropping `out` on return closes the
    // body's queue.
    asio::awaitable<Result<void>> forward(rt::Receiver<TaskWorkerMainMessage> queue, rt::Sender<MainMessage> out,
        rt::CancellationToken shutdown, tasks::wire::Registries registries)
    {
        for (;;) {
            auto event = co_await rt::select(queue, shutdown);
            if (event.index() == 1)
                co_return Result<void> {};
            auto& received = std::get<0>(event);
            if (!received)
                co_return Result<void> {};
            auto read = tasks::wire::read_main(*received, registries);
            if (!read) {
                ZV_ERROR(run_log_target, "Failed to read task worker message: {}", read.error().to_string());
                co_return std::move(read).error();
            }
            ZV_CO_TRY_VOID(co_await out.send(std::move(*read)));
        }
    }

}

asio::awaitable<Result<void>> run(TaskWorkerArgs, ServiceChannel<TaskWorkerServiceMessage> channel,
    rt::Receiver<TaskWorkerMainMessage> queue, rt::CancellationToken shutdown)
{
    namespace scripted = tasks::scripted;
    bool scripted_bodies = scripted::enabled();
    // This process reads the requests it can run: those of its kind table.
    auto kinds = tasks::kinds();
    auto registries = tasks::registries();
    if (scripted_bodies) {
        ZV_WARN(run_log_target, "Running scripted task bodies ({} is set)", scripted::enable_variable);
        kinds = scripted::kinds();
        registries = scripted::registries();
    }
    auto executor = co_await asio::this_coro::executor;
    auto [sender, incoming] = rt::bounded<MainMessage>(32);
    auto reader_stop = shutdown.child_token();
    auto forwarder = rt::spawn(
        executor, "task worker reader", forward(std::move(queue), std::move(sender), reader_stop, registries));
    Send send = [channel](ServiceMessage message) { return send_wire(channel, std::move(message)); };
    // A body that does not end when cancelled (a write hung on a disk gone
    // bad, say) would keep this process past the main process's end: it
    // ends here, and what it wrote is a partial whose lock goes with it, for
    // the next start's sweep.
    auto stuck = [] {
        ZV_ERROR(run_log_target, "A task did not end once cancelled, exiting immediately...");
        log::flush();
        std::_Exit(1);
    };
    auto served = co_await serve(std::move(incoming), std::move(send), shutdown, kinds, stuck);
    if (!served) {
        reader_stop.cancel();
        co_return served;
    }
    ZV_CO_TRY(auto forwarded, co_await forwarder.join());
    co_return forwarded;
}

}
