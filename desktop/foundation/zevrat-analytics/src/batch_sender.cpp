#include <zevrat/analytics/batch_sender.hpp>

#include "build_settings.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/repeat.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <variant>

namespace zevrat::analytics {

namespace {

    std::string setting(char const* variable, char const* built_in)
    {
        char const* value = std::getenv(variable);
        return value ? value : built_in;
    }

    // Our own texts are UTF-8, but a property may come from anywhere; the
    // writer copies bytes as they are, and one stray byte would make the
    // whole batch invalid JSON.
    std::string as_utf8(std::string const& text)
    {
        return json::is_valid_utf8(text) ? text : json::to_lossy_utf8(text);
    }

}

BatchSettings BatchSettings::from_environment()
{
    BatchSettings settings;
    settings.endpoint = setting("ZEVRAT_ANALYTICS_ENDPOINT", default_endpoint);
    settings.api_key = setting("ZEVRAT_ANALYTICS_API_KEY", default_api_key);
    return settings;
}

std::string format_timestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    auto nanos = time_point_cast<nanoseconds>(time);
    auto day = floor<days>(nanos);
    year_month_day date(day);
    hh_mm_ss clock(nanos - day);
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
        unsigned(date.day()), clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    auto fraction = clock.subseconds().count();
    if (fraction == 0)
        return text;
    if (fraction % 1'000'000 == 0)
        return text + fmt::format(".{:03}", fraction / 1'000'000);
    if (fraction % 1'000 == 0)
        return text + fmt::format(".{:06}", fraction / 1'000);
    return text + fmt::format(".{:09}", fraction);
}

Result<PostHogClient> PostHogClient::create(CommonProperties common, BatchSettings settings)
{
    auto options = net::ClientOptions::from_environment();
    options.timeouts.total = settings.request_timeout;
    ZV_TRY(auto http, net::HttpClient::create(std::move(options)));
    return PostHogClient(std::move(common), std::move(settings), std::move(http));
}

Result<std::string> PostHogClient::batch_body(std::deque<AnalyticsEvent> const& events, Now const& now) const
{
    BatchRequest request;
    request.api_key = m_settings.api_key;
    request.batch.reserve(events.size());
    for (auto const& event : events) {
        BatchEvent element;
        element.event = as_utf8(event.name);
        // Inserted in this order, each replacing an earlier value of its key:
        // an event's own property wins over a common one, a later pair over an
        // earlier one. The map writes its keys in byte order.
        auto& properties = element.properties;
        properties.insert_or_assign("zevrat_version", m_common.version);
        properties.insert_or_assign("distinct_id", m_common.distinct_id);
        properties.insert_or_assign("$os", m_common.os);
        properties.insert_or_assign("$os_version", m_common.os_version);
        properties.insert_or_assign("$os_arch", m_common.os_arch);
        properties.insert_or_assign("$timezone", m_common.timezone);
        for (auto const& [key, value] : event.properties)
            properties.insert_or_assign(as_utf8(key), as_utf8(value));
        element.timestamp = format_timestamp(now());
        request.batch.push_back(std::move(element));
    }
    return json::try_to_text(request);
}

asio::awaitable<Result<void>> PostHogClient::post(std::string body) const
{
    net::Request request;
    request.method = net::Method::Post;
    request.url = m_settings.endpoint;
    request.headers = { { "content-type", "application/json" } };
    request.body = std::move(body);
    auto response = co_await m_http.send(std::move(request));
    if (response.is_error())
        co_return std::move(response).error();
    co_return Result<void> {};
}

asio::awaitable<Result<void>> batch_loop(BatchLoopOptions options, rt::Receiver<AnalyticsEvent> events)
{
    auto made = PostHogClient::create(options.common, options.settings);
    if (made.is_error())
        co_return made.error().context("Failed to create PostHog client");
    auto client = std::move(made).value();

    std::deque<AnalyticsEvent> buffer;
    RepeatedFailure failures;
    auto interval = std::chrono::duration_cast<rt::Duration>(options.flush_interval);
    // Ticks fall on the start plus whole intervals; one missed during a long
    // request is due at once when the loop waits again.
    auto next_tick = co_await rt::now();
    auto const now = [] { return std::chrono::system_clock::now(); };
    for (;;) {
        auto woke = co_await rt::select(events, rt::Timeout::at(next_tick));
        if (woke.index() == 0) {
            auto event = std::get<0>(std::move(woke));
            if (!event)
                co_return Result<void> {}; // Every sender is gone.
            if (options.dry_run)
                ZV_DEBUG(log_target, "Received event: '{}'", event->name);
            else
                buffer.push_back(std::move(*event));
            continue;
        }
        next_tick += interval;
        if (buffer.empty() || options.dry_run)
            continue;

        if (buffer.size() > max_batch_size) {
            ZV_WARN(log_target, "Buffer size exceeded max batch size, trimming events: {}", buffer.size());
            buffer.erase(buffer.begin(), buffer.end() - std::ptrdiff_t(max_batch_size));
        }
        auto body = client.batch_body(buffer, now);
        Result<void> sent = body.is_error() ? Result<void>(body.error()) : Result<void> {};
        if (body.has_value())
            sent = co_await client.post(std::move(body).value());
        if (sent.is_error()) {
            // Kept whole for the next tick; an endpoint that stays down is
            // tried at every tick but logged with back-off.
            if (auto note = failures.count())
                ZV_WARN(log_target, "Failed to send events: {}{}", log_value(sent.error().to_string()), *note);
            continue;
        }
        failures.reset();
        // Nothing was taken from the channel while the request was in
        // flight, so the buffer holds exactly the batch just delivered.
        buffer.clear();
    }
}

}
