#pragma once

// The batch sender: the loop that "event-thread" runs on its own
// single-threaded runtime. It moves queued events into a buffer and, at every
// tick of a flush timer, posts the buffer as one batch (at most the newest
// 100 events) to the analytics service's batch endpoint. One request is in
// flight at a time, and while it is, nothing is taken from the channel: its
// 1000 slots are the only place events wait. Any HTTP response counts as
// delivered and empties the buffer; a failed request (connection, TLS, the
// 10 s time-out) keeps it for the next tick, which builds the batch again
// with new timestamps. There is no back-off: during a long outage every
// tick tries once and the newest 100 events survive.
//
// Only the loop touches its buffer and its client; log records carry the
// target `zevrat_analytics`.

#include <zevrat/analytics/batch.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/net/http_client.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::analytics {

inline constexpr char const* log_target = "zevrat_analytics";

// Events the channel holds before `track` finds it full.
inline constexpr std::size_t channel_capacity = 1000;
// Events in one batch; a longer buffer loses its oldest at the next tick.
inline constexpr std::size_t max_batch_size = 100;

// A queued event, owned by the channel and then by the sender's buffer.
struct AnalyticsEvent {
    // The caller's pairs, in the caller's order.
    std::vector<std::pair<std::string, std::string>> properties;
    // "desktop." and the tracked name.
    std::string name;
};

// The properties every event carries, worked out once per client.
struct CommonProperties {
    std::string distinct_id; // a new version-4 UUID per client, never saved
    std::string version; // `zevrat_version`
    std::string os; // `$os`
    std::string os_version; // `$os_version`
    std::string os_arch; // `$os_arch`
    std::string timezone; // `$timezone`
};

// Where batches go.
struct BatchSettings {
    // The batch URL (http or https). Empty: nothing is ever sent.
    std::string endpoint;
    // Sent in every body as `api_key`.
    std::string api_key;
    // From the start of a request until its response has arrived.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(10);

    // `ZEVRAT_ANALYTICS_ENDPOINT` and `ZEVRAT_ANALYTICS_API_KEY` when set,
    // else the values this build was configured with (empty by default).
    static BatchSettings from_environment();
};

// `time` in UTC as "YYYY-MM-DDTHH:MM:SS", then a fraction only when it is
// not zero: 3 digits for whole milliseconds, else 6 for whole microseconds,
// else 9. No zone designator.
std::string format_timestamp(std::chrono::system_clock::time_point time);

// The HTTP side of the sender: one client, made once and reused.
class PostHogClient {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // Fails only when the HTTP client cannot be built.
    static Result<PostHogClient> create(CommonProperties common, BatchSettings settings);

    // The compact body of one batch of `events`, front to back. Each event's
    // properties are the six common ones, then its own in list order, a
    // later key replacing an earlier one; each timestamp is `now()` when its
    // element is built.
    Result<std::string> batch_body(std::deque<AnalyticsEvent> const& events, Now const& now) const;

    // Posts `body`. Any response is success (its status and body are not
    // looked at); the error is the transfer's.
    asio::awaitable<Result<void>> post(std::string body) const;

private:
    PostHogClient(CommonProperties common, BatchSettings settings, net::HttpClient http)
        : m_common(std::move(common))
        , m_settings(std::move(settings))
        , m_http(std::move(http))
    {
    }
    CommonProperties m_common;
    BatchSettings m_settings;
    net::HttpClient m_http;
};

struct BatchLoopOptions {
    CommonProperties common;
    std::chrono::nanoseconds flush_interval { std::chrono::seconds(1) };
    // Events are logged ("Received event: '<name>'", debug) and dropped; the
    // client is still built.
    bool dry_run { true };
    BatchSettings settings;
};

// Runs until every sender of `events` is gone; events still buffered then
// are not sent. The flush timer's first tick comes at once, later ones at
// whole intervals from the start; ticks missed during a request come one
// after another. Fails only when the client cannot be built ("Failed to
// create PostHog client"); the caller ends its thread with that error.
asio::awaitable<Result<void>> batch_loop(BatchLoopOptions options, rt::Receiver<AnalyticsEvent> events);

}
