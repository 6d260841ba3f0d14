#include <zevrat/playback/session.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

namespace zevrat::playback {

namespace {

    constexpr char const* target = "zevrat_playback::session";

    // Refill below these many buffered items; start the clock from these on.
    constexpr std::size_t video_refill_at = 15;
    constexpr std::size_t audio_refill_at = 7;
    constexpr std::size_t video_ready_at = 3;
    constexpr std::size_t audio_ready_at = 7;
    // Audio is handed out until the first item this far ahead.
    constexpr double audio_lead = 0.1;
    // A paused video source is not asked for more this soon after a seek.
    constexpr auto recent_seek = std::chrono::milliseconds(200);
    // A session that woke this long after its last wake stood still (its
    // process stopped, or starved of the machine): longer than the sound it
    // hands out ahead lasts, so that its sound has run out by then.
    constexpr auto stand_still = std::chrono::milliseconds(250);

    double elapsed_seconds(rt::Duration elapsed)
    {
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
        return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
    }

    rt::Duration to_duration(double seconds)
    {
        return std::chrono::round<rt::Duration>(std::chrono::duration<double>(seconds));
    }

    double length_of(sample::AudioSamplePtr const& chunk)
    {
        return chunk->sample_rate() > 0 ? static_cast<double>(chunk->samples()) / chunk->sample_rate() : 0.0;
    }

    // The length of the first chunk of `request_id` waiting in `receiver`,
    // 0 without one.
    double head_seconds(channel::Receiver<AudioSourceMessage>& receiver, std::uint32_t request_id)
    {
        auto peeked = receiver.peek();
        if (!peeked || !*peeked || (*peeked)->request_id() != request_id)
            return 0;
        auto const* chunk = (*peeked)->as_sample();
        return chunk ? length_of(chunk->sample) : 0.0;
    }

    // Drops the items at the head of `receiver` that belong to another
    // request and keeps the first current one held. Stops at an empty
    // channel; a disconnected one is the caller's to judge.
    template<typename T> Result<void> skip_stale(channel::Receiver<T>& receiver, std::uint32_t request_id)
    {
        for (;;) {
            auto peeked = receiver.peek();
            if (!peeked)
                return std::move(peeked).error();
            if (!*peeked || (*peeked)->request_id() == request_id)
                return {};
            (void)receiver.pop();
        }
    }

}

struct ClockState {
    enum class Kind {
        Paused,
        Waiting,
        Running,
    };
    Kind kind = Kind::Paused;
    bool resume = false; // Waiting: run (true) or stay paused once the buffers are ready
    rt::TimePoint since {}; // Running

    static ClockState paused() { return {}; }
    static ClockState waiting(bool resume) { return { Kind::Waiting, resume, {} }; }
    static ClockState running(rt::TimePoint since) { return { Kind::Running, false, since }; }
    bool is_running() const { return kind == Kind::Running; }
    bool is_waiting() const { return kind == Kind::Waiting; }
    // Running, or about to run once the buffers are ready.
    bool plays() const { return kind == Kind::Running || (kind == Kind::Waiting && resume); }
};

struct VideoSourceState {
    std::optional<std::pair<double, std::uint32_t>> current;
    channel::Receiver<VideoSourceMessage> samples;
    channel::Receiver<VideoSourceMessage> urgent;
    std::optional<rt::TimePoint> last_seek_request;
    std::shared_ptr<VideoPlaybackSource> source;
    bool ended = false;
    // The frames a later one replaced before they went out, in all and when
    // last told.
    std::uint64_t dropped = 0;
    std::uint64_t dropped_told = 0;
    rt::TimePoint dropped_told_at {};
};

struct AudioSourceState {
    std::optional<std::pair<double, std::uint32_t>> current;
    channel::Receiver<AudioSourceMessage> samples;
    std::shared_ptr<AudioPlaybackSource> source;
    bool ended = false;
};

struct PlaybackSession::Record {
    std::vector<VideoSourceState> video;
    std::vector<AudioSourceState> audio;
    ClockState clock;
    rt::CancellationToken token;
    rt::Sender<PlaybackEvent> events;
    std::optional<rt::UnboundedReceiver<PlaybackRequest>> requests;
    double position = 0;
    double picture_lead = 0;
    // The lead the owner asks for, taken at each tick.
    std::shared_ptr<std::atomic<double>> asked_lead;
    // When the sound handed out so far has been played; after a seek, when
    // the sound handed out before it has (the new sound follows it).
    std::optional<rt::TimePoint> sound_until;
    std::optional<rt::TimePoint> old_sound_until;
    // Since when the clock has waited for its sources to be ready.
    std::optional<rt::TimePoint> waiting_from;
    // When the session's task last woke, for whatever it woke for.
    std::optional<rt::TimePoint> last_wake;
    std::uint32_t fps = 30;
    std::uint32_t request_id = 0;
    bool ended = false;

