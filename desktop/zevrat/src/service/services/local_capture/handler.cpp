#include "service/services/local_capture/handler.hpp"

#include "service/services/services.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/capture/camera.hpp>
#include <zevrat/capture/microphone.hpp>
#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/platform/destination.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sample/serialization.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace zevrat::service::services::local_capture {

namespace {

constexpr char const* handler_target = "zevrat::service::services::local_capture";
constexpr std::size_t request_capacity = 1024;

bool is_microphone(capture::SourceKind const& kind)
{
    return std::holds_alternative<capture::source_kind::Microphone>(kind);
}
bool is_camera(capture::SourceKind const& kind)
{
    return std::holds_alternative<capture::source_kind::Camera>(kind);
}

std::chrono::milliseconds preview_interval(capture::SourceKind const& kind)
{
    if (is_camera(kind))
        return std::chrono::milliseconds(33);
    if (is_microphone(kind))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(66);
}

std::string requested_ids(LocalCaptureArgs const& args)
{
    std::string text = "[";
    for (std::size_t i = 0; i < args.sources.size(); ++i)
        text += (i ? ", \"" : "\"") + args.sources[i].source + "\"";
    return text + "]";
}

using Clock = rt::Clock;

// Everything the loop works on; one per handler, touched only by its task.
struct Handler {
    std::shared_ptr<ServiceOutput> out;
    HandlerEnvironment environment;
    std::vector<CapturedSource> captured;
    std::vector<std::string> captured_ids;
    StatusState status;
    std::unique_ptr<record::RecordingSession> session;
    record::LastSamples last_samples;
    RequestIntake intake;
    std::uint64_t last_stop { 0 };
    rt::Sender<RecordingRequest> requests;
    rt::Sender<MediaUpdate> media_updates;
    Instant started {};
    Clock clock = Clock::system();
    // Sources whose capture ended on an error (one that cannot make its
    // shared buffers, say), with the error: such a source sends nothing more.
    std::map<std::string, std::string> failed_captures;

    Instant now() const { return clock.now(); }
    // The take whose packets are recorded: the running one, or the one whose
    // stop still waits for what its sources captured before it.
    record::RecordingSession* taking() const
    {
        return session ? session.get() : closing ? closing->session.get() : nullptr;
    }
    // The sources whose silence is reported: one whose capture failed has
    // said why it sends nothing.
    std::vector<std::string> silence_watched() const
    {
        auto watched = captured_ids;
        std::erase_if(watched, [&](std::string const& id) { return failed_captures.contains(id); });
        return watched;
    }
    record::PauseClock const* session_clock() const { return session ? &session->clock() : nullptr; }

    // The loop took no packet for `length` of its own doing: that time is
    // left out of the sources' silence.
    void excuse(std::chrono::nanoseconds length)
    {
        excuse_silence(status, length);
        started += length;
    }

    // The loop did not run for `still` (it woke long after its timer fell
    // due, or one of its turns lasted that long): nothing of the service
    // ran meanwhile. The sources' silence over that time is not theirs, and
    // a take recording meanwhile has a hole of that length in each file:
    // told as such, it records on.
    Result<void> stood_still(std::chrono::nanoseconds still)
    {
        auto const seconds = std::chrono::duration<double>(still).count();
        ZV_WARN(handler_target, "The local capture stood still for {:.1f} s", seconds);
        excuse(still);
        if (!session || session->clock().paused())
            return {};
        ZV_TRY(auto sent,
            out->try_send(local_capture_service::ErrorPacket { std::nullopt, capture_error::Stalled { seconds } }));
        if (!sent)
            ZV_ERROR(handler_target, "Failed to send local capture error packet to main thread");
        return {};
    }

    Result<void> send_status()
    {
        auto at = now();
        return local_capture::send_status(status, *out, current_status(status, session_clock(), at), at);
    }

    Result<void> handle_packet(capture::CapturePacket const& packet)
    {
        auto id = packet.source->id();
        auto at = now();
        ZV_TRY_VOID(note_packet(status, *out, id, at, session_clock()));
        auto* recording = taking();
        if (auto const* chunk = std::get_if<sample::AudioSamplePtr>(&packet.sample)) {
            ZV_TRY_VOID(out->try_send(local_capture_service::PreviewAudioPacket { id, sample::audio::to_packet(**chunk) }));
            if (recording)
                ZV_TRY_VOID(recording->on_audio_sample(id, *chunk, at));
            ZV_TRY_VOID(report_ended_sources());
            return heard(id, (*chunk)->time(), record::length_of((*chunk)->samples(), (*chunk)->sample_rate()), nullptr);
        }
        auto const& frame = std::get<sample::VideoSamplePtr>(packet.sample);
        if (take_preview_slot(status, id, preview_interval(packet.source->kind()), at))
            ZV_TRY_VOID(out->try_send(local_capture_service::PreviewVideoPacket { id, sample::video::to_packet(*frame) }));
        last_samples[id] = frame;
        if (recording)
            ZV_TRY_VOID(recording->on_sample(id, frame, at));
        ZV_TRY_VOID(report_ended_sources());
        return heard(id, frame->time(), std::chrono::nanoseconds(0), &frame);
    }

    // Notes how far a source's packets have reached, captured at `captured`
    // for `length`: a stopped take waits for its microphones and cameras to
    // reach its stop (`close_session`), and a frame from before the stop is
    // the one its video repeats up to it.
    Result<void> heard(std::string const& id, time::Time captured, std::chrono::nanoseconds length,
        sample::VideoSamplePtr const* frame)
    {
        ZV_TRY(auto end, time::checked_add(captured, time::Duration::from(length)));
        auto [reached, first] = heard_until.try_emplace(id, end);
        if (!first && time::to_seconds(end) > time::to_seconds(reached->second))
            reached->second = end;
        if (!closing)
            return {};
        if (frame && environment.capture_instant(captured) < closing->stop)
            closing->samples[id] = *frame;
        if (environment.capture_instant(reached->second) >= closing->stop)
            closing->owing.erase(id);
        end_closing(false);
        return {};
    }

