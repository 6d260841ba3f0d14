#include "process/service/runner.hpp"

#include "process/service/dispatcher.hpp"
#include "process/service/log.hpp"
#include "service/error_report.hpp"

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/base/log.hpp>

namespace zevrat::service {

asio::awaitable<bool> run(std::string name, ipc::IpcPort port, DeliveryWait wait, rt::CancellationToken end)
{
    auto keeper = std::make_shared<ClientKeeper>();
    auto result = co_await dispatch(std::move(port), name, keeper, std::move(end));
    bool success = result.has_value();
    if (!success) {
        ZV_ERROR(log_target, "Service '{}' failed with error: {}", name, result.error().detailed());
        capture_error(result.error());
        // A service process starts no analytics client of its own, so this
        // ends at the client's "not initialized" line unless one runs.
        analytics::track("service.failed", { { "service_name", name }, { "error", result.error().message() } });
    }
    ZV_DEBUG(log_target, "-> Waiting a bit to allow service outgoing messages to be delivered...");
    if (keeper->client)
        co_await keeper->client->drain(success ? wait.after_success : wait.after_failure);
    co_return success;
}

}
