/*
 * Keeps the handler's record of which sources have sent packets, ended or gone silent, and turns
 * changes in it into messages for the main process. Packets and capture ends both lead to one
 * readiness check, which sends the status when the service first becomes ready; later packets only
 * refresh the times that the silence check reads. Messages go out through `Outgoing`, whose errors
 * are passed up to the caller, while a full queue lets the work go on.
 */
#include "service/services/local_capture/status.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::service::services::local_capture {

namespace {

constexpr char const* target = "zevrat::service::services::local_capture";

// Formatting with "{}" writes 2.0 as "2", so ".0" is added to keep it looking like a fraction.
// Text with a point, an exponent ("1e+20"), "inf" or "nan" holds one of the searched characters
// and stays as it is.
std::string seconds_text(double seconds)
{
    auto text = fmt::format("{}", seconds);
    if (text.find_first_of(".eni") == std::string::npos)
        text += ".0";
    return text;
}

}

LocalCaptureStatus current_status(StatusState const& state, record::PauseClock const* session, Instant now)
{
    // Readiness is looked at only without a session; with one, its clock alone decides between
    // recording and paused.
    if (!session)
        return state.ready ? LocalCaptureStatus { capture_status::Ready {} }
                           : LocalCaptureStatus { capture_status::Initializing {} };
    double time = std::chrono::duration<double>(session->recorded_duration(now)).count();
    if (session->paused())
        return capture_status::Paused { time };
    return capture_status::Recording { time };
}

std::string status_debug_form(LocalCaptureStatus const& status)
{
    return std::visit(
        [](auto const& variant) -> std::string {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, capture_status::Initializing>)
                return "Initializing";
            else if constexpr (std::is_same_v<T, capture_status::Ready>)
                return "Ready";
            else if constexpr (std::is_same_v<T, capture_status::Recording>)
                return "Recording { time: " + seconds_text(variant.time) + " }";
            else
                return "Paused { time: " + seconds_text(variant.time) + " }";
        },
        static_cast<LocalCaptureStatus::variant const&>(status));
}

Result<void> send_status(StatusState& state, Outgoing& out, LocalCaptureStatus const& status, Instant now)
{
    // The send comes before the log's interval check, so holding back the log line never holds
    // back the status itself.
    ZV_TRY(auto sent, out.try_send(local_capture_service::StatusUpdate { status }));
    if (!sent)
        ZV_WARN(target, "Failed to send local capture status update to main thread");

    // With no earlier log the line is written at once. At the default 3 s, a call exactly 3 s
    // after the last line is still held back.
    if (state.last_status_log && now - *state.last_status_log <= state.waits.status_log_interval)
        return {};
    // Guards against dividing zero by zero before any packet is counted; 5 lagged of 200 gives
    // 2.50%.
    double share = state.total_packets == 0
        ? 0.0
        : static_cast<double>(state.lagged_packets) / static_cast<double>(state.total_packets) * 100.0;
    ZV_INFO(target, "Local capture status: {}, lagged packets: {:.2f}% (lagged: {}, total: {})",
        status_debug_form(status), share, state.lagged_packets, state.total_packets);
    state.last_status_log = now;
    return {};
}

namespace {

    // Makes the service ready once every requested source is ready or has
    // ended, which sends its status.
    Result<void> ready_when_settled(StatusState& state, Outgoing& out, Instant now, record::PauseClock const* session)
    {
        // A source counts as settled in either set, so one that ended without a packet does not
        // hold up the rest. With no requested sources the test is true at once.
        bool settled = std::all_of(state.requested_sources.begin(), state.requested_sources.end(),
            [&](std::string const& id) { return state.ready_sources.contains(id) || state.ended_sources.contains(id); });
        if (state.ready || !settled)
            return {};
        ZV_INFO(target, "All sources are ready!");
        // Set before the status is built, since `current_status` reads it: without a session the
        // message would otherwise still say `Initializing`.
        state.ready = true;
        return send_status(state, out, current_status(state, session, now), now);
    }

}