    // Whether the source delivers all the time, whether or not anything
    // changes: a microphone's sound, a camera's pictures. A screen sends a
    // picture only when it changes.
    bool delivers_steadily(std::string const& id) const
    {
        auto const found = std::find_if(captured.begin(), captured.end(),
            [&](CapturedSource const& source) { return source.source->id() == id; });
        return found != captured.end()
            && (is_microphone(found->source->kind()) || is_camera(found->source->kind()));
    }

    // Tells the main process of each source whose file stopped taking
    // writes mid-take, once: the take goes on for the other sources, and the
    // main process decides whether to stop it. So is the first sound a
    // microphone lost in the take, with its length. A source paced down
    // records on: that is sent as a note, never as an error.
    Result<void> report_ended_sources()
    {
        auto* recording = taking();
        if (!recording)
            return {};
        for (auto const& [source, error] : recording->take_failures())
            ZV_TRY_VOID(send_error_packet(*out, source, error.to_string()));
        for (auto& [source, note] : recording->take_notes()) {
            ZV_TRY(auto sent, out->try_send(local_capture_service::SourceNote { source, std::move(note) }));
            if (!sent)
                ZV_ERROR(handler_target, "Failed to send the note on source {} to main thread", source);
        }
        return {};
    }

    // `at` is when the message reached the service: a pause, a resume or a
    // stop takes effect then, however long the loop took to come to it (a
    // session's start holds the loop for as long as its encoders open).
    Result<void> handle_request(LocalCaptureMainMessage message, Instant at)
    {
        auto queue = [&](RecordingRequest request, char const* full) -> Result<void> {
            switch (requests.try_send(std::move(request))) {
            case rt::TrySend::Sent:
                return {};
            case rt::TrySend::Full:
                ZV_ERROR(handler_target, "{}", full);
                return {};
            case rt::TrySend::Closed:
                break;
            }
            return Error("Local capture request channel closed");
        };
        if (auto* start = std::get_if<local_capture_main::StartRecording>(&message))
            return queue(intake.start(std::move(start->sources), std::move(start->options), at),
                "Local capture request channel is full, skipping start recording request");
        bool const stamped = std::holds_alternative<local_capture_main::StopRecordingAt>(message);
        if (stamped || std::holds_alternative<local_capture_main::StopRecording>(message)) {
            if (stamped)
                at = stop_asked_at(std::get<local_capture_main::StopRecordingAt>(message).requested_at, at);
            // Nothing captured after the stop is recorded, even before the
            // request queue comes to it; a take not every source of which
            // has recorded yet records until each has (`end_held_stop`).
            if (session && session->every_source_recorded())
                session->clock().pause(at);
            return queue(intake.stop(at), "Local capture request channel is full, skipping stop recording request");
        }
        bool pause = std::holds_alternative<local_capture_main::PauseRecording>(message);
        if (!session)
            ZV_WARN(handler_target, "{}",
                pause ? "Requested to pause recording, but no recording session is active"
                      : "Requested to resume recording, but no recording session is active");
        else if (pause)
            session->clock().pause(at);
        else
            session->clock().resume(at);
        return send_status();
    }

    Result<void> send_media_updates(MediaUpdate update)
    {
        auto const* recording = taking();
        if (!recording) {
            ZV_WARN(handler_target, "Media updates received, but no recording session is active");
            return {};
        }
        local_capture_service::MediaUpdates message { recording->context(), { std::move(update) } };
        ZV_TRY(auto sent, out->try_send(message));
        if (sent)
            return {};
        ZV_ERROR(handler_target, "Failed to send media updates to main thread, trying to reschedule it asynchronously");
        rt::spawn(executor, "media-updates-resend", resend(out, std::move(message)));
        return {};
    }

    static asio::awaitable<void> resend(std::shared_ptr<ServiceOutput> out, local_capture_service::MediaUpdates message)
    {
        LocalCaptureServiceMessage whole = std::move(message);
        auto sent = co_await out->send(std::move(whole));
        if (!sent)
            ZV_ERROR(handler_target, "Failed to send media updates to main thread: {}", sent.error().to_string());
    }

    Result<void> handle_cursor_event(capture::CursorPacket const& event)
    {
        auto* recording = taking();
        if (!recording)
            return {};
        ZV_TRY_VOID(recording->on_cursor_event(event));
        return report_ended_sources();
    }

    // Finishes a take's files, reports each source whose file could not be
    // finished and sends the durations of the others. Runs beside the loop:
    // flushing a large video's encoder takes seconds, during which the loop
    // keeps taking packets, requests and ticks (so no source looks silent
    // and an `Exit` is taken in at once).
    static asio::awaitable<void> finish_take(std::shared_ptr<ServiceOutput> out,
        std::unique_ptr<record::RecordingSession> session, record::LastSamples samples, Instant ended,
        rt::OneshotSender<bool> done)
    {
        auto context = session->context();
        auto finished = co_await record::RecordingSession::finalize(std::move(session), std::move(samples), ended);
        for (auto const& [source, error] : finished.failures) {
            auto reported = send_error_packet(*out, source, error.to_string());
            if (!reported)
                ZV_ERROR(handler_target, "Failed to handle error: {}", reported.error().to_string());
        }
        LocalCaptureServiceMessage message = local_capture_service::MediaUpdates { context, std::move(finished.updates) };
        auto sent = co_await out->send(std::move(message));
        if (!sent)
            ZV_ERROR(handler_target, "Failed to send media updates to main thread: {}", sent.error().to_string());
        (void)done.send(true);
    }

