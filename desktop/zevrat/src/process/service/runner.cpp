#include "process/service/runner.hpp"

#include "process/service/dispatcher.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::service {

namespace {
    constexpr char const* target = "zevrat::process::service";
}

std::string detailed_error(Error const& error)
{
    std::string out = error.message();
    if (!error.cause())
        return out;
    out += "\n\nCaused by:";
    int index = 0;
    for (Error const* cause = error.cause(); cause; cause = cause->cause())
        out += fmt::format("\n    {}: {}", index++, cause->message());
    return out;
}

asio::awaitable<bool> run(std::string name, ipc::IpcPort port, DeliveryWait wait)
{
    auto keeper = std::make_shared<ClientKeeper>();
    auto result = co_await dispatch(std::move(port), name, keeper);
    bool success = result.has_value();
    if (!success) {
        ZV_ERROR(target, "Service '{}' failed with error: {}", name, detailed_error(result.error()));
        // Crash reporting and product analytics have no client in this build;
        // the error record above is the report.
    }
    ZV_DEBUG(target, "-> Waiting a bit to allow service outgoing messages to be delivered...");
    if (keeper->client)
        co_await keeper->client->drain(success ? wait.after_success : wait.after_failure);
    co_return success;
}

}
