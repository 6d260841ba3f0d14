#include "service/services/local_capture/record/session.hpp"

#include "service/services/local_capture/requests.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/written_file.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

namespace zevrat::service::services::local_capture::record {

namespace {
    constexpr char const* session_target = "zevrat::service::services::local_capture::record";
    constexpr char const* encoder_target = "zevrat::service::services::local_capture::record::encoder";
    constexpr std::size_t worker_queue_capacity = 20;

    std::string ids_debug_form(std::vector<capture::CaptureSourcePtr> const& sources)
    {
        std::string text = "[";
        for (std::size_t i = 0; i < sources.size(); ++i)
            text += (i ? ", \"" : "\"") + sources[i]->id() + "\"";
        return text + "]";
    }

    // Waits for a worker's first answer; anything but success is the error.
    asio::awaitable<Result<void>> initialization_answer(rt::Receiver<EncodeWorkerResponse>& responses, char const* closed)
    {
        auto response = co_await responses.recv();
        if (!response)
            co_return Error(closed);
        if (std::holds_alternative<worker_response::InitializationSuccess>(*response))
            co_return Result<void> {};
        if (auto* failed = std::get_if<worker_response::InitializationError>(&*response))
            co_return std::move(failed->error);
        co_return Error("Unexpected response: " + debug_form(*response));
    }

    // The answer to `Finalize` and the thread's end, as one verdict.
    asio::awaitable<Result<void>> finalization_answer(
        rt::Receiver<EncodeWorkerResponse>& responses, WorkerThread& thread, char const* what)
    {
        auto response = co_await responses.recv();
        auto outcome = co_await thread.join();
        if (outcome.panic) {
            ZV_ERROR(encoder_target, "{} thread panicked: \"{}\"", what, *outcome.panic);
            co_return Error(fmt::format("{} thread panicked: {}", what, *outcome.panic));
        }
        if (!response) {
            if (outcome.fatal)
                co_return outcome.fatal->context(fmt::format("{} ended without finalizing", what));
            co_return Error(fmt::format("{} closed its response channel without answering", what));
        }
        if (std::holds_alternative<worker_response::FinalizationSuccess>(*response))
            co_return Result<void> {};
        if (auto* failed = std::get_if<worker_response::FinalizationError>(&*response))
            co_return std::move(failed->error);
        co_return Error("Unexpected response: " + debug_form(*response));
    }

    // A cursor track's failure as it is reported, under its screen's id.
    Error cursor_track_error(Error const& cause)
    {
        return Error(std::string(cursor_track_failed) + ": " + cause.to_string());
    }

