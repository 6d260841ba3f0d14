#include <zevrat/analytics/analytics.hpp>

#include <zevrat/analytics/client.hpp>
#include <zevrat/base/log.hpp>

#include <atomic>

namespace zevrat::analytics {

namespace {

    // Published once, whole, with release ordering and read with acquire, so
    // `track` needs no lock; never cleared, and never destroyed: the event
    // thread lives as long as the process.
    std::atomic<AnalyticsClient*> process_client { nullptr };

}

Result<void> init(AnalyticsConfig config)
{
    ZV_TRY(auto client, AnalyticsClient::start(std::move(config), BatchSettings::from_environment()));
    AnalyticsClient* expected = nullptr;
    if (!process_client.compare_exchange_strong(expected, client.get(), std::memory_order_acq_rel))
        // This call's client goes: its thread finds the channel closed and
        // ends; the published one is untouched.
        return Error("Analytics already initialized");
    (void)client.release();
    return {};
}

void track(std::string_view name, Properties const& properties)
{
    auto* client = process_client.load(std::memory_order_acquire);
    if (!client) {
        ZV_ERROR(log_target, "Trying to send event before analytics was initialized: {}", name);
        return;
    }
    client->track(name, properties);
}

}