    bool all_sources_ended() const
    {
        for (auto const& source : video)
            if (!source.ended)
                return false;
        for (auto const& source : audio)
            if (!source.ended)
                return false;
        return true;
    }

    // Before a running clock's start (it waits for the sound handed out
    // before a seek) the time lies behind the position.
    double clock_time(rt::TimePoint instant) const
    {
        if (clock.is_running())
            return position + elapsed_seconds(instant - clock.since);
        return position;
    }

    asio::awaitable<Result<void>> emit(PlaybackEvent event) { return events.send(std::move(event)); }

    // The session's clock stops where it is and waits for every source to
    // buffer again, then runs on. What a source handed out before the
    // clock's new position lies behind it: the clock starts again as if
    // that source had handed out nothing yet.
    void lag(double now)
    {
        position = std::max(position, now);
        clock = ClockState::waiting(true);
        for (auto& source : video)
            if (source.current && source.current->first < position)
                source.current.reset();
        for (auto& source : audio)
            if (source.current && source.current->first < position)
                source.current.reset();
    }

    // The task stood still for `gap` (its process was stopped, or starved
    // of the machine): a running clock stood with it, so the play goes on
    // where it stood, with what its sources buffered before, rather than
    // jumping over what it would have played meanwhile and waiting for its
    // sources to catch up with that.
    void stood_still(rt::Duration gap)
    {
        if (!clock.is_running())
            return;
        ZV_INFO(target, "The playback stood still for {:.3f} s, going on where it stood at {:.3f} s",
            elapsed_seconds(gap), std::max(position, clock_time(*last_wake)));
        clock.since += gap;
        if (sound_until)
            *sound_until += gap;
    }
};

namespace {

    using Record = PlaybackSession::Record;

    asio::awaitable<Result<void>> handle_seek(Record& r, double time);

    // A play after the end starts again from the beginning. That is judged
    // here, in the order the requests were put down, not by an owner from an
    // end it was told, which a seek put down since may have left behind.
    asio::awaitable<Result<void>> handle_play(Record& r)
    {
        if (r.ended) {
            auto rewound = co_await handle_seek(r, 0);
            if (!rewound)
                co_return rewound;
        }
        if (r.clock.is_running())
            co_return Result<void> {};
        r.clock = ClockState::waiting(true);
        PlaybackEvent event { PlaybackEvent::Playing {} };
        co_return co_await r.emit(std::move(event));
    }

    // A clock about to run (after a play, or a seek while it ran) stays
    // where it stands: the pause counts however soon it follows.
    asio::awaitable<Result<void>> handle_pause(Record& r)
    {
        if (!r.clock.plays())
            co_return Result<void> {};
        if (r.clock.is_running()) {
            auto instant = co_await rt::now();
            r.position += std::max(0.0, elapsed_seconds(instant - r.clock.since));
            r.clock = ClockState::paused();
        } else {
            r.clock = ClockState::waiting(false);
        }
        PlaybackEvent event { PlaybackEvent::Paused {} };
        co_return co_await r.emit(std::move(event));
    }