    // Hands the take `ending`, ended at `ended`, to `finish_take`, its
    // videos repeating `samples` up to there; the loop goes on without it.
    void finish_session(std::unique_ptr<record::RecordingSession> ending, record::LastSamples samples, Instant ended)
    {
        std::erase_if(finishing, [](rt::OneshotReceiver<bool>& take) { return take.try_recv().has_value(); });
        auto [done, finished] = rt::oneshot<bool>();
        rt::spawn(executor, "recording-finalize",
            finish_take(out, std::move(ending), std::move(samples), ended, std::move(done)));
        finishing.push_back(std::move(finished));
    }

    // Ends the running take at `stop`, its clock paused. What its
    // microphones and cameras captured before the stop may still be on its
    // way (the sound server hands sound over in chunks, a camera's frame
    // comes a moment after it was taken): the take takes their packets
    // until each has reached the stop, or `stop_wait` has passed, and its
    // files are finished then, every one ending at the stop. Nothing
    // captured after the stop is recorded meanwhile, and the service is
    // ready for the next take, which starts once this one is finished.
    void close_session(Instant stop)
    {
        // A take paused before its stop ends where the pause began.
        if (auto const paused = session->clock().paused_since(); paused && *paused < stop)
            stop = *paused;
        std::set<std::string> owing;
        for (auto const& [source, media] : session->media_ids()) {
            auto const reached = heard_until.find(source);
            if (delivers_steadily(source) && !failed_captures.contains(source)
                && (reached == heard_until.end() || environment.capture_instant(reached->second) < stop))
                owing.insert(source);
        }
        closing = Closing { std::move(session), last_samples, stop, now() + environment.waits.stop_wait, std::move(owing) };
        end_closing(false);
    }

    // Finishes the files of the take `close_session` ended once no source
    // owes it anything, once its wait is over, or (`now_anyway`) as the
    // handler ends.
    void end_closing(bool now_anyway)
    {
        if (!closing)
            return;
        if (!closing->owing.empty()) {
            if (!now_anyway && now() < closing->deadline)
                return;
            std::string names;
            for (auto const& source : closing->owing)
                names += (names.empty() ? "" : ", ") + source;
            ZV_WARN(handler_target, "Sources {} sent nothing that reached the take's stop, ending its files without it",
                names);
        }
        auto ending = std::move(*closing);
        closing.reset();
        finish_session(std::move(ending.session), std::move(ending.samples), ending.stop);
    }

    // Waits for every take still finishing, so the handler does not end with
    // a file half written, unless finishing them outlasts `finish_limit`.
    asio::awaitable<void> wait_for_finishing_takes()
    {
        auto const deadline = now() + environment.waits.finish_limit;
        for (auto& take : finishing) {
            auto event = co_await rt::select(take, rt::Timeout::at(deadline));
            if (event.index() == 1) {
                ZV_ERROR(handler_target, "Recording files still not finished after {} s, leaving them as written",
                    std::chrono::duration<double>(environment.waits.finish_limit).count());
                break;
            }
        }
        finishing.clear();
    }

    // Refuses a start whose destinations cannot be written, telling the main
    // process which source's: the take would lose that source's media.
    Result<bool> refuse_bad_destinations(StartRequest const& start)
    {
        auto refused = refused_destinations(start.sources, start.options);
        for (auto const& [source, error] : refused) {
            ZV_ERROR(handler_target, "Failed to start recording session: {}", error.to_string());
            ZV_TRY_VOID(send_start_refusal(*out, source, start.options.context.take_id, error.to_string()));
        }
        return !refused.empty();
    }

    // Answers a start that could not begin with its refusal (of `source`
    // when it failed on one) and the status, so the main process does not
    // wait for a take that will not come.
    Result<void> answer_failed_start(std::string take_id, std::optional<std::string> source, std::string const& text)
    {
        ZV_ERROR(handler_target, "{}", text);
        ZV_TRY_VOID(send_start_refusal(*out, std::move(source), std::move(take_id), text));
        return send_status();
    }

    // Puts back into the request queue the delayed starts whose wait is over.
    Result<void> retry_delayed_starts()
    {
        while (!delayed.empty() && delayed.front().first <= now()) {
            RecordingRequest again = std::move(delayed.front().second);
            switch (requests.try_send(std::move(again))) {
            case rt::TrySend::Sent:
                delayed.pop_front();
                continue;
            case rt::TrySend::Full:
                // Tried again after the next wait; the queue is the loop's own.
                delayed.front().first = now() + environment.waits.start_retry;
                return {};
            case rt::TrySend::Closed:
                return Error("Local capture request channel closed");
            }
        }
        return {};
    }

    // Ends the take whose stop came before each of its sources recorded,
    // once each has, or once `first_samples` has passed since the stop:
    // that moment is the take's end. The start offsets its last source's
    // first sample gave, still in `pending`, go out first: the take's.
    Result<void> end_held_stop(rt::Receiver<MediaUpdate>& pending)
    {
        if (!held_stop)
            return {};
        if (!session) {
            held_stop.reset();
            return {};
        }
        auto const at = now();
        bool const recorded = session->every_source_recorded();
        if (!recorded && at < *held_stop)
            return {};
        if (!recorded)
            ZV_WARN(handler_target, "Not every source of the take recorded before its stop, ending it");
        else
            ZV_INFO(handler_target, "Every source of the take has recorded, ending it as its stop asked");
        held_stop.reset();
        while (auto update = pending.try_recv())
            ZV_TRY_VOID(send_media_updates(std::move(*update)));
        session->clock().pause(at);
        close_session(at);
        return send_status();
    }