    asio::awaitable<void> send_start_offset(rt::Sender<MediaUpdate> sender, MediaUpdate update)
    {
        auto sent = co_await sender.send(std::move(update));
        if (!sent)
            ZV_ERROR(session_target, "Failed to send media start time: {}", sent.error().to_string());
    }
}

std::uint32_t frame_rate_of(capture::SourceKind const& kind)
{
    if (std::holds_alternative<capture::source_kind::Camera>(kind))
        return 30;
    if (std::holds_alternative<capture::source_kind::Microphone>(kind))
        return 1;
    return 60;
}

int encoder_niceness_of(capture::SourceKind const& kind)
{
    bool const screen = !std::holds_alternative<capture::source_kind::Camera>(kind)
        && !std::holds_alternative<capture::source_kind::Microphone>(kind);
    return screen ? 4 : 0;
}

encode::EncoderOptions encoder_options_for(
    capture::SourceKind const& kind, std::filesystem::path path, store::VideoEncoderKind preferred)
{
    bool microphone = std::holds_alternative<capture::source_kind::Microphone>(kind);
    encode::EncoderOptions options;
    options.output_path = std::move(path);
    options.owner_only = true;
    options.prefer_hardware = !microphone && preferred == store::VideoEncoderKind::Hardware;
    options.has_video = !microphone;
    options.fragmented = true;
    options.quality = 2;
    options.frame_rate = frame_rate_of(kind);
    if (microphone)
        options.audio_format = encode::EncoderAudioFormat::Wav;
    return options;
}

RecordingSession::RecordingSession(LocalCaptureRecordingContext context, std::map<std::string, std::string> media_ids,
    std::map<std::string, std::uint32_t> frame_rates, Instant now, std::vector<EncodeWorkerHandle> encode_workers,
    std::vector<CursorWorkerHandle> cursor_workers, rt::Sender<MediaUpdate> media_updates, rt::Executor executor,
    CaptureInstant capture_instant)
    : m_context(std::move(context))
    , m_timing(media_ids, std::move(frame_rates), now, std::move(capture_instant))
    , m_encode_workers(std::move(encode_workers))
    , m_cursor_workers(std::move(cursor_workers))
    , m_media_ids(std::move(media_ids))
    , m_media_updates(std::move(media_updates))
    , m_executor(std::move(executor))
{
    for (std::size_t i = 0; i < m_encode_workers.size(); ++i)
        m_encode_worker_index[m_encode_workers[i].source_id] = i;
    for (auto const& [source, rate] : m_timing.frame_rates())
        if (rate > 1)
            m_paces[source].nominal = rate;
    for (std::size_t i = 0; i < m_cursor_workers.size(); ++i)
        m_cursor_worker_index[m_cursor_workers[i].source_id] = i;
}

bool RecordingSession::every_source_recorded() const
{
    return std::all_of(m_media_ids.begin(), m_media_ids.end(),
        [&](auto const& entry) { return m_timing.start_time(entry.first).has_value(); });
}

asio::awaitable<std::variant<std::unique_ptr<RecordingSession>, StartFailure>> RecordingSession::start(
    std::vector<capture::CaptureSourcePtr> sources, LocalCaptureRecordingOptions options,
    rt::Sender<MediaUpdate> media_updates, EncoderFactory encoders, Instant now, CaptureInstant capture_instant)
{
    ZV_INFO(session_target, "Starting recording session with sources {}. Preferred video encoder: {}",
        ids_debug_form(sources),
        options.preferred_video_encoder == store::VideoEncoderKind::Hardware ? "Hardware" : "HardwareLegacy");

    std::vector<EncodeWorkerHandle> encode_workers;
    std::vector<CursorWorkerHandle> cursor_workers;
    std::map<std::string, std::string> media_ids;
    std::map<std::string, std::uint32_t> frame_rates;
    for (auto const& source : sources) {
        auto id = source->id();
        auto started = co_await start_workers(*source, options, encoders, encode_workers, cursor_workers);
        if (!started)
            co_return StartFailure { std::move(id), std::move(started).error() };
        frame_rates[id] = frame_rate_of(source->kind());
        media_ids[id] = started.value();
    }

    // Every file exists once its worker has answered its start.
    std::vector<TakeFiles::File> files;
    for (auto const& [source, media] : media_ids) {
        files.push_back({ source, options.destination_paths.at(media) });
        if (auto track = options.destination_cursor_tracking_paths.find(media);
            track != options.destination_cursor_tracking_paths.end())
            files.push_back({ source, track->second, true });
    }
    auto executor = co_await asio::this_coro::executor;
    auto session = std::make_unique<RecordingSession>(std::move(options.context), std::move(media_ids),
        std::move(frame_rates), now, std::move(encode_workers),
        std::move(cursor_workers), std::move(media_updates), executor, std::move(capture_instant));
    session->m_files = TakeFiles::watch(std::move(files), take_sync_interval);
    co_return session;
}

asio::awaitable<Result<std::string>> RecordingSession::start_workers(capture::CaptureSource const& source,
    LocalCaptureRecordingOptions const& options, EncoderFactory const& encoders,
    std::vector<EncodeWorkerHandle>& encode_workers, std::vector<CursorWorkerHandle>& cursor_workers)
{
    auto id = source.id();
    auto media = options.destination_ids.find(id);
    if (media == options.destination_ids.end())
        co_return Error("No destination ID for source " + id);
    auto path = options.destination_paths.find(media->second);
    if (path == options.destination_paths.end())
        co_return Error("No destination path for media ID " + media->second);

    EncodeWorkerConfiguration configuration { id,
        encoder_options_for(source.kind(), path->second, options.preferred_video_encoder),
        encoder_niceness_of(source.kind()) };
    bool const video = !std::holds_alternative<capture::source_kind::Microphone>(source.kind());
    auto [request_sender, request_receiver]
        = rt::bounded<EncodeWorkerRequest>(video ? video_queue_capacity : microphone_queue_capacity);
    auto [response_sender, response_receiver] = rt::bounded<EncodeWorkerResponse>(worker_queue_capacity);
    auto body = [configuration, encoders, requests = std::make_shared<rt::Receiver<EncodeWorkerRequest>>(
                                               std::move(request_receiver)),
                    responses = std::move(response_sender)]() mutable {
        return encoder::run_worker(std::move(configuration), encoders, std::move(*requests), std::move(responses));
    };
    ZV_CO_TRY(auto thread, WorkerThread::start("encode-worker-" + id, std::move(body)));
    ZV_CO_TRY_VOID(
        co_await initialization_answer(response_receiver, "Encode worker thread exited before initialization response"));

    auto track = options.destination_cursor_tracking_paths.find(media->second);
    if (track != options.destination_cursor_tracking_paths.end()) {
        CursorWorkerConfiguration cursor_configuration { id, track->second };
        auto [cursor_sender, cursor_receiver] = rt::bounded<CursorWorkerRequest>(worker_queue_capacity);
        auto [cursor_response_sender, cursor_response_receiver] = rt::bounded<EncodeWorkerResponse>(worker_queue_capacity);
        auto cursor_body = [cursor_configuration,
                               requests = std::make_shared<rt::Receiver<CursorWorkerRequest>>(std::move(cursor_receiver)),
                               responses = std::move(cursor_response_sender)]() mutable {
            return cursor_encoder::run_worker(std::move(cursor_configuration), std::move(*requests), std::move(responses));
        };
        ZV_CO_TRY(auto cursor_thread, WorkerThread::start("cursor-encode-worker-" + id, std::move(cursor_body)));
        ZV_CO_TRY_VOID(co_await initialization_answer(
            cursor_response_receiver, "Cursor encode worker thread exited before initialization response"));
        cursor_workers.push_back({ id, std::move(cursor_thread),
            WorkerSender<CursorWorkerRequest, CursorEncodeWorkerError>(std::move(cursor_sender)),
            std::move(cursor_response_receiver) });
    }

    encode_workers.push_back({ id, std::move(thread),
        WorkerSender<EncodeWorkerRequest, EncodeWorkerError>(std::move(request_sender)), std::move(response_receiver) });
    co_return media->second;
}

void RecordingSession::send_start_offsets(std::vector<MediaOffset> const& offsets)
{
    // Queued at once when there is room, so a stop taken right after the
    // first sample finds the offset ahead of it; a full queue is waited on
    // from a task of its own.
    for (auto const& offset : offsets) {
        MediaUpdate update { offset.source_id, offset.media_id, offset.offset, {} };
        switch (m_media_updates.try_send(update)) {
        case rt::TrySend::Sent:
            break;
        case rt::TrySend::Full:
            rt::spawn(m_executor, "media-start-time", send_start_offset(m_media_updates, std::move(update)));
            break;
        case rt::TrySend::Closed:
            ZV_ERROR(session_target, "Failed to send media start time: channel closed");
            break;
        }
    }
}

Result<RecordingSession::Handed> RecordingSession::queue_sample(
    std::string const& source, EncodeWorkerRequest request, std::optional<SessionTiming::Accepted> accepted, bool video)
{
    if (!accepted)
        return Handed::Passed;
    send_start_offsets(accepted->offsets);
    auto worker = m_encode_worker_index.find(source);
    if (worker == m_encode_worker_index.end())
        return Error("Unknown source");
    auto& handle = m_encode_workers[worker->second];
    if (handle.ended)
        return Handed::Passed;
    auto failed = handle.requests.put(std::move(request));
    if (!failed)
        return Handed::Queued;
    if (failed->kind() == EncodeWorkerError::Kind::Skipped) {
        if (video)
            ZV_WARN(session_target, "Skipped video sample for source {}", source);
        else
            ZV_WARN(session_target, "Skipped audio sample for source {}", source);
        return Handed::Skipped;
    }
    auto error = worker_ended(handle.ended, handle.responses, "Encode worker ended");
    ZV_ERROR(session_target, "Recording of source {} stopped, the other sources go on: {}", source, error.to_string());
    fail_source(source, std::move(error));
    return Handed::Passed;
}

void RecordingSession::end_sound_loss(std::string const& source, SoundLoss& loss)
{
    if (loss.stretch <= std::chrono::nanoseconds(0))
        return;
    auto const seconds = std::chrono::duration<double>(loss.stretch).count();
    loss.total += std::exchange(loss.stretch, std::chrono::nanoseconds(0));
    ++loss.stretches;
    ZV_WARN(session_target, "Lost {:.3f} s of sound of source {}, {:.3f} s in {} stretches in this take", seconds,
        source, std::chrono::duration<double>(loss.total).count(), loss.stretches);
    if (std::exchange(loss.told, true))
        return;
    m_new_failures.emplace_back(source,
        Error(fmt::format("{:.3f}{}: the recording fell behind the microphone, and the file holds silence there",
            seconds, sound_lost)));
}

Error RecordingSession::worker_ended(
    bool& ended, rt::Receiver<EncodeWorkerResponse>& responses, char const* fallback)
{
    ended = true;
    // A worker answers its error before it closes its queue, so the answer
    // is there once the queue is found closed.
    std::optional<Error> error;
    while (auto response = responses.try_recv())
        if (auto* failed = std::get_if<worker_response::FinalizationError>(&*response))
            error = std::move(failed->error);
    return error ? std::move(*error) : Error(fallback);
}

void RecordingSession::fail_source(std::string const& source, Error error)
{
    if (!m_failed.insert(source).second) {
        ZV_WARN(session_target, "Source {} failed again in this take, not told: {}", source, error.to_string());
        return;
    }
    m_new_failures.emplace_back(source, std::move(error));
}

void RecordingSession::fail_cursor_track(std::string const& source, Error const& cause)
{
    if (m_failed.contains(source) || !m_cursor_tracks_failed.insert(source).second) {
        ZV_WARN(session_target, "The cursor track of source {} failed again or with its source, not told: {}", source,
            cause.to_string());
        return;
    }
    m_new_failures.emplace_back(source, cursor_track_error(cause));
}

Result<void> RecordingSession::on_sample(
    std::string const& source, sample::VideoSamplePtr frame, Instant now, bool synthetic)
{
    if (!m_encode_worker_index.contains(source))
        return {};
    ZV_TRY(auto accepted, m_timing.on_video(source, frame->time(), now));
    if (!accepted)
        return {};
    auto const at = time::to_seconds(accepted->time);
    auto pace = m_paces.find(source);
    if (pace != m_paces.end() && !synthetic && pace->second.last_queued) {
        // One frame a slot: a frame in the slot of the last one queued waits
        // for the next slot (the start offsets go with a source's first
        // frame, which is always queued). An encoder with half its queue
        // waiting is behind: its frames go one in two slots until it has
        // caught up, so the queue keeps room to ride out a slow frame (a key
        // frame, a busy moment of the machine) and the frames it does get
        // stay evenly spaced, where a full queue would refuse the frames as
        // they come and leave a hole of as long as the encoder stands still.
        // Behind more than a second into the take is the step down.
        bool const behind
            = 2 * m_encode_workers[m_encode_worker_index.at(source)].requests.waiting() >= video_queue_capacity;
        auto const rate = double(pace->second.rate()) / (behind ? 2 : 1);
        if ((behind || pace->second.divisor > 1)
            && std::floor(at * rate) <= std::floor(*pace->second.last_queued * rate)) {
            if (behind)
                slow_down(source, pace->second, at);
            return {};
        }
    }
    auto retimed = sample::video::with_time(std::move(frame), accepted->time);
    ZV_TRY(auto handed, queue_sample(source, std::move(retimed), std::move(accepted), true));
    if (pace == m_paces.end())
        return {};
    if (handed == Handed::Queued) {
        pace->second.last_queued = at;
        if (!pace->second.first_queued)
            pace->second.first_queued = at;
    } else if (handed == Handed::Skipped) {
        // The refused frame's slot is spent: the next frame goes at the next
        // slot, so the picture keeps its even times with one frame missing.
        if (pace->second.divisor > 1)
            pace->second.last_queued = at;
        slow_down(source, pace->second, at);
    }
    return {};
}

void RecordingSession::slow_down(std::string const& source, Pace& pace, double at)
{
    if (pace.divisor > 1 || !pace.first_queued || at - *pace.first_queued < 1.0)
        return;
    auto const was = pace.rate();
    pace.divisor = 2;
    ZV_WARN(session_target,
        "The encoder of source {} cannot keep {} frames a second: its frames are kept at {} a second, evenly, from "
        "{:.3f} s on",
        source, was, pace.rate(), at);
    m_new_notes.emplace_back(source, fmt::format("{}{}", pace.rate(), frames_paced));
}

Result<void> RecordingSession::on_audio_sample(std::string const& source, sample::AudioSamplePtr chunk, Instant now)
{
    if (!m_encode_worker_index.contains(source))
        return {};
    auto const previous_end = m_timing.end_time(source);
    auto const rate = chunk->sample_rate();
    auto frames = chunk->samples();
    // A microphone that stood still with the service hands over what it
    // held in long chunks, stamped where the sound began: one that runs on
    // past a stop asked meanwhile is cut there, so the file ends where the
    // take does.
    if (auto const kept = m_timing.frames_before_pause(chunk->time(), frames, rate); kept < frames) {
        if (kept == 0)
            return {};
        auto const channels = sample::channel_count(chunk->channel_layout());
        auto const values = chunk->values();
        auto const end = std::min<std::size_t>(values.size(), static_cast<std::size_t>(kept) * channels);
        chunk = std::make_shared<sample::OwnedAudioSample const>(
            rate, chunk->channel_layout(), chunk->time(), std::vector<float>(values.begin(), values.begin() + end));
        frames = kept;
    }
    ZV_TRY(auto accepted, m_timing.on_audio(source, chunk->time(), frames, rate, now));
    if (!accepted)
        return {};
    // Chunks follow each other without a gap as captured (a pause's end
    // joins them by the re-basing): a gap of a sample or more is sound that
    // never reached the session (a capture queue that overflowed, a hole the
    // server reported), and a chunk a full queue refuses is lost too. The
    // worker fills either with silence.
    auto& loss = m_sound_losses[source];
    auto const pauses = m_timing.clock().ended_pauses();
    bool const no_pause_ended = std::exchange(loss.pauses, pauses) == pauses;
    if (previous_end && rate > 0 && no_pause_ended && previous_end->timescale == accepted->time.timescale
        && previous_end->timescale > 0) {
        auto const gap = static_cast<__int128>(accepted->time.value - previous_end->value) * 1'000'000'000
            / previous_end->timescale;
        if (gap * rate >= 1'000'000'000)
            loss.stretch += std::chrono::nanoseconds(static_cast<std::int64_t>(gap));
    }
    auto retimed = sample::audio::with_time(std::move(chunk), accepted->time);
    ZV_TRY(auto handed, queue_sample(source, std::move(retimed), std::move(accepted), false));
    if (handed == Handed::Skipped)
        loss.stretch += length_of(frames, rate);
    else if (handed == Handed::Queued)
        end_sound_loss(source, loss);
    return {};
}

Result<void> RecordingSession::on_cursor_event(capture::CursorPacket const& event)
{
    // A take that tracks no cursor takes no cursor events; one that tracks
    // some screens' cursors must know each event's screen.
    if (!event.source || m_cursor_workers.empty())
        return {};
    auto source = event.source->id();
    if (!m_encode_worker_index.contains(source))
        return {};
    ZV_TRY(auto time, m_timing.on_cursor(source, event.event.time));
    if (!time)
        return {};
    auto worker = m_cursor_worker_index.find(source);
    if (worker == m_cursor_worker_index.end())
        return Error("Unknown source for cursor event");
    // The track counts time from the take's start.
    auto moved = event.event;
    moved.time = *time;
    auto& handle = m_cursor_workers[worker->second];
    if (handle.ended)
        return {};
    auto failed = handle.requests.put(moved);
    if (!failed)
        return {};
    if (failed->kind() == CursorEncodeWorkerError::Kind::Skipped) {
        ZV_WARN(session_target, "Skipped cursor event for source {}", source);
        return {};
    }
    auto error = worker_ended(handle.ended, handle.responses, "Cursor encode worker ended");
    ZV_ERROR(session_target, "The cursor track of source {} stopped, its recording goes on: {}", source,
        error.to_string());
    fail_cursor_track(source, error);
    return {};
}

asio::awaitable<RecordingSession::Finalized> RecordingSession::finalize(
    std::unique_ptr<RecordingSession> session, LastSamples last_samples, Instant ended)
{
    ZV_INFO(session_target, "Finalizing recording session...");
    auto const now = ended;
    // A stretch lost up to the end is over now; the worker's end fills it.
    for (auto& [source, loss] : session->m_sound_losses)
        session->end_sound_loss(source, loss);
    std::set<std::string> with_last_frame;
    for (auto const& [source, frame] : last_samples)
        with_last_frame.insert(source);
    auto synthetic = session->m_timing.synthetic_last_times(with_last_frame, now);
    if (!synthetic) {
        ZV_ERROR(session_target, "Failed to send synthetic last samples: {}", synthetic.error().to_string());
    } else {
        for (auto const& [source, time] : synthetic.value()) {
            auto queued
                = session->on_sample(source, sample::video::with_time(last_samples.at(source), time), now, true);
            if (!queued)
                ZV_ERROR(session_target, "Failed to send synthetic last sample for source {}: {}", source,
                    queued.error().to_string());
        }
    }

    // Every video ends at the stop, wherever its last frame ends.
    if (auto ended_there = session->m_timing.end_videos_at(now); !ended_there)
        ZV_ERROR(session_target, "Failed to end the videos at the take's end: {}", ended_there.error().to_string());

    // Every worker is asked first, so they finish their files side by side. A
    // worker that has already ended cannot be asked; its answer below tells.
    for (auto& worker : session->m_encode_workers)
        (void)co_await worker.requests.send(Finalize { session->m_timing.end_time(worker.source_id) });
    for (auto& worker : session->m_cursor_workers)
        (void)co_await worker.requests.send(Finalize {});

    // Each source's failure is told once in a take, its own file's first:
    // its cursor track's is told only where its own file is whole, so the
    // cursor tracks' failures wait for every file's.
    Finalized done;
    auto& updates = done.updates;
    std::vector<std::pair<std::string, Error>> cursor_tracks_failed;
    for (std::size_t i = 0; i < session->m_encode_workers.size(); ++i) {
        auto& worker = session->m_encode_workers[i];
        auto const& source = worker.source_id;
        if (worker.ended) {
            // Its file was closed by the worker as it ended; already reported.
            (void)co_await worker.thread.join();
            continue;
        }
        ZV_INFO(encoder_target, "Waiting for finalization of encode worker for source {}", source);
        auto finished = co_await finalization_answer(worker.responses, worker.thread, "Encode worker");
        if (!finished) {
            ZV_ERROR(session_target, "Failed to finalize encode worker for source {}: {}", source,
                finished.error().to_string());
            session->fail_source(source, std::move(finished).error());
            continue;
        }
        ZV_INFO(session_target, "Finalized worker for source {}", source);
        auto start = session->m_timing.start_time(source);
        auto end = session->m_timing.end_time(source);
        if (!start || !end) {
            ZV_ERROR(session_target, "Failed to finalize recording for source {}: {}", source,
                !start ? "Unable to find start time for encoder" : "Unable to find end time for encoder");
            continue;
        }
        double start_seconds = time::to_seconds(*start);
        double end_seconds = time::to_seconds(*end);
        double duration = end_seconds - start_seconds;
        ZV_INFO(session_target, "Finalized recording for source {} with duration {} (start: {}, end: {})", source,
            duration, start_seconds, end_seconds);
        updates.push_back({ source, session->m_media_ids.at(source), std::nullopt, duration });
    }
    for (std::size_t i = 0; i < session->m_cursor_workers.size(); ++i) {
        auto& worker = session->m_cursor_workers[i];
        if (worker.ended) {
            (void)co_await worker.thread.join();
            continue;
        }
        auto finished = co_await finalization_answer(worker.responses, worker.thread, "Cursor encode worker");
        if (!finished) {
            ZV_ERROR(session_target, "Failed to finalize cursor encode worker for source {}: {}", worker.source_id,
                finished.error().to_string());
            cursor_tracks_failed.emplace_back(worker.source_id, std::move(finished).error());
        }
    }
    for (auto& [source, cursor_track, error] : co_await session->m_files->finish()) {
        if (cursor_track) {
            ZV_ERROR(session_target, "Failed to finish the cursor track of source {}: {}", source, error.to_string());
            cursor_tracks_failed.emplace_back(source, std::move(error));
            continue;
        }
        ZV_ERROR(session_target, "Failed to finish the file of source {}: {}", source, error.to_string());
        std::erase_if(updates, [&](MediaUpdate const& update) { return update.source_id == source; });
        session->fail_source(source, std::move(error));
    }
    // A file cut under the take is finished as what is left of it, and its
    // media ends `Error` with why: it is not whole either.
    std::set<std::string> cut;
    for (auto const& [source, why] : session->m_files->cut())
        for (auto& update : updates)
            if (update.source_id == source) {
                ZV_ERROR(session_target, "The file of source {} holds less than was written to it: {}", source, why);
                update.damage = why;
                cut.insert(source);
            }
    for (auto const& [source, error] : cursor_tracks_failed)
        if (!cut.contains(source))
            session->fail_cursor_track(source, error);
    done.failures = std::exchange(session->m_new_failures, {});
    // A media whose file's folder was renamed or moved under the take is
    // named where that file is now; its cursor track went with it and is
    // found beside it, never taken for the media's own file.
    for (auto const& [source, cursor_track, where] : session->m_files->moved())
        for (auto& update : updates)
            if (update.source_id == source && !cursor_track) {
                ZV_WARN(session_target, "The file of source {} was moved during the take, it is now {}", source,
                    where.string());
                update.location = where;
            }
    co_return done;
}

// The take's files (take_files.hpp).

namespace {
    struct WatchedTakeFile {
        std::string source;
        bool cursor_track = false;
        platform::WrittenFile file;
        std::uint64_t largest = 0; // the most it was seen to hold; thread, then `finish`
        // The least it was seen to hold once it had held more: a cut its
        // writer wrote over since (by no more than a block of the disk, so
        // that no hole is left to see) is told by it.
        std::optional<std::uint64_t> shrunk_to;

        // Notes what the file holds now.
        void look()
        {
            auto extent = file.extent();
            if (!extent)
                return;
            if (extent->size < largest)
                shrunk_to = std::min(shrunk_to.value_or(extent->size), extent->size);
            largest = std::max(largest, extent->size);
        }
    };

    // Why a file holds less than its writer wrote to it, if it does: cut
    // shorter under the take (by another program, or emptied), it is
    // shorter than it was seen to be, or, as its writer wrote on at its own
    // offset, holds a hole where the cut part was.
    std::optional<std::string> cut_text(WatchedTakeFile& watched)
    {
        watched.look();
        auto extent = watched.file.extent();
        if (!extent)
            return std::nullopt;
        auto const& path = watched.file.path();
        if (watched.shrunk_to)
            return fmt::format("The recording {} was cut during the take: it held {} bytes of the {} written to it",
                path.string(), *watched.shrunk_to, watched.largest);
        if (extent->data_end < extent->size)
            return fmt::format("The recording {} was cut during the take: it holds only {} bytes of the {} written "
                               "to it",
                path.string(), extent->data_end, extent->size);
        return std::nullopt;
    }
}

struct TakeFiles::Shared {
    std::vector<WatchedTakeFile> files; // set before the thread starts, then only read
    std::vector<TakeFiles::Moved> moved; // set by `finish`
    std::vector<std::pair<std::string, std::string>> cut; // set by `finish`
    std::chrono::milliseconds interval {};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::set<std::string> failed_told; // paths whose failed sync was logged; thread only

    void stop()
    {
        std::lock_guard lock(mutex);
        stopping = true;
        wake.notify_all();
    }

    // Looks at every file every `take_look_interval` and syncs it every
    // `interval` until told to stop; a failed sync is logged once per file.
    // A round starts an interval after the last one started, not after it
    // ended: a slow disk shortens the rest between rounds, not their rate,
    // and a round that took longer than the interval is followed at once.
    void run()
    {
        std::unique_lock lock(mutex);
        auto next_sync = std::chrono::steady_clock::now() + interval;
        auto next_look = std::chrono::steady_clock::now() + take_look_interval;
        while (!wake.wait_until(lock, next_look, [&] { return stopping; })) {
            lock.unlock();
            bool const syncing = std::chrono::steady_clock::now() >= next_sync;
            for (auto& watched : files) {
                watched.look();
                if (!syncing)
                    continue;
                auto synced = watched.file.sync();
                if (!synced && failed_told.insert(watched.file.path().string()).second)
                    ZV_ERROR(session_target, "Failed to sync the recording of source {}: {}", watched.source,
                        synced.error().to_string());
            }
            if (syncing)
                next_sync = std::max(next_sync + interval, std::chrono::steady_clock::now());
            lock.lock();
            next_look = std::max(next_look + take_look_interval, std::chrono::steady_clock::now());
        }
    }
};

std::string disk_gone_text(std::filesystem::path const& path)
{
    return "The recording's disk went away: " + path.string() + " is no longer there";
}

std::string removed_text(std::filesystem::path const& path)
{
    return "The recording was removed during the take: " + path.string() + " is no longer there";
}

TakeFiles::TakeFiles(std::shared_ptr<Shared> shared, std::optional<WorkerThread> thread)
    : m_shared(std::move(shared))
    , m_thread(std::move(thread))
{
}

TakeFiles::~TakeFiles()
{
    if (m_shared)
        m_shared->stop();
}

std::unique_ptr<TakeFiles> TakeFiles::watch(std::vector<File> files, std::chrono::milliseconds interval)
{
    auto shared = std::make_shared<Shared>();
    shared->interval = interval;
    for (auto& file : files) {
        auto opened = platform::WrittenFile::open(file.path);
        if (!opened) {
            ZV_WARN(session_target, "Recording of source {} is not synced: {}", file.source, opened.error().to_string());
            continue;
        }
        shared->files.push_back({ std::move(file.source), file.cursor_track, std::move(opened).value() });
    }
    std::optional<WorkerThread> thread;
    if (!shared->files.empty()) {
        // The thread keeps what it syncs: a take dropped unfinished lets it
        // end by itself.
        auto started = WorkerThread::start("recording-sync", [shared]() -> Result<void> {
            shared->run();
            return {};
        });
        if (started)
            thread.emplace(std::move(started).value());
        else
            ZV_ERROR(session_target, "Recording files are not synced: {}", started.error().to_string());
    }
    return std::unique_ptr<TakeFiles>(new TakeFiles(std::move(shared), std::move(thread)));
}

asio::awaitable<std::vector<TakeFiles::Failure>> TakeFiles::finish()
{
    auto shared = m_shared;
    shared->stop();
    if (m_thread)
        (void)co_await m_thread->join();
    std::vector<Failure> failures;
    auto last = [&] {
        for (auto& watched : shared->files) {
            // Judged by the file itself: a take whose project folder was
            // renamed or moved on its disk is whole where it went.
            auto where = watched.file.where();
            if (!where) {
                failures.push_back({ watched.source, watched.cursor_track,
                    Error(watched.file.removed() ? removed_text(watched.file.path())
                                                 : disk_gone_text(watched.file.path())) });
                continue;
            }
            if (*where != watched.file.path())
                shared->moved.push_back({ watched.source, watched.cursor_track, std::move(*where) });
            auto synced = watched.file.sync();
            if (!synced) {
                failures.push_back({ watched.source, watched.cursor_track, std::move(synced).error() });
                continue;
            }
            if (auto cut = cut_text(watched); cut && !watched.cursor_track)
                shared->cut.push_back({ watched.source, std::move(*cut) });
        }
    };
    co_await rt::spawn_blocking(std::move(last));
    co_return failures;
}

std::vector<TakeFiles::Moved> const& TakeFiles::moved() const
{
    return m_shared->moved;
}

std::vector<std::pair<std::string, std::string>> const& TakeFiles::cut() const
{
    return m_shared->cut;
}

}