    asio::awaitable<Result<void>> handle_seek(Record& r, double time)
    {
        if (r.ended) {
            PlaybackEvent state = r.clock.plays() ? PlaybackEvent { PlaybackEvent::Playing {} }
                                                  : PlaybackEvent { PlaybackEvent::Paused {} };
            auto sent = co_await r.emit(std::move(state));
            if (!sent)
                co_return sent;
        }
        r.position = time;
        // The sound already handed out plays on; the new sound comes after it.
        r.old_sound_until = r.sound_until;
        r.sound_until.reset();
        if (r.clock.is_running())
            r.clock = ClockState::waiting(true);
        else if (!r.clock.is_waiting())
            r.clock = ClockState::waiting(false);
        r.ended = false;
        r.request_id += 1; // wraps
        for (auto& source : r.video) {
            source.current.reset();
            source.ended = false;
            (void)skip_stale(source.samples, r.request_id); // a disconnected channel is met again by the tick
            auto requested = co_await source.source->request_samples(false, time, r.request_id);
            if (!requested)
                co_return requested;
            source.last_seek_request = co_await rt::now();
        }
        for (auto& source : r.audio) {
            source.current.reset();
            source.ended = false;
            (void)skip_stale(source.samples, r.request_id);
            auto requested = co_await source.source->request_samples(true, time, r.request_id);
            if (!requested)
                co_return requested;
        }
        PlaybackEvent event { PlaybackEvent::Time { time } };
        co_return co_await r.emit(std::move(event));
    }

    // The instant a frame of time `t` is due to go out while the clock runs:
    // its picture lead before its time.
    rt::TimePoint due_instant(Record const& r, double t)
    {
        return r.clock.since + to_duration(t - r.picture_lead - r.position);
    }

    // When the first frame held for the running clock is due to go out, a
    // microsecond late so that the clock has reached it then; none while the
    // clock stands or no source holds a frame of the current request.
    std::optional<rt::TimePoint> next_frame_due(Record& r)
    {
        if (!r.clock.is_running())
            return std::nullopt;
        std::optional<rt::TimePoint> first;
        for (auto& source : r.video) {
            auto peeked = source.samples.peek();
            if (!peeked || !*peeked || (*peeked)->request_id() != r.request_id)
                continue;
            auto const* frame = (*peeked)->as_sample();
            if (!frame)
                continue;
            auto const at = due_instant(r, time::to_seconds(frame->sample->time())) + std::chrono::microseconds(1);
            first = first ? std::min(*first, at) : at;
        }
        return first;
    }

    // Shows the frame on the screen at `due`: the latest one at or before it.
    // The frames it replaces are dropped unshown (late frames, counted and
    // told once a second); a later one stays held until its time comes. A source with nothing held
    // stops a running clock (`lags`) on a tick, not on a frame's own wake.
    asio::awaitable<Result<void>> deliver_video(
        Record& r, VideoSourceState& source, double now, double due, bool lags = true)
    {
        std::optional<VideoSourceMessage> chosen;
        for (;;) {
            auto peeked = source.samples.peek();
            if (!peeked || !*peeked) {
                if (lags && !chosen && r.clock.is_running() && !source.ended) {
                    ZV_DEBUG(target, "Video source is lagging, waiting for samples... {}", source.ended);
                    r.lag(now);
                }
                break;
            }
            auto const& item = **peeked;
            if (item.request_id() != r.request_id) {
                (void)source.samples.pop();
                continue;
            }
            if (item.is_end()) {
                // The last frame shown ends the source once the clock itself
                // (not the time ahead of it) has reached it.
                if (chosen || (source.current && source.current->second == r.request_id && now < source.current->first))
                    break;
                (void)source.samples.pop();
                source.ended = true;
                continue;
            }
            if (time::to_seconds(item.as_sample()->sample->time()) > due)
                break;
            if (chosen)
                ++source.dropped;
            chosen = std::move(**source.samples.pop());
        }
        if (!chosen)
            co_return Result<void> {};
        auto const* frame = chosen->as_sample();
        double const t = time::to_seconds(frame->sample->time());
        source.current = std::pair { t, r.request_id };
        // The instant the frame was due at, whenever it goes out (later when
        // the source gave it late or the machine is busy). A frame from
        // before the clock's position (the picture on the screen at a seek's
        // time, which a recording of a still screen took long before it) was
        // due when the clock, standing there, was about to run: its own time
        // would date its way to the screen from before the seek.
        std::optional<rt::TimePoint> due_at;
        if (r.clock.is_running())
            due_at = r.clock.since + to_duration(std::max(t, r.position) - (due - now) - r.position);
        PlaybackEvent event { PlaybackEvent::VideoSample {
            source.source->name(), frame->sample, frame->attachment, due_at } };
        co_return co_await r.emit(std::move(event));
    }