    asio::awaitable<Result<void>> handle_recording_request(RecordingRequest request)
    {
        if (auto* stop = std::get_if<StopRequest>(&request)) {
            last_stop = stop->sequence;
            if (!session) {
                ZV_WARN(handler_target, "Requested to stop recording, but no recording session is active");
            } else if (!session->every_source_recorded()) {
                // A click on the stop as the take starts: the take ends as
                // soon as it holds something of each source, never with a
                // file that nothing was written to.
                if (!held_stop) {
                    ZV_INFO(handler_target,
                        "Stop asked before every source of the take recorded, ending the take once each has");
                    held_stop = now() + environment.waits.first_samples;
                }
                co_return Result<void> {};
            } else if (!session->clock().paused()) {
                // Its stop came before each source had recorded, and each
                // has since: the take ends now.
                auto const at = now();
                held_stop.reset();
                session->clock().pause(at);
                close_session(at);
            } else {
                close_session(stop->requested_at);
            }
            co_return send_status();
        }
        auto& start = std::get<StartRequest>(request);
        // The take stopped before this start still waits for its sources'
        // first samples: this one starts once it has ended, within its own
        // wait for readiness.
        if (((held_stop && session) || closing) && start.sequence > last_stop) {
            delayed.emplace_back(now() + environment.waits.start_retry, std::move(start));
            co_return Result<void> {};
        }
        auto verdict = judge_start(start, status.ready, last_stop, now(), environment.waits.start_limit);
        // A source whose capture failed would keep the start waiting for a
        // readiness that never comes.
        if (verdict == StartVerdict::Start || verdict == StartVerdict::Delay)
            for (auto const& source : start.sources)
                if (auto failed = failed_captures.find(source); failed != failed_captures.end())
                    co_return answer_failed_start(
                        start.options.context.take_id, source, std::string(start_failed) + ": " + failed->second);
        switch (verdict) {
        case StartVerdict::Start:
            break;
        case StartVerdict::Delay:
            delayed.emplace_back(now() + environment.waits.start_retry, std::move(start));
            co_return Result<void> {};
        case StartVerdict::TimedOut:
            // Logged by the verdict.
            ZV_CO_TRY_VOID(send_start_refusal(*out, std::nullopt, start.options.context.take_id, start_timed_out));
            co_return send_status();
        case StartVerdict::Superseded:
            // Logged by the verdict; its take was stopped before it began.
            co_return send_start_refusal(*out, std::nullopt, start.options.context.take_id, start_superseded);
        }
        ZV_INFO(handler_target, "Starting recording session");
        auto sources = resolve_recording_sources(start.sources, captured);
        if (!sources)
            co_return answer_failed_start(start.options.context.take_id, std::nullopt,
                "Failed to start recording session, unable to find recording sources: " + sources.error().to_string());
        // What the start creates and a take that does not start leaves
        // behind: empty files, or the part of one its worker wrote.
        auto created = absent_destinations(start.sources, start.options);
        ZV_CO_TRY(auto refused, refuse_bad_destinations(start));
        if (refused) {
            remove_destinations(created);
            co_return send_status();
        }
        // The options go to the session; the refusal still names the take.
        auto take_id = start.options.context.take_id;
        auto updates = media_updates;
        auto encoders = environment.encoders;
        auto built = co_await record::RecordingSession::start(
            std::move(sources).value(), std::move(start.options), std::move(updates), std::move(encoders), now(),
            environment.capture_instant);
        if (auto* failed = std::get_if<record::StartFailure>(&built)) {
            remove_destinations(created);
            co_return answer_failed_start(std::move(take_id),
                std::move(failed->source), std::string(start_failed) + ": " + failed->error.to_string());
        }
        session = std::move(std::get<std::unique_ptr<record::RecordingSession>>(built));
        co_return send_status();
    }

