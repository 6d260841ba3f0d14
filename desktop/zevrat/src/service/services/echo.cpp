/*
 * Sends each queued JSON value back on the channel, one at a time and in order, until the queue
 * ends, shutdown is cancelled or a send fails, whose error it returns. The atomic switch starts
 * off and is separate: `run` does not consult it.
 */
#include "service/services/echo.hpp"

#include <zevrat/rt/select.hpp>

#include <atomic>

namespace zevrat::service::services::echo {

namespace {
    std::atomic<bool> switched_on { false };
}

void enable() { switched_on = true; }

bool enabled() { return switched_on; }

asio::awaitable<Result<void>> run(
    EchoArgs args, ServiceChannel<json::Value> channel, rt::Receiver<json::Value> queue, rt::CancellationToken shutdown)
{
    bool ignore_exit = args.ignore_exit.value_or(false);
    for (;;) {
        // The token is not watched while the queue is open, so cancelling it alone does not end
        // the echo.
        if (ignore_exit) {
            auto message = co_await queue.recv();
            if (!message) {
                // Exit was ignored: stay until someone kills the process.
                co_await shutdown.cancelled();
                co_await rt::sleep(std::chrono::hours(24));
                co_return Result<void> {};
            }
            ZV_CO_TRY_VOID(co_await channel.send(std::move(*message)));
            continue;
        }
        auto event = co_await rt::select(queue, shutdown);
        if (event.index() == 1)
            co_return Result<void> {};
        auto& message = std::get<0>(event);
        if (!message)
            co_return Result<void> {};
        ZV_CO_TRY_VOID(co_await channel.send(std::move(*message)));
    }
}

}