    // Hands out the sound up to the first chunk more than the audio lead
    // ahead of the clock. The sink plays whatever it is given at once, so the
    // first chunk of a request waits until it is due like every later one:
    // given early it would put all the sound after it that much early, given
    // late that much late.
    asio::awaitable<Result<void>> deliver_audio(Record& r, AudioSourceState& source, double now)
    {
        if (source.current && source.current->second == r.request_id && now + audio_lead <= source.current->first)
            co_return Result<void> {};
        for (;;) {
            auto peeked = source.samples.peek();
            if (!peeked || !*peeked) {
                if (r.clock.is_running() && !source.ended) {
                    ZV_DEBUG(target, "Audio source is lagging, waiting for samples...");
                    r.lag(now);
                }
                co_return Result<void> {};
            }
            auto const& head = **peeked;
            if (head.request_id() != r.request_id) {
                (void)source.samples.pop();
                continue;
            }
            if (head.is_end()) {
                (void)source.samples.pop();
                source.ended = true;
                continue;
            }
            auto const* chunk = head.as_sample();
            double t = time::to_seconds(chunk->sample->time());
            double const length = length_of(chunk->sample);
            if (t < now - audio_lead) {
                ZV_DEBUG(target, "Skipping old audio sample, delta = {}", shortest_seconds_text(now - t));
                (void)source.samples.pop();
                continue;
            }
            if (r.clock.is_running() && !(source.current && source.current->second == r.request_id)
                && t - length > now + audio_lead)
                co_return Result<void> {};
            auto item = std::move(**source.samples.pop());
            auto const sample = item.as_sample()->sample;
            source.current = std::pair { t, r.request_id };
            if (r.clock.is_running()) {
                auto const played = r.clock.since + to_duration(t + length - r.position);
                r.sound_until = r.sound_until ? std::max(*r.sound_until, played) : played;
                auto const due = r.clock.since + to_duration(t - r.position);
                PlaybackEvent event { PlaybackEvent::AudioSample { source.source->name(), sample, due } };
                auto sent = co_await r.emit(std::move(event));
                if (!sent)
                    co_return sent;
            }
            if (t > now + audio_lead)
                co_return Result<void> {};
        }
    }