    rt::Executor executor;
    std::vector<rt::OneshotReceiver<bool>> finishing; // takes whose files are being finished
    // Starts waiting for readiness, in the order they were put off, each
    // with the instant it goes back into the request queue.
    std::deque<std::pair<Instant, StartRequest>> delayed;
    // When the take whose stop came before each of its sources recorded is
    // ended all the same (`end_held_stop`).
    std::optional<Instant> held_stop;
    // The take stopped while some of its sources still owed what they
    // captured before the stop (`close_session`).
    struct Closing {
        std::unique_ptr<record::RecordingSession> session;
        record::LastSamples samples; // each video's last frame from before the stop
        Instant stop;
        Instant deadline;
        std::set<std::string> owing;
    };
    std::optional<Closing> closing;
    // How far each source's packets reached, in its capture times.
    std::map<std::string, time::Time> heard_until;
};

// A message of the main process with the moment it reached the service.
struct Arrived {
    LocalCaptureMainMessage message;
    Instant at;
};

// Takes the main process's messages in as they come, each with the moment
// it arrived, beside the loop: a session's start holds the loop while its
// encoders open, and a pause or a stop asked meanwhile still takes effect
// when it was asked. Ends when either channel closes or `cancel` is
// cancelled.
asio::awaitable<void> take_in_arrivals(rt::Receiver<LocalCaptureMainMessage> incoming, rt::Sender<Arrived> arrived,
    Clock clock, rt::CancellationToken cancel)
{
    for (;;) {
        auto event = co_await rt::select(cancel, incoming);
        if (event.index() == 0)
            co_return;
        auto& message = std::get<1>(event);
        if (!message)
            co_return;
        auto at = clock.now();
        if (!co_await arrived.send(Arrived { std::move(*message), at }))
            co_return;
    }
}

// Counts what a capture queue gave in the status: a packet, or a lag, which
// is logged with the queue's name. The packet, when it was one.
capture::CapturePacket* counted(
    Handler& handler, rt::BroadcastRecv<capture::CapturePacket>& received, char const* priority)
{
    if (auto* packet = std::get_if<capture::CapturePacket>(&received)) {
        ++handler.status.total_packets;
        return packet;
    }
    if (auto* lagged = std::get_if<rt::Lagged>(&received)) {
        handler.status.lagged_packets += lagged->missed;
        ++handler.status.total_packets;
        ZV_WARN(handler_target, "Lagged {} packets from {} capture", lagged->missed, priority);
    }
    return nullptr;
}

// Takes in, ahead of a stop that reached the service at `stop`, the packets
// still queued that were captured before it: they belong to the take, as do
// the start offsets they give. Returns the first packet of each queue that
// was captured after it, to be handled once the take is finished.
Result<std::vector<capture::CapturePacket>> take_in_before_stop(Handler& handler, Instant stop,
    std::initializer_list<std::pair<rt::BroadcastReceiver<capture::CapturePacket>*, char const*>> queues,
    rt::Receiver<MediaUpdate>& media_updates)
{
    auto captured_at = [&](capture::CapturePacket const& packet) {
        auto const* chunk = std::get_if<sample::AudioSamplePtr>(&packet.sample);
        auto time = chunk ? (*chunk)->time() : std::get<sample::VideoSamplePtr>(packet.sample)->time();
        return handler.environment.capture_instant(time);
    };
    std::vector<capture::CapturePacket> after_stop;
    for (auto [queue, priority] : queues) {
        while (auto received = queue->try_recv()) {
            if (std::holds_alternative<rt::Closed>(*received))
                break;
            auto* packet = counted(handler, *received, priority);
            if (!packet)
                continue;
            if (captured_at(*packet) > stop) {
                after_stop.push_back(std::move(*packet));
                break;
            }
            ZV_TRY_VOID(handler.handle_packet(*packet));
        }
    }
    while (auto update = media_updates.try_recv())
        ZV_TRY_VOID(handler.send_media_updates(std::move(*update)));
    return after_stop;
}

// How long the loop, having stood still, waits for what the main process
// sent meanwhile before it takes the packet that woke it.
constexpr std::chrono::milliseconds catch_up_wait { 250 };

// Takes in, after the loop stood still, the main process's messages sent
// meanwhile (waiting `catch_up_wait` for the first) before any packet
// captured since: a stop asked then ends the take where it was asked, and
// a packet taken first would run the take on past it, up to that packet (a
// picture held over the whole stand-still). The loop's own packets wait in
// their queues.
asio::awaitable<Result<void>> take_in_main_first(Handler& handler, rt::Receiver<Arrived>& main_messages)
{
    auto first = co_await rt::select(main_messages, rt::Timeout::after(catch_up_wait));
    if (first.index() != 0 || !std::get<0>(first))
        co_return Result<void> {};
    auto& arrived = *std::get<0>(first);
    ZV_CO_TRY_VOID(handler.handle_request(std::move(arrived.message), arrived.at));
    while (auto more = main_messages.try_recv())
        ZV_CO_TRY_VOID(handler.handle_request(std::move(more->message), more->at));
    co_return Result<void> {};
}

// The loop; success when it ended on cancellation or a closed channel.
asio::awaitable<Result<void>> run_loop(Handler& handler, capture::Capture& capture,
    rt::Receiver<Arrived>& main_messages, rt::CancellationToken cancel,
    rt::Receiver<MediaUpdate>& media_updates, rt::Receiver<RecordingRequest>& requests)
{
    auto errors = capture.subscribe_errors();
    auto high = capture.subscribe_high_priority();
    auto normal = capture.subscribe_normal_priority();
    auto low = capture.subscribe_low_priority();
    auto extras = capture.subscribe_extras();
    ZV_INFO(handler_target, "Starting capture...");
    ZV_CO_TRY_VOID(capture.start());

    static constexpr char const* priority_names[] = { "high-priority", "normal-priority", "low-priority" };
    static constexpr char const* closed_names[]
        = { "High-priority capture receiver closed", "Normal-priority capture receiver closed",
              "Low-priority capture receiver closed" };
    // Ticks fall due every `tick` from the handler's start; one that fell due
    // while a branch ran is delivered at the next wait, none is skipped. The
    // one timer also falls due when the first delayed start's wait is over.
    auto next_tick = handler.started;
    auto const stall = handler.environment.waits.stall;
    auto const held = handler.environment.waits.held;
    // The ticks missed while the loop stood still are not caught up one
    // after another.
    auto skip_missed_ticks = [&](Instant at) {
        while (next_tick + handler.environment.waits.tick <= at)
            next_tick += handler.environment.waits.tick;
    };
    // Where the last turn's own measure ended: a stop of the process from
    // there on, before the wait as well as in it, counts at the next wake.
    auto turn_end = handler.now();
    // The loop stood still or was held (in its wait, or midway through a
    // turn): the next packet waits for what the main process sent
    // meanwhile, whatever turns (a tick, a message) come before it. A stop
    // asked while the loop was held a second, and not only for as long as a
    // stall, would otherwise come after the pictures and sound captured
    // since, and the take's files would run on by that second.
    bool catch_up = false;
    for (;;) {
        auto timer = next_tick;
        if (!handler.delayed.empty())
            timer = std::min(timer, handler.delayed.front().first);
        if (handler.held_stop)
            timer = std::min(timer, *handler.held_stop);
        if (handler.closing)
            timer = std::min(timer, handler.closing->deadline);
        // While a take records, the loop wakes at least once every `held`
        // of its own accord, so a hold of the process is told by the timer
        // however long it lasts (the sources alone may leave the loop
        // waiting for a tick).
        if (handler.session && !handler.session->clock().paused())
            timer = std::min(timer, turn_end + held);
        auto const waited_from = turn_end;
        auto const due = std::max(timer, waited_from);
        auto event = co_await rt::select(cancel, high, normal, low, extras, main_messages, media_updates, requests,
            errors, rt::Timeout::at(timer));
        // Measured before anything of this turn judges the sources, and from
        // the last moment the loop ran: a tick that fell due while the
        // process stood still does not shorten the stop, which the sources'
        // silence counts whole. The loop never waits longer than a tick of
        // its own accord, so a wake well past its timer means the process
        // stood still too, for less than a stall: the sources, stopped with
        // it, are not blamed for that wait either.
        auto const woke = handler.now();
        if (woke - waited_from >= stall) {
            ZV_CO_TRY_VOID(handler.stood_still(woke - waited_from));
            skip_missed_ticks(woke);
            catch_up = true;
        } else if (woke - due >= held) {
            handler.excuse(woke - waited_from);
            catch_up = true;
        }
        // Where this turn's own measure starts: the wait for the main
        // process's messages is the loop's choice, not a hold.
        auto turn_start = woke;
        if (catch_up && event.index() >= 1 && event.index() <= 4) {
            catch_up = false;
            if (handler.session) {
                ZV_CO_TRY_VOID(co_await take_in_main_first(handler, main_messages));
                turn_start = handler.now();
            }
        }
        switch (event.index()) {
        case 0:
            ZV_DEBUG(handler_target, "Local capture handler cancelled");
            co_return Result<void> {};
        case 1:
        case 2:
        case 3: {
            auto index = event.index() - 1;
            auto* received = index == 0 ? &std::get<1>(event) : index == 1 ? &std::get<2>(event) : &std::get<3>(event);
            if (std::holds_alternative<rt::Closed>(*received)) {
                ZV_WARN(handler_target, "{}", closed_names[index]);
                co_return Result<void> {};
            }
            if (auto* packet = counted(handler, *received, priority_names[index])) {
                ZV_CO_TRY_VOID(handler.handle_packet(*packet));
                ZV_CO_TRY_VOID(handler.end_held_stop(media_updates));
                // Behind on its packets (a loaded machine), the loop would
                // find one ready at every turn and never let the intake of
                // the main process's messages run: a pause or a stop would
                // be taken in, and take effect, only once the backlog was
                // gone.
                co_await rt::yield_now();
            }
            break;
        }
        case 4: {
            auto& received = std::get<4>(event);
            if (auto* cursor = std::get_if<capture::CursorPacket>(&received)) {
                ZV_CO_TRY_VOID(handler.handle_cursor_event(*cursor));
                co_await rt::yield_now(); // as for the capture packets
            } else if (auto* lagged = std::get_if<rt::Lagged>(&received)) {
                ZV_WARN(handler_target, "Lagged {} packets from extras capture", lagged->missed);
            } else {
                ZV_WARN(handler_target, "Extras capture receiver closed");
                co_return Result<void> {};
            }
            break;
        }
        case 5: {
            auto& message = std::get<5>(event);
            if (!message) {
                ZV_WARN(handler_target, "Main thread closed");
                co_return Result<void> {};
            }
            ZV_CO_TRY_VOID(handler.handle_request(std::move(message->message), message->at));
            break;
        }
        case 6: {
            auto& update = std::get<6>(event);
            if (!update) {
                ZV_WARN(handler_target, "Media updates channel closed");
                co_return Result<void> {};
            }
            ZV_CO_TRY_VOID(handler.send_media_updates(std::move(*update)));
            break;
        }
        case 7: {
            auto& request = std::get<7>(event);
            if (!request)
                co_return Result<void> {};
            // A stop first takes in what was captured before it.
            std::vector<capture::CapturePacket> after_stop;
            if (auto const* stop = std::get_if<StopRequest>(&*request); stop && handler.session) {
                auto taken = take_in_before_stop(handler, stop->requested_at,
                    { { &high, priority_names[0] }, { &normal, priority_names[1] }, { &low, priority_names[2] } },
                    media_updates);
                ZV_CO_TRY(after_stop, std::move(taken));
            }
            ZV_CO_TRY_VOID(co_await handler.handle_recording_request(std::move(*request)));
            for (auto const& packet : after_stop) {
                ZV_CO_TRY_VOID(handler.handle_packet(packet));
                ZV_CO_TRY_VOID(handler.end_held_stop(media_updates));
            }
            // What arrived while a start held the loop is taken first, so
            // the samples captured meanwhile meet the pause or the stop.
            while (auto arrived = main_messages.try_recv())
                ZV_CO_TRY_VOID(handler.handle_request(std::move(arrived->message), arrived->at));
            break;
        }
        case 8: {
            auto& received = std::get<8>(event);
            if (auto* packet = std::get_if<capture::CaptureErrorPacket>(&received)) {
                std::optional<std::string> source;
                auto text = packet->error ? packet->error->to_string() : std::string("Unknown error");
                if (packet->source) {
                    source = packet->source->id();
                    handler.failed_captures.try_emplace(*source, text);
                    text = std::string(capture_ended) + ": " + text;
                }
                auto sent = send_error_packet(*handler.out, source, text);
                if (!sent)
                    ZV_ERROR(handler_target, "Failed to handle error: {}", sent.error().to_string());
                // After the error, so the main process knows why before the
                // recorder shows ready.
                if (source)
                    ZV_CO_TRY_VOID(note_capture_ended(
                        handler.status, *handler.out, *source, handler.now(), handler.session_clock()));
            } else if (auto* lagged = std::get_if<rt::Lagged>(&received)) {
                ZV_ERROR(handler_target, "Lagged {} error packets from capture preview", lagged->missed);
            } else {
                ZV_WARN(handler_target, "Error channel closed");
                co_return Result<void> {};
            }
            break;
        }
        case 9:
            handler.end_closing(false);
            ZV_CO_TRY_VOID(handler.retry_delayed_starts());
            ZV_CO_TRY_VOID(handler.end_held_stop(media_updates));
            if (handler.now() < next_tick)
                break;
            next_tick += handler.environment.waits.tick;
            ZV_CO_TRY_VOID(handler.send_status());
            // The silence as of the wake: a stop of the process after it is
            // measured at the turn's end, not blamed on the sources.
            ZV_CO_TRY_VOID(
                check_packet_timeouts(handler.silence_watched(), handler.status, *handler.out, handler.started, woke));
            break;
        }
        // A turn takes milliseconds. One that lasted past the stall limit
        // was stopped midway (the process was stopped, or the machine gave
        // it no time), and the sources that sent nothing meanwhile are not
        // to blame when the next tick comes before their next packet; nor
        // are they for a shorter hold (a quarter of a second or more), which
        // is not told. A start holds the loop while its encoders open: that
        // wait is the loop's own, not a hole in the take.
        auto const ended = handler.now();
        if (ended - turn_start >= stall) {
            if (event.index() == 7) {
                handler.excuse(ended - turn_start);
            } else {
                ZV_CO_TRY_VOID(handler.stood_still(ended - turn_start));
                catch_up = true;
            }
            skip_missed_ticks(ended);
        } else if (ended - turn_start >= held) {
            handler.excuse(ended - turn_start);
            // A start holds the loop on its own, and takes in what arrived
            // meanwhile before anything captured.
            if (event.index() != 7)
                catch_up = true;
        }
        turn_end = ended;
    }
}

}

