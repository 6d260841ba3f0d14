#include <zevrat/analytics/client.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/random.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/rt/runtime.hpp>

#include <exception>
#include <system_error>

namespace zevrat::analytics {

namespace {

    // The body of "event-thread": the batch sender on a runtime of its own,
    // with one blocking thread for the transfers. A failure here is fatal to
    // this thread only; the receiver goes with it, so later events are
    // refused as "Closed(..)".
    void run_event_thread(BatchLoopOptions options, rt::Receiver<AnalyticsEvent> events)
    {
        platform::set_current_thread_name("event-thread");
        try {
            auto runtime = rt::Runtime::create(
                { .flavor = rt::Flavor::CurrentThread, .blocking_threads = 1, .thread_name = "event-thread" });
            if (runtime.is_error()) {
                log::logger::report_panic(
                    "Failed to create runtime for analytics: " + runtime.error().to_string(), __FILE__, __LINE__);
                return;
            }
            auto outcome = (*runtime)->block_on(batch_loop(std::move(options), std::move(events)));
            if (outcome.is_error())
                log::logger::report_panic(outcome.error().to_string(), __FILE__, __LINE__);
        } catch (std::exception const& error) {
            log::logger::report_panic(error.what(), __FILE__, __LINE__);
        }
    }

}

CommonProperties common_properties(std::string version, platform::SystemInfo const& system, std::string time_zone)
{
    return CommonProperties {
        .distinct_id = platform::random_uuid(),
        .version = std::move(version),
        .os = system.os_name,
        .os_version = system.os_version,
        .os_arch = system.architecture,
        .timezone = std::move(time_zone),
    };
}

Result<std::unique_ptr<AnalyticsClient>> AnalyticsClient::start(AnalyticsConfig config, BatchSettings settings)
{
    auto [sender, receiver] = rt::bounded<AnalyticsEvent>(channel_capacity);
    auto common = common_properties(config.version, platform::system_info(), platform::system_time_zone());
    bool sends = !config.dry_run && !settings.endpoint.empty();
    BatchLoopOptions options {
        .common = common,
        .flush_interval = config.flush_interval,
        .dry_run = !sends,
        .settings = std::move(settings),
    };
    std::unique_ptr<AnalyticsClient> client(new AnalyticsClient(std::move(sender), std::move(common), sends));
    try {
        client->m_thread = std::thread(run_event_thread, std::move(options), std::move(receiver));
    } catch (std::system_error const&) {
        return Error("Failed to start event thread");
    }
    return client;
}

AnalyticsClient::~AnalyticsClient()
{
    m_sender = rt::Sender<AnalyticsEvent> {};
    if (m_thread.joinable())
        m_thread.join();
}

void AnalyticsClient::track(std::string_view name, Properties const& properties)
{
    AnalyticsEvent event { properties, "desktop." + std::string(name) };
    switch (m_sender.try_send(std::move(event))) {
    case rt::TrySend::Sent:
        return;
    case rt::TrySend::Full:
        ZV_ERROR(log_target, "Failed to forward event to daemon: Full(..)");
        return;
    case rt::TrySend::Closed:
        ZV_ERROR(log_target, "Failed to forward event to daemon: Closed(..)");
        return;
    }
}

}