    asio::awaitable<Result<void>> handle_tick(Record& r)
    {
        if (r.all_sources_ended())
            co_return Result<void> {};
        auto instant = co_await rt::now();
        double now = r.clock_time(instant);

        // Urgent frames: the newest one only, whatever its time, request or
        // clock state.
        for (auto& source : r.video) {
            auto drained = source.urgent.drain();
            if (!drained)
                co_return std::move(drained).error();
            if (drained->empty())
                continue;
            if (auto const* frame = drained->back().as_sample()) {
                PlaybackEvent event { PlaybackEvent::VideoSample {
                    source.source->name(), frame->sample, frame->attachment } };
                auto sent = co_await r.emit(std::move(event));
                if (!sent)
                    co_return sent;
            }
        }

        // Frames dropped late are told at most once a second.
        for (auto& source : r.video) {
            if (source.dropped == source.dropped_told || instant - source.dropped_told_at < std::chrono::seconds(1))
                continue;
            ZV_INFO(target, "Dropped {} late frames of {} ({} in all)", source.dropped - source.dropped_told,
                source.source->name(), source.dropped);
            source.dropped_told = source.dropped;
            source.dropped_told_at = instant;
        }

        // The owner may have measured the picture's way anew.
        r.picture_lead = r.asked_lead->load(std::memory_order_relaxed);
        double const lead = r.picture_lead;
        for (auto& source : r.video) {
            if (source.ended)
                continue;
            auto skipped = skip_stale(source.samples, r.request_id);
            if (!skipped)
                co_return skipped;
            if (source.samples.len() > video_refill_at)
                continue;
            if (!r.clock.plays() && source.last_seek_request && instant - *source.last_seek_request < recent_seek) {
                ZV_DEBUG(
                    target, "Skipping buffer request for video source {}, as seek is recent", source.source->name());
                continue;
            }
            // A renderer behind the clock skips the frames before this time:
            // a running clock hands out none before its lead.
            auto requested = co_await source.source->request_more(false, r.clock.is_running() ? now + lead : now);
            if (!requested)
                co_return requested;
        }
        for (auto& source : r.audio) {
            if (source.ended)
                continue;
            auto skipped = skip_stale(source.samples, r.request_id);
            if (!skipped)
                co_return skipped;
            if (source.samples.len() > audio_refill_at)
                continue;
            auto requested = co_await source.source->request_more(true, now);
            if (!requested)
                co_return requested;
        }

        if (r.clock.is_waiting()) {
            // A clock about to run waits for the frames it hands out within
            // its first lead, so that none of them is late from the
            // renderer: a renderer slowed on a busy machine has a lead's
            // time from the start of the wait to give them (the first three
            // it always waits for), then the clock runs with what there is
            // (a timeline's end may hold fewer).
            if (!r.waiting_from)
                r.waiting_from = instant;
            std::size_t ready_at = video_ready_at;
            if (r.clock.resume && instant - *r.waiting_from < to_duration(r.picture_lead)) {
                double const frames = std::ceil(r.picture_lead * static_cast<double>(r.fps) - 1e-9);
                ready_at = std::clamp(static_cast<std::size_t>(std::max(frames, 0.0)), video_ready_at, video_refill_at);
            }
            bool ready = true;
            for (auto const& source : r.video)
                if (!source.ended && source.samples.len() < ready_at)
                    ready = false;
            for (auto const& source : r.audio)
                if (!source.ended && source.samples.len() < audio_ready_at)
                    ready = false;
            if (!ready) {
                ZV_DEBUG(target, "Waiting for samples...");
                co_return Result<void> {};
            }
            // A clock that runs starts late enough that its next frame goes
            // out its whole picture lead before its time, and its next sound
            // its audio lead, as every later one does: one handed out late
            // would stay late. What went out ahead before a pause counts
            // (a resume starts at once); a seek hands out nothing ahead. After
            // a seek it starts no sooner than the sound handed out before the
            // seek has played, so that the new sound follows it.
            auto start = instant;
            if (r.clock.resume) {
                double ahead = 0;
                for (auto const& source : r.video) {
                    double const out = source.current && source.current->second == r.request_id
                        ? std::max(0.0, source.current->first - r.position)
                        : 0.0;
                    ahead = std::max(ahead, r.picture_lead - out);
                }
                for (auto& source : r.audio)
                    if (!source.current || source.current->second != r.request_id)
                        ahead = std::max(ahead, audio_lead + head_seconds(source.samples, r.request_id));
                start += to_duration(ahead);
                if (r.old_sound_until && *r.old_sound_until > start)
                    start = *r.old_sound_until;
            }
            r.old_sound_until.reset();
            r.waiting_from.reset();
            r.clock = r.clock.resume ? ClockState::running(start) : ClockState::paused();
            now = r.clock_time(instant);
        }

        // While the clock runs a frame goes out ahead of its time by the
        // picture's way to the screen beyond the sound's, so that both arrive
        // together.
        double const due = r.clock.is_running() ? now + r.picture_lead : now;
        for (auto& source : r.video) {
            auto delivered = co_await deliver_video(r, source, now, due);
            if (!delivered)
                co_return delivered;
        }
        for (auto& source : r.audio) {
            auto delivered = co_await deliver_audio(r, source, now);
            if (!delivered)
                co_return delivered;
        }

        PlaybackEvent event { PlaybackEvent::Time { std::max(now, r.position) } };
        auto sent = co_await r.emit(std::move(event));
        if (!sent)
            co_return sent;
        if (!r.ended && r.all_sources_ended()) {
            PlaybackEvent ended { PlaybackEvent::Ended {} };
            sent = co_await r.emit(std::move(ended));
            if (!sent)
                co_return sent;
            r.clock = ClockState::paused();
            r.ended = true;
        }
        co_return Result<void> {};
    }