namespace {

    // The media file and the cursor track `source` would write, those it has.
    std::vector<std::filesystem::path> destinations_of(
        std::string const& source, LocalCaptureRecordingOptions const& options)
    {
        std::vector<std::filesystem::path> found;
        auto media = options.destination_ids.find(source);
        if (media == options.destination_ids.end())
            return found;
        for (auto const* paths : { &options.destination_paths, &options.destination_cursor_tracking_paths }) {
            auto path = paths->find(media->second);
            if (path != paths->end())
                found.emplace_back(path->second);
        }
        return found;
    }

}

std::vector<std::pair<std::string, Error>> refused_destinations(
    std::vector<std::string> const& sources, LocalCaptureRecordingOptions const& options)
{
    std::vector<std::pair<std::string, Error>> refused;
    for (auto const& source : sources)
        for (auto const& path : destinations_of(source, options))
            if (auto prepared = platform::prepare_regular_file(path); !prepared) {
                refused.emplace_back(source, std::move(prepared).error());
                break;
            }
    return refused;
}

std::vector<std::filesystem::path> absent_destinations(
    std::vector<std::string> const& sources, LocalCaptureRecordingOptions const& options)
{
    std::vector<std::filesystem::path> absent;
    for (auto const& source : sources)
        for (auto& path : destinations_of(source, options)) {
            std::error_code unknown;
            if (std::filesystem::symlink_status(path, unknown).type() == std::filesystem::file_type::not_found)
                absent.push_back(std::move(path));
        }
    return absent;
}