Result<void> note_packet(
    StatusState& state, Outgoing& out, std::string const& source, Instant now, record::PauseClock const* session)
{
    if (!state.ready) {
        // `insert` reports true only for a new id, so later packets of the same source send no
        // second message.
        if (state.ready_sources.insert(source).second) {
            ZV_TRY(auto sent, out.try_send(local_capture_service::SourceReady { source }));
            if (!sent)
                ZV_ERROR(target, "Failed to send source ready message to main thread");
        }
        ZV_TRY_VOID(ready_when_settled(state, out, now, session));
    }
    state.last_packet_times[source] = now;
    return {};
}

Result<void> note_capture_ended(
    StatusState& state, Outgoing& out, std::string const& source, Instant now, record::PauseClock const* session)
{
    state.ended_sources.insert(source);
    return ready_when_settled(state, out, now, session);
}

void excuse_silence(StatusState& state, std::chrono::nanoseconds length)
{
    // Moving the last packet forward shortens the silence measured later: a packet at 10 s,
    // excused by 4 s, counts as 1 s old at 15 s, not 5 s. Sources without a packet have no entry
    // here and are timed from `started` instead.
    for (auto& [source, last] : state.last_packet_times)
        last += length;
}

bool take_preview_slot(StatusState& state, std::string const& source, std::chrono::milliseconds interval, Instant now)
{
    auto last = state.last_preview_times.find(source);
    // Whole milliseconds are compared, so 99.9 ms counts as 99 and is refused at an interval of
    // 100 ms.
    if (last != state.last_preview_times.end()
        && std::chrono::duration_cast<std::chrono::milliseconds>(now - last->second) < interval)
        return false;
    // Only a granted slot moves the time, so refused previews do not push the next one back.
    state.last_preview_times[source] = now;
    return true;
}

Result<void> check_packet_timeouts(std::vector<std::string> const& captured_sources, StatusState const& state,
    Outgoing& out, Instant started, Instant now)
{
    for (auto const& source : captured_sources) {
        auto last = state.last_packet_times.find(source);
        LocalCaptureError error;
        if (last != state.last_packet_times.end()) {
            auto silent = now - last->second;
            if (silent <= state.waits.ready_source_silence)
                continue;
            ZV_ERROR(target, "ready source {} did not send any packet for {} seconds", source,
                std::chrono::duration<float>(silent).count());
            error = capture_error::ReadySourcePacketTimeout {};
        } else {
            // With no packet to measure from, the wait runs from `started`, the same instant for
            // every such source.
            auto running = now - started;
            if (running <= state.waits.initializing_source_silence)
                continue;
            ZV_ERROR(target, "initializing source {} did not send any packet for {} seconds", source,
                std::chrono::duration<double>(running).count());
            error = capture_error::InitializationSourceTimeout {};
        }
        // Whether the message was queued is not looked at: the state is unchanged, so a dropped
        // report is made again at the next check if the silence lasts. An error stops the loop
        // before the remaining sources are checked.
        ZV_TRY_VOID(out.try_send(local_capture_service::ErrorPacket { source, error }));
    }
    return {};
}

namespace {
    Result<void> send_error(Outgoing& out, std::optional<std::string> source, LocalCaptureError error)
    {
        ZV_TRY(auto sent, out.try_send(local_capture_service::ErrorPacket { std::move(source), std::move(error) }));
        if (!sent)
            ZV_ERROR(target, "Failed to send local capture error packet to main thread");
        return {};
    }
}

Result<void> send_error_packet(Outgoing& out, std::optional<std::string> source, std::string const& text)
{
    return send_error(out, std::move(source), capture_error::Other { text });
}

Result<void> send_start_refusal(
    Outgoing& out, std::optional<std::string> source, std::string take_id, std::string const& reason)
{
    return send_error(out, std::move(source), capture_error::StartRefused { std::move(take_id), reason });
}

}
