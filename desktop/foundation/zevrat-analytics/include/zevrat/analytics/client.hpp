#pragma once

// One analytics client: the event channel and the thread "event-thread" that
// runs the batch sender on a single-threaded runtime of its own. The
// process-wide client of analytics.hpp is one of these, published once and
// never destroyed; tests make their own.

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/analytics/batch_sender.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/platform/system_info.hpp>
#include <zevrat/rt/queue.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zevrat::analytics {

// The common properties of a new client: a fresh distinct id, `version`, and
// the system's name, version, architecture and time zone ("Unknown" for a
// part the system does not tell).
CommonProperties common_properties(
    std::string version, platform::SystemInfo const& system, std::string time_zone);

class AnalyticsClient {
public:
    // Creates the channel, works out the common properties and starts the
    // event thread. Nothing is sent when `config.dry_run` is set or
    // `settings.endpoint` is empty. Fails with "Failed to start event thread"
    // when the thread cannot be created (the channel goes with it).
    static Result<std::unique_ptr<AnalyticsClient>> start(AnalyticsConfig config, BatchSettings settings);

    // Closes the channel for the event thread and waits for it to end: at
    // once while it waits, after the request in flight otherwise (at most
    // its time-out). Events still queued or buffered are not sent.
    ~AnalyticsClient();
    AnalyticsClient(AnalyticsClient const&) = delete;
    AnalyticsClient& operator=(AnalyticsClient const&) = delete;

    // Queues "desktop.<name>" without waiting; logs and drops it when the
    // channel is full or its receiver gone (see `analytics::track`).
    // Callable from any thread at once.
    void track(std::string_view name, Properties const& properties);

    CommonProperties const& common() const { return m_common; }
    bool sends() const { return m_sends; }

private:
    AnalyticsClient(rt::Sender<AnalyticsEvent> sender, CommonProperties common, bool sends)
        : m_sender(std::move(sender))
        , m_common(std::move(common))
        , m_sends(sends)
    {
    }
    rt::Sender<AnalyticsEvent> m_sender;
    CommonProperties m_common;
    bool m_sends;
    std::thread m_thread;
};

}