void remove_destinations(std::vector<std::filesystem::path> const& paths)
{
    for (auto const& path : paths) {
        std::error_code failed;
        // Only what the start made: a regular file (a link or anything else
        // put there meanwhile is not ours).
        if (std::filesystem::symlink_status(path, failed).type() != std::filesystem::file_type::regular)
            continue;
        if (std::filesystem::remove(path, failed))
            ZV_INFO(handler_target, "Removed {} of a take that did not start", path.string());
        else if (failed)
            ZV_WARN(handler_target, "Failed to remove {} of a take that did not start: {}", path.string(),
                failed.message());
    }
}

QueueCapacities queue_capacities(
    LocalCaptureQueueConfiguration const& configuration, std::size_t microphones, std::size_t cameras, std::size_t screens)
{
    microphones = std::max<std::size_t>(microphones, 1);
    cameras = std::max<std::size_t>(cameras, 1);
    screens = std::max<std::size_t>(screens, 1);
    // Sound is small and must not be lost: every configuration gives each
    // microphone the room of its encode worker's queue.
    auto const sound = record::microphone_queue_capacity * microphones;
    if (std::holds_alternative<queue_configuration::HighQuality>(configuration))
        return { sound, 8 * cameras, 6 * screens };
    if (std::holds_alternative<queue_configuration::Balanced>(configuration))
        return { sound, 6 * cameras, 4 * screens };
    return { sound, 3 * cameras, 2 * screens };
}

capture::CaptureOptions capture_options(
    LocalCaptureArgs const& args, std::vector<CapturedSource> const& captured, bool legacy_capture)
{
    capture::CaptureOptions options;
    options.pool_drop_delay_ms = 100;
    options.video_formats = { sample::video_format::NV12 {}, sample::video_format::BGRA {}, sample::video_format::RGBA {} };
    for (auto const& entry : captured) {
        if (!entry.authorized) {
            ZV_WARN(handler_target, "Source not authorized, skipping it: {}", entry.source->id());
            continue;
        }
        auto kind = entry.source->kind();
        if (is_camera(kind)) {
            capture::CameraCaptureOptions camera { entry.source, std::nullopt, std::nullopt };
            if (entry.configuration)
                if (auto* asked = std::get_if<source_configuration::Camera>(&*entry.configuration)) {
                    camera.resolution = asked->resolution;
                    camera.framerate = asked->framerate;
                }
            options.cameras.push_back(std::move(camera));
        } else if (is_microphone(kind)) {
            options.microphones.push_back({ entry.source });
        } else {
            capture::ScreenCaptureOptions screen;
            screen.source = entry.source;
            if (entry.configuration)
                if (auto* asked = std::get_if<source_configuration::Screen>(&*entry.configuration))
                    screen.region = asked->region;
            screen.framerate = 60;
            screen.preserve_original_cursor = args.preserve_original_cursor;
            screen.use_modern_capture = !legacy_capture;
            screen.use_legacy_capture = legacy_capture;
            options.screens.push_back(std::move(screen));
        }
    }
    auto capacities = queue_capacities(
        args.queue_configuration, options.microphones.size(), options.cameras.size(), options.screens.size());
    options.high_priority_capacity = capacities.microphone;
    options.normal_priority_capacity = capacities.camera;
    options.low_priority_capacity = capacities.screen;
    return options;
}

