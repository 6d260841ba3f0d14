/*
 * Turns capture times into media times with the pauses taken out, and works out from them where
 * each source's media starts and ends. PauseClock keeps the running and paused stretches;
 * SessionTiming asks it about the instant a sample was captured, drops what falls in a pause and
 * shifts the rest back. Video and audio both pass through accept, which fills the per-source maps
 * the other methods read. At the stop, synthetic_last_times and end_videos_at fit the video ends
 * to the take from those maps, so they need the samples taken in first.
 */
#include "service/services/local_capture/record/timing.hpp"

#include <zevrat/base/log.hpp>

#include <algorithm>
#include <cmath>

namespace zevrat::service::services::local_capture::record {

namespace {

constexpr char const* target = "zevrat::service::services::local_capture::record";
constexpr int logged_samples = 5;
// The least a video's last frame is given when the take ends right after it.
constexpr std::chrono::milliseconds shortest_last_frame { 1 };

// A negative length becomes zero. synthetic_last_times relies on it: a frame captured 10 ms before
// the stop at 25 frames a second gives 10 - 40 = -30 ms, so the repeat falls back to the frame's
// own time, where the check against the source's end drops it.
time::Duration duration_of(std::chrono::nanoseconds length)
{
    return time::Duration::from(std::max(length, std::chrono::nanoseconds(0)));
}

}

std::chrono::nanoseconds length_of(std::uint64_t count, std::uint32_t rate)
{
    if (rate == 0)
        return std::chrono::nanoseconds(0);
    // Rounded to the nearest nanosecond: one frame at 30 a second is 33,333,333 ns.
    return std::chrono::nanoseconds(std::llround(static_cast<double>(count) * 1e9 / static_cast<double>(rate)));
}

Instant steady_instant_of(time::Time capture)
{
    // The product is taken in 128 bits because a large value times a billion would overflow 64. A
    // timescale below 1 counts as 1, so the division never meets zero. 45,000 at a timescale of
    // 90,000 gives 500,000,000 ns.
    auto nanos = static_cast<__int128>(capture.value) * 1'000'000'000 / std::max(capture.timescale, 1);
    return Instant(std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
}

void PauseClock::pause(Instant now)
{
    if (m_paused_since)
        return;
    // The stretch is added up before its start is cleared. Started at 0 s and paused at 10 s, the
    // clock has 10 s recorded, and that sum stands still until the resume.
    if (m_running_since)
        m_recorded += now - *m_running_since;
    m_running_since.reset();
    m_paused_since = now;
}

void PauseClock::resume(Instant now)
{
    if (m_running_since)
        return;
    if (m_paused_since) {
        // The ended pause is kept twice: in the sum for paused_duration, and as a range so that
        // paused_at and paused_before can still judge samples delivered after the resume.
        m_paused += now - *m_paused_since;
        m_pauses.push_back({ *m_paused_since, now });
    }
    m_paused_since.reset();
    m_running_since = now;
}

std::chrono::nanoseconds PauseClock::paused_duration(Instant now) const
{
    return m_paused + (m_paused_since ? now - *m_paused_since : std::chrono::nanoseconds(0));
}

std::chrono::nanoseconds PauseClock::recorded_duration(Instant now) const
{
    return m_recorded + (m_running_since ? now - *m_running_since : std::chrono::nanoseconds(0));
}

bool PauseClock::paused_at(Instant at) const
{
    if (m_paused_since && at >= *m_paused_since)
        return true;
    // The end is left out here and counted as over in paused_before, and the two must agree: for a
    // pause from 10 s to 14 s, a frame captured at exactly 14 s is kept and moved back the full 4
    // s, to 10 s.
    return std::any_of(
        m_pauses.begin(), m_pauses.end(), [&](Pause const& pause) { return pause.from <= at && at < pause.to; });
}

// Counts whole ended pauses only. An instant inside a pause gets nothing for that pause, so
// callers ask paused_at first or pass an instant that is not past a pause's start.
std::chrono::nanoseconds PauseClock::paused_before(Instant at) const
{
    std::chrono::nanoseconds before { 0 };
    for (auto const& pause : m_pauses)
        if (pause.to <= at)
            before += pause.to - pause.from;
    return before;
}

SessionTiming::SessionTiming(std::map<std::string, std::string> media_ids,
    std::map<std::string, std::uint32_t> frame_rates, Instant started, CaptureInstant capture_instant)
    : m_media_ids(std::move(media_ids))
    , m_frame_rates(std::move(frame_rates))
    , m_clock(started)
    , m_capture_instant(std::move(capture_instant))
{
}

std::chrono::nanoseconds SessionTiming::frame_length(std::string const& source) const
{
    auto rate = m_frame_rates.find(source);
    // A source without a rate counts as one frame a second; a rate given as 0 makes the frame's
    // length zero.
    return length_of(1, rate == m_frame_rates.end() ? 1 : rate->second);
}

Result<std::optional<SessionTiming::Accepted>> SessionTiming::on_video(
    std::string const& source, time::Time capture, Instant now)
{
    return accept(source, capture, frame_length(source), true, now);
}

Result<std::optional<SessionTiming::Accepted>> SessionTiming::on_audio(
    std::string const& source, time::Time capture, std::uint64_t samples, std::uint32_t sample_rate, Instant now)
{
    return accept(source, capture, length_of(samples, sample_rate), false, now);
}

Result<std::optional<SessionTiming::Accepted>> SessionTiming::accept(
    std::string const& source, time::Time capture, std::chrono::nanoseconds length, bool video, Instant now)
{
    // The pause check comes before any map is written, so a dropped sample leaves neither a start
    // time nor an end behind. The empty optional means dropped, which is not an error.
    auto captured_at = m_capture_instant(capture);
    if (m_clock.paused_at(captured_at))
        return std::optional<Accepted> {};
    m_last_sample_instants[source] = now;
    ZV_TRY(auto time, time::checked_sub(capture, duration_of(m_clock.paused_before(captured_at))),
        "Failed to subtract pause duration from sample time");

    Accepted accepted { time, {} };
    if (!m_start_times.contains(source)) {
        // Stored before start_offsets runs, which needs this source's start to find the set
        // complete. Since a start is stored once, later samples never move it or send the offsets
        // again.
        m_start_times.emplace(source, time);
        auto media = m_media_ids.find(source);
        if (media == m_media_ids.end())
            return Error("Unknown source " + source);
        ZV_INFO(
            target, "Setting start time for source {} to {} - Media {}", source, time::to_seconds(time), media->second);
        accepted.offsets = start_offsets();
    }

    auto& count = m_sample_counts[source];
    if (count < logged_samples) {
        ++count;
        ZV_INFO(target, "Received sample for source {} at time {}", source, time::to_seconds(time));
    }

    auto previous = m_last_sample_times.find(source);
    // A step back is only logged. The last sample time below follows the newest sample even then,
    // while the end time keeps the furthest point.
    if (previous != m_last_sample_times.end() && time::to_seconds(previous->second) > time::to_seconds(time))
        ZV_WARN(target, "Detected jump in start times for source {}, current {}, previous {}", source,
            time::to_seconds(time), time::to_seconds(previous->second));
    m_last_sample_times[source] = time;
    if (video)
        m_last_capture_times[source] = capture;

    // A sample stamped earlier than the end already reached (a capture clock
    // that stepped back) does not move it back: the files keep what they
    // hold up to there, and the source's length is measured to it.
    ZV_TRY(auto end, time::checked_add(time, duration_of(length)));
    auto [reached, first] = m_end_times.try_emplace(source, end);
    // Ends are compared only on the same timescale. When the timescale changes, the new end
    // replaces the old one wherever it lies, as end_videos_at later needs both on one timescale.
    if (!first
        && (reached->second.timescale != end.timescale || time::to_seconds(end) > time::to_seconds(reached->second)))
        reached->second = end;
    return std::optional<Accepted> { std::move(accepted) };
}

std::vector<MediaOffset> SessionTiming::start_offsets() const
{
    if (m_media_ids.empty()) {
        ZV_WARN(target, "Unable to send media start times, no sources registered");
        return {};
    }
    // Nothing is sent until each recorded source has a start, which also makes the lookups with
    // at() below certain to succeed.
    for (auto const& [source, media] : m_media_ids)
        if (!m_start_times.contains(source))
            return {};
    double earliest = INFINITY;
    for (auto const& [source, start] : m_start_times)
        if (m_media_ids.contains(source))
            earliest = std::min(earliest, time::to_seconds(start));
    double spread = 0;
    for (auto const& [source, media] : m_media_ids)
        spread = std::max(spread, time::to_seconds(m_start_times.at(source)) - earliest);

    std::vector<MediaOffset> offsets;
    for (auto const& [source, media] : m_media_ids) {
        // With starts at 5.0 s and 5.2 s the spread is 0.2: the first source gets 0.2 - 0 = 0.2
        // and the second 0.2 - 0.2 = 0.
        double offset = spread - (time::to_seconds(m_start_times.at(source)) - earliest);
        ZV_INFO(target, "Sending media start time for source {} with offset {}", source, offset);
        offsets.push_back({ source, media, offset });
    }
    return offsets;
}

std::uint64_t SessionTiming::frames_before_pause(
    time::Time capture, std::uint64_t samples, std::uint32_t sample_rate) const
{
    auto const since = m_clock.paused_since();
    if (!since || sample_rate == 0)
        return samples;
    auto const at = m_capture_instant(capture);
    // A chunk that starts in the pause is returned whole because accept drops it by its capture
    // instant.
    if (at >= *since)
        return samples;
    // Cut down to whole frames: a chunk of 1,024 at 48,000 a second captured 10 ms before the
    // pause keeps 480. A chunk that ends before the pause keeps all its samples.
    auto const before = static_cast<__int128>((*since - at).count()) * sample_rate / 1'000'000'000;
    return before < static_cast<__int128>(samples) ? static_cast<std::uint64_t>(before) : samples;
}

Result<std::vector<std::pair<std::string, time::Time>>> SessionTiming::synthetic_last_times(
    std::set<std::string> const& with_last_frame, Instant now) const
{
    std::vector<std::pair<std::string, time::Time>> synthetic;
    for (auto const& [source, media] : m_media_ids) {
        auto instant = m_last_sample_instants.find(source);
        auto capture = m_last_capture_times.find(source);
        // Only video writes m_last_capture_times, so audio sources stop here, as does a video that
        // never delivered a frame.
        if (instant == m_last_sample_instants.end() || capture == m_last_capture_times.end())
            continue;
        // The last frame is held until `now`: its repeat ends there. What
        // counts is the time since it was captured, not since it came in, or
        // a frame that came in late (a starved capture, or a service that
        // stood still past the stop) would leave the rest of the take out.
        // Where the capture clock and the arrivals disagree (a frame that
        // came in before its capture instant), the earlier instant counts.
        auto const captured_at = std::min(instant->second, m_capture_instant(capture->second));
        auto const elapsed = now - captured_at;
        // A frame captured at 8.0 s at 25 frames a second, with now at 10.0 s, is repeated at 8.0
        // + 2.0 - 0.04 = 9.96 s and so ends at 10.0 s.
        ZV_TRY(auto time, time::checked_add(capture->second, duration_of(elapsed - frame_length(source))));
        if (!with_last_frame.contains(source))
            continue;
        auto end = m_end_times.find(source);
        if (end == m_end_times.end())
            return Error("Unable to find last time for source");
        // A repeat that would fall in a pause is dropped like any frame.
        auto at = m_capture_instant(time);
        if (m_clock.paused_at(at))
            continue;
        ZV_TRY(auto rebased, time::checked_sub(time, duration_of(m_clock.paused_before(at))),
            "Failed to subtract pause duration from sample time");
        // A video that already reaches the repeat's start needs none.
        if (time::to_seconds(end->second) >= time::to_seconds(rebased))
            continue;
        ZV_INFO(target,
            "Sending synthetic last sample for source {} at {}. Last original sample start time: {} with elapsed time {}",
            source, time::to_seconds(time), time::to_seconds(capture->second),
            std::chrono::duration<double>(elapsed).count());
        // The capture time goes out with the pauses still in it, because on_video takes them out;
        // the re-based time would have them taken out twice.
        synthetic.emplace_back(source, time);
    }
    return synthetic;
}

Result<void> SessionTiming::end_videos_at(Instant ended)
{
    // A take paused before its end ends where the pause began.
    if (auto const paused = m_clock.paused_since(); paused && *paused < ended)
        ended = *paused;
    for (auto& [source, end] : m_end_times) {
        auto capture = m_last_capture_times.find(source);
        if (capture == m_last_capture_times.end())
            continue;
        // The moment on the last frame's own clock, less the pauses that had
        // ended by then, as the frame's own time was.
        ZV_TRY(auto at, time::checked_add(capture->second, duration_of(ended - m_capture_instant(capture->second))));
        ZV_TRY(auto rebased, time::checked_sub(at, duration_of(m_clock.paused_before(ended))),
            "Failed to subtract pause duration from the take's end");
        auto last = m_last_sample_times.find(source);
        if (rebased.timescale != end.timescale || last == m_last_sample_times.end())
            continue;
        // A frame captured after the moment but taken in before the stop
        // reached the service (the stop is stamped where it was asked) is in
        // the file: the file ends as soon after that frame as it can.
        if (time::to_seconds(last->second) >= time::to_seconds(rebased)) {
            ZV_TRY(auto right_after, time::checked_add(last->second, duration_of(shortest_last_frame)));
            rebased = right_after;
        }
        if (rebased == end)
            continue;
        ZV_INFO(target, "Ending source {} at the take's end, {:.4f} s {} its last frame's", source,
            std::abs(time::to_seconds(end) - time::to_seconds(rebased)),
            time::to_seconds(end) > time::to_seconds(rebased) ? "before" : "after");
        // For a frame captured at 8.00 s at 25 frames a second and a take ending at 8.01 s, the
        // end moves from 8.04 s to 8.01 s.
        end = rebased;
    }
    return {};
}

Result<std::optional<time::Time>> SessionTiming::on_cursor(std::string const& source, time::Time event) const
{
    auto start = m_start_times.find(source);
    auto at = m_capture_instant(event);
    if (m_clock.paused_at(at) || start == m_start_times.end())
        return std::optional<time::Time> {};
    // The start already has the pauses before the first frame taken out, so all pauses before the
    // event are subtracted below. With a pause from 2 s to 4 s and a first frame captured at 5 s,
    // the start is 3 s; an event at 7 s gives 7 - 3 - 2 = 2 s.
    ZV_TRY(auto since_start, time::difference(event, start->second),
        "Failed to difference cursor event time from first associated sample time");
    ZV_TRY(auto time, time::checked_sub(since_start, duration_of(m_clock.paused_before(at))),
        "Failed to subtract pause duration from sample time");
    return std::optional<time::Time> { time };
}

std::optional<time::Time> SessionTiming::start_time(std::string const& source) const
{
    auto found = m_start_times.find(source);
    return found == m_start_times.end() ? std::nullopt : std::optional(found->second);
}

std::optional<time::Time> SessionTiming::end_time(std::string const& source) const
{
    auto found = m_end_times.find(source);
    return found == m_end_times.end() ? std::nullopt : std::optional(found->second);
}

std::optional<time::Time> SessionTiming::last_sample_time(std::string const& source) const
{
    auto found = m_last_sample_times.find(source);
    return found == m_last_sample_times.end() ? std::nullopt : std::optional(found->second);
}

}