    // The time the session stands at when the request is taken, not one an
    // owner was told: every request before it has taken effect by then.
    asio::awaitable<Result<void>> handle_refresh(Record& r, double latest)
    {
        if (r.clock.plays())
            co_return Result<void> {};
        co_return co_await handle_seek(r, std::max(0.0, std::min(r.position, latest)));
    }

    // Between two ticks, a frame that falls due goes out at its own instant
    // rather than at the next tick: the sound is laid out continuously ahead
    // of the clock, so a frame held to the tick after its time would reach
    // the screen that much late.
    asio::awaitable<Result<void>> handle_frame_due(Record& r)
    {
        if (!r.clock.is_running())
            co_return Result<void> {};
        double const now = r.clock_time(co_await rt::now());
        for (auto& source : r.video) {
            if (source.ended)
                continue;
            auto delivered = co_await deliver_video(r, source, now, now + r.picture_lead, false);
            if (!delivered)
                co_return delivered;
        }
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> handle_request(Record& r, PlaybackRequest request)
    {
        if (std::holds_alternative<PlaybackRequest::Play>(request.value))
            co_return co_await handle_play(r);
        if (std::holds_alternative<PlaybackRequest::Pause>(request.value))
            co_return co_await handle_pause(r);
        if (auto const* refresh = std::get_if<PlaybackRequest::Refresh>(&request.value))
            co_return co_await handle_refresh(r, refresh->latest);
        co_return co_await handle_seek(r, std::get<PlaybackRequest::Seek>(request.value).time);
    }

    // A request or a tick that failed is told to the owner and the session
    // goes on; only a gone owner ends it.
    asio::awaitable<Result<void>> report_failure(Record& r, Result<void> handled)
    {
        if (handled)
            co_return Result<void> {};
        PlaybackEvent failure { PlaybackEvent::Error { std::move(handled).error() } };
        auto sent = co_await r.emit(std::move(failure));
        if (!sent)
            co_return Error("Failed to send error event to event channel");
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> run(Record& r)
    {
        auto requests = std::move(*r.requests);
        r.requests.reset();
        auto const period = std::chrono::milliseconds(1000 / r.fps);
        // Each tick's deadline is the one before plus the period, so ticks
        // missed while a handler waited on a source fire back to back.
        auto next_tick = co_await rt::now();
        for (;;) {
            // A frame due before the next tick wakes the task at its instant.
            auto const frame_due = next_frame_due(r);
            bool const for_frame = frame_due && *frame_due < next_tick;
            auto event = co_await rt::select(r.token, requests, rt::Timeout::at(for_frame ? *frame_due : next_tick));
            // After a stand-still the clock goes on where it stood, and the
            // ticks missed meanwhile are not made up back to back: each
            // would only hand out the same clock time again.
            auto const woke = co_await rt::now();
            if (r.last_wake && woke - *r.last_wake > stand_still) {
                r.stood_still(woke - *r.last_wake);
                next_tick = std::max(next_tick, woke);
            }
            r.last_wake = woke;
            if (event.index() == 0) {
                ZV_DEBUG(target, "Playback session terminated");
                co_return Result<void> {};
            }
            if (event.index() == 1) {
                auto& first = std::get<1>(event);
                if (!first) {
                    ZV_DEBUG(target, "Playback request channel closed");
                    co_return Result<void> {};
                }
                // Every request waiting is taken; a seek that follows a seek
                // takes its place (only the latest place of a scrub counts).
                std::vector<PlaybackRequest> taken { std::move(*first) };
                while (auto next = requests.try_recv()) {
                    if (std::holds_alternative<PlaybackRequest::Seek>(next->value)
                        && std::holds_alternative<PlaybackRequest::Seek>(taken.back().value))
                        taken.back() = std::move(*next);
                    else
                        taken.push_back(std::move(*next));
                }
                for (auto& request : taken) {
                    auto handled = co_await handle_request(r, std::move(request));
                    ZV_CO_TRY_VOID(co_await report_failure(r, std::move(handled)));
                }
            } else if (for_frame) {
                ZV_CO_TRY_VOID(co_await report_failure(r, co_await handle_frame_due(r)));
            } else {
                next_tick += period;
                ZV_CO_TRY_VOID(co_await report_failure(r, co_await handle_tick(r)));
            }
        }
    }

    asio::awaitable<void> session_task(std::unique_ptr<Record> record)
    {
        auto ended = co_await run(*record);
        if (!ended) {
            PlaybackEvent failure { PlaybackEvent::Error { ended.error() } };
            auto sent = co_await record->emit(std::move(failure));
            if (!sent)
                ZV_DEBUG(target, "Failed to send error event to event channel");
        }
        // The record goes here, and with it every source channel's receiver.
    }

}

asio::awaitable<Result<PlaybackSession>> PlaybackSession::create(rt::Executor executor,
    std::vector<std::shared_ptr<VideoPlaybackSource>> video_sources,
    std::vector<std::shared_ptr<AudioPlaybackSource>> audio_sources, std::uint32_t fps, double picture_lead)
{
    if (fps < 1 || fps > 1000)
        co_return Error(fmt::format("Playback frame rate must be between 1 and 1000, got {}", fps));
    if (!std::isfinite(picture_lead) || std::fabs(picture_lead) > 1.0)
        co_return Error(fmt::format("A picture lead of {} s is out of range", picture_lead));
    auto record = std::make_unique<Record>();
    record->fps = fps;
    record->picture_lead = picture_lead;
    auto lead = std::make_shared<std::atomic<double>>(picture_lead);
    record->asked_lead = lead;
    for (auto& source : video_sources) {
        auto samples = channel::bounded<VideoSourceMessage>(video_channel_capacity);
        auto urgent = channel::bounded<VideoSourceMessage>(video_channel_capacity);
        auto registered = co_await source->register_video(std::move(samples.first), std::move(urgent.first));
        if (!registered)
            co_return std::move(registered).error();
        VideoSourceState state;
        state.samples = std::move(samples.second);
        state.urgent = std::move(urgent.second);
        state.source = source;
        record->video.push_back(std::move(state));
    }
    for (auto& source : audio_sources) {
        auto samples = channel::bounded<AudioSourceMessage>(audio_channel_capacity);
        auto registered = co_await source->register_audio(std::move(samples.first));
        if (!registered)
            co_return std::move(registered).error();
        AudioSourceState state;
        state.samples = std::move(samples.second);
        state.source = source;
        record->audio.push_back(std::move(state));
    }
    // The owner reads the events on the session task's worker.
    auto events = rt::bounded<PlaybackEvent>(event_queue_capacity, rt::Wake::Follow);
    // The owner never waits to put a request down, and none is lost.
    auto requests = rt::unbounded<PlaybackRequest>();
    record->events = std::move(events.first);
    record->requests = std::move(requests.second);
    auto token = record->token;
    rt::spawn(executor, "playback-session", session_task(std::move(record)));
    co_return PlaybackSession(std::move(token), std::move(requests.first), std::move(events.second), std::move(lead));
}

void PlaybackSession::set_picture_lead(double seconds)
{
    if (m_lead && std::isfinite(seconds))
        m_lead->store(std::clamp(seconds, -1.0, 1.0), std::memory_order_relaxed);
}

PlaybackSession::PlaybackSession(rt::CancellationToken token, rt::UnboundedSender<PlaybackRequest> requests,
    rt::Receiver<PlaybackEvent> events, std::shared_ptr<std::atomic<double>> lead)
    : m_token(std::move(token))
    , m_requests(std::move(requests))
    , m_events(std::move(events))
    , m_lead(std::move(lead))
{
}

PlaybackSession::PlaybackSession(PlaybackSession&& other) noexcept
    : m_token(std::exchange(other.m_token, std::nullopt))
    , m_requests(std::move(other.m_requests))
    , m_events(std::exchange(other.m_events, std::nullopt))
    , m_lead(std::move(other.m_lead))
{
}

PlaybackSession& PlaybackSession::operator=(PlaybackSession&& other) noexcept
{
    if (this != &other) {
        if (m_token)
            m_token->cancel();
        m_token = std::exchange(other.m_token, std::nullopt);
        m_requests = std::move(other.m_requests);
        m_events = std::exchange(other.m_events, std::nullopt);
        m_lead = std::move(other.m_lead);
    }
    return *this;
}

PlaybackSession::~PlaybackSession()
{
    if (m_token)
        m_token->cancel();
}

void PlaybackSession::send(PlaybackRequest request, char const* closed_text)
{
    if (!m_requests.send(std::move(request)))
        ZV_ERROR(target, "{}", closed_text);
}

void PlaybackSession::play()
{
    send(PlaybackRequest { PlaybackRequest::Play {} }, "Playback session closed, cannot play");
}

void PlaybackSession::pause()
{
    send(PlaybackRequest { PlaybackRequest::Pause {} }, "Playback session closed, cannot pause");
}

void PlaybackSession::seek(double time)
{
    send(PlaybackRequest { PlaybackRequest::Seek { time } }, "Playback session closed, cannot seek");
}

void PlaybackSession::refresh(double latest)
{
    send(PlaybackRequest { PlaybackRequest::Refresh { latest } }, "Playback session closed, cannot refresh");
}

Result<rt::Receiver<PlaybackEvent>> PlaybackSession::take_events()
{
    if (!m_events)
        return Error("events already taken");
    auto events = std::move(*m_events);
    m_events.reset();
    return events;
}

std::string shortest_seconds_text(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    double magnitude = std::fabs(value);
    std::string text = fmt::format("{}", value);
    bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    if (!exponent) {
        // fmt switches to exponent form at other bounds: write the digits out.
        if (text.find('e') != std::string::npos)
            text = fmt::format("{:f}", value);
        if (text.find('.') == std::string::npos)
            text += ".0";
        return text;
    }
    if (text.find('e') == std::string::npos)
        text = fmt::format("{:e}", value);
    auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string power = text.substr(e + 1);
    bool negative = !power.empty() && power[0] == '-';
    if (!power.empty() && (power[0] == '-' || power[0] == '+'))
        power.erase(0, 1);
    power.erase(0, std::min(power.find_first_not_of('0'), power.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + power;
}

}