Result<std::vector<capture::CaptureSourcePtr>> resolve_recording_sources(
    std::vector<std::string> const& ids, std::vector<CapturedSource> const& captured)
{
    std::vector<capture::CaptureSourcePtr> sources;
    for (auto const& id : ids) {
        auto found = std::find_if(
            captured.begin(), captured.end(), [&](CapturedSource const& entry) { return entry.source->id() == id; });
        if (found == captured.end())
            return Error("Source not found: " + id);
        sources.push_back(found->source);
    }
    return sources;
}

asio::awaitable<Result<void>> run_handler(LocalCaptureArgs args, std::shared_ptr<ServiceOutput> out,
    rt::Receiver<LocalCaptureMainMessage> main_messages, rt::CancellationToken shutdown,
    HandlerEnvironment environment)
{
    ZV_INFO(handler_target, "Initializing local capture handler for sources: {}", requested_ids(args));
    ZV_CO_TRY(auto listed, environment.list_sources());

    Handler handler;
    handler.out = out;
    for (auto const& request : args.sources) {
        handler.status.requested_sources.push_back(request.source);
        auto found = std::find_if(listed.sources.begin(), listed.sources.end(),
            [&](capture::SourceEntry const& entry) { return entry.source->id() == request.source; });
        if (found == listed.sources.end()) {
            ZV_ERROR(handler_target, "Source not found: {}", request.source);
            LocalCaptureServiceMessage missing
                = local_capture_service::ErrorPacket { request.source, capture_error::SourceNotFound {} };
            ZV_CO_TRY_VOID(co_await out->send(std::move(missing)));
            continue;
        }
        handler.captured.push_back({ found->source, request.configuration, found->authorized });
        handler.captured_ids.push_back(request.source);
    }

    auto options = capture_options(args, handler.captured, environment.legacy_capture);
    // No overlay is drawn over a captured screen; only the skip is told.
    if (args.show_screen_capture_overlay)
        for (auto const& screen : options.screens)
            if (screen.use_legacy_capture)
                ZV_INFO(handler_target, "Skipping screen overlay as legacy macOS capture is enabled");

    ZV_CO_TRY(auto capture, capture::Capture::create(std::move(options), environment.backends));

    handler.status.waits = environment.waits.status;
    handler.environment = std::move(environment);
    handler.executor = co_await asio::this_coro::executor;
    handler.clock = rt::clock_of(handler.executor);
    auto cancel = shutdown.child_token();
    auto [request_sender, request_receiver] = rt::bounded<RecordingRequest>(request_capacity);
    auto [update_sender, update_receiver] = rt::bounded<MediaUpdate>(request_capacity);
    handler.requests = std::move(request_sender);
    handler.media_updates = std::move(update_sender);
    handler.started = handler.now();
    auto [arrival_sender, arrival_receiver] = rt::bounded<Arrived>(request_capacity);
    auto arrivals_cancel = cancel.child_token();
    rt::spawn(handler.executor, "local-capture-arrivals",
        take_in_arrivals(std::move(main_messages), std::move(arrival_sender), handler.clock, arrivals_cancel));

    auto ended = co_await run_loop(handler, *capture, arrival_receiver, cancel, update_receiver, request_receiver);
    arrivals_cancel.cancel();
    // A send that found the connection closed ends the loop as the closed
    // incoming channel does: either side may notice the main process going
    // first, and both are the normal end of a service it no longer needs.
    if (!ended && out->connection_closed()) {
        ZV_WARN(handler_target, "Main thread closed");
        ended = Result<void> {};
    }
    // A take still running (the main process gone, `Exit`, a write that
    // failed) is finished as a stopped one is: what every other worker
    // wrote is kept whole, and what failed is reported.
    handler.end_closing(true);
    if (handler.session) {
        ZV_WARN(handler_target, "Recording session still active as the handler ends, finishing its files");
        handler.finish_session(std::move(handler.session), handler.last_samples, handler.now());
    }
    if (ended)
        ended = capture->stop();
    co_await handler.wait_for_finishing_takes();
    co_return ended;
}

HandlerEnvironment platform_environment()
{
    HandlerEnvironment environment;
    environment.list_sources = []() -> Result<ListedSources> {
        ZV_TRY(auto manager, capture::create_source_manager());
        auto sources = manager->sources();
        return ListedSources { std::shared_ptr<capture::SourceManager>(std::move(manager)), std::move(sources) };
    };
    environment.backends = capture::platform_backends();
    environment.encoders = &encode::create_encoder;
    environment.legacy_capture = execution_scope::execution_scope() == execution_scope::ExecutionScope::Sidekick;
    return environment;
}

asio::awaitable<Result<void>> run(LocalCaptureArgs args, ServiceChannel<LocalCaptureServiceMessage> channel,
    rt::Receiver<LocalCaptureMainMessage> main_messages, rt::CancellationToken shutdown)
{
    auto out = std::make_shared<ChannelOutput>(std::move(channel));
    auto environment = platform_environment();
    co_return co_await run_handler(
        std::move(args), std::move(out), std::move(main_messages), std::move(shutdown), std::move(environment));
}

}
