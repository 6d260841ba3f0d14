// The transcribe_media body: a blocking job decodes the media and runs the
// transcriber on the runtime's blocking pool, so the worker's one runtime
// thread stays free for the service's messages (a cancellation among them),
// for the task that forwards the recogniser's progress and for the task that
// turns a cancellation into the recogniser's abort flag.

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/media_file.hpp>
#include <zevrat/tasks/transcribe_media.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <algorithm>
#include <mutex>
#include <optional>

namespace zevrat::tasks::transcribe_media {

namespace {

    // Room for every per-cent report of one run and then some: the job never
    // waits for the forwarder, and a forwarder that falls this far behind
    // stops forwarding.
    constexpr std::size_t progress_capacity = 128;

    // The job's end of the progress channel. The transcriber leaves its
    // callbacks installed in the recogniser's process-wide slots after the
    // run, so the callback must not own the sender: the job closes the sink
    // when it ends, which ends the forwarder whatever the slot still holds.
    class ProgressSink {
    public:
        explicit ProgressSink(rt::BroadcastSender<float> sender)
            : m_sender(std::move(sender))
        {
        }
        void send(float value)
        {
            std::lock_guard lock(m_mutex);
            if (m_sender)
                (void)m_sender->send(value); // nobody left to take it: dropped
        }
        void close()
        {
            std::lock_guard lock(m_mutex);
            m_sender.reset();
        }

    private:
        std::mutex m_mutex;
        std::optional<rt::BroadcastSender<float>> m_sender;
    };

    // Closes the sink on every way out of the job.
    struct CloseOnExit {
        std::shared_ptr<ProgressSink> sink;
        ~CloseOnExit() { sink->close(); }
    };

    // Forwards each value in order, each send awaited before the next value
    // is taken. Ends once the job has closed the channel and every value is
    // out, or once it fell behind: the values it lost cannot be told apart
    // from the ones still kept, so it forwards no more rather than out of
    // order.
    asio::awaitable<void> forward_progress(rt::BroadcastReceiver<float> receiver, task::SharedTaskContext context)
    {
        for (;;) {
            auto received = co_await receiver.recv();
            if (received.index() != 0)
                co_return;
            auto update = std::make_shared<TranscribeMediaTaskUpdate const>(
                forms::TranscribeMediaTaskUpdate(forms::transcribe_media_update::Progress { std::get<0>(received) }));
            // A failed send loses this value only; the next one is tried.
            (void)co_await context->send_update(std::move(update));
        }
    }

    // Sets the abort flag once the task is cancelled. `job_done` ends the wait
    // when the job has ended first: a flag set later would reach nobody, and
    // the process serves further requests.
    asio::awaitable<void> on_cancel(
        rt::CancellationToken token, rt::CancellationToken job_done, std::shared_ptr<std::atomic<bool>> abort)
    {
        auto event = co_await rt::select(token, job_done);
        if (event.index() != 0 || !token.is_cancelled())
            co_return;
        ZV_INFO(log_target, "Transcribe media task cancelled, updating abort atomic");
        // Relaxed: the flag carries no other data.
        abort->store(true, std::memory_order_relaxed);
    }

    // Tells the blocking jobs of this process apart in a failure's text.
    std::atomic<std::uint64_t> next_job_id { 1 };

}

Result<std::size_t> DecoderAudioReader::read(std::span<float> buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (m_next == m_queued.size()) {
            ZV_TRY(bool more, refill());
            if (!more)
                break;
        }
        auto const n = std::min(buffer.size() - filled, m_queued.size() - m_next);
        std::copy_n(m_queued.begin() + static_cast<std::ptrdiff_t>(m_next), n,
            buffer.begin() + static_cast<std::ptrdiff_t>(filled));
        m_next += n;
        filled += n;
    }
    return filled;
}

Result<bool> DecoderAudioReader::refill()
{
    for (;;) {
        ZV_TRY(auto output, m_decoder->read());
        if (std::holds_alternative<decode::output::End>(output))
            return false;
        auto const* audio = std::get_if<decode::output::Audio>(&output);
        if (!audio || !audio->sample)
            continue; // video, which the transcription does not use
        auto const values = audio->sample->values();
        if (values.empty())
            continue; // no samples: not the end of the stream
        m_queued.assign(values.begin(), values.end());
        m_next = 0;
        return true;
    }
}

Result<store::Transcription> transcription_job(
    JobPaths paths, rt::BroadcastSender<float> progress, std::shared_ptr<std::atomic<bool> const> abort)
{
    auto sink = std::make_shared<ProgressSink>(std::move(progress));
    CloseOnExit closing { sink };

    // Only a regular file is handed to the decoder: a FIFO or a device at
    // the media's location would hold this thread, where no cancellation
    // reaches, for good.
    ZV_TRY_VOID(open_media_file(paths.media), "Failed to create decoder");
    decode::DecoderOptions options;
    options.path = paths.media;
    options.audio.channel_layout = sample::channel_layout::Mono {};
    options.audio.sample_rate = 16000;
    ZV_TRY(auto decoder, decode::create_decoder(std::move(options)), "Failed to create decoder");
    ZV_TRY(auto transcriber, transcribe::Transcriber::create(paths.whisper_model, paths.silero_vad_model),
        "Failed to create transcriber");

    auto on_progress = std::make_shared<transcribe::ProgressCallback const>([sink](float value) { sink->send(value); });
    auto should_abort
        = std::make_shared<transcribe::AbortCallback const>([abort] { return abort->load(std::memory_order_relaxed); });
    DecoderAudioReader reader(std::move(decoder));
    ZV_TRY(auto segments, transcriber.process(reader, std::move(on_progress), std::move(should_abort)),
        "Failed to process");

    store::Transcription transcription;
    transcription.segments.reserve(segments.size());
    for (auto& segment : segments) {
        store::TranscriptionSegment kept;
        for (auto& token : segment.tokens)
            kept.tokens.push_back(store::TranscriptionToken { std::move(token.text), token.start, token.end });
        transcription.segments.push_back(std::move(kept));
    }
    return transcription;
}

// A failed job ends the task with its own message ("Failed to process: ...")
// unless the task was cancelled by then: the token, not the cause, decides,
// since an abort shows as a failure of the run. A job that threw is reported
// by its number.
asio::awaitable<task::TaskBodyOutcome<TranscribeMediaTask::Result>> TranscribeMediaTask::run(
    Args const& args, task::SharedTaskContext context)
{
    auto executor = co_await asio::this_coro::executor;
    auto [progress_sender, progress_receiver] = rt::broadcast<float>(progress_capacity);
    rt::spawn(executor, "transcribe media progress", forward_progress(std::move(progress_receiver), context));

    auto abort = std::make_shared<std::atomic<bool>>(false);
    auto token = context->cancellation();
    rt::CancellationToken job_done;
    rt::spawn(executor, "transcribe media cancel", on_cancel(token, job_done, abort));

    JobPaths paths { args.media_path, args.whisper_model_path, args.silero_vad_model_path };
    auto const job_id = next_job_id.fetch_add(1, std::memory_order_relaxed);
    // `Result` is the kind's result type in here.
    std::optional<zevrat::Result<store::Transcription>> ended;
    std::string thrown;
    // The transcription blocks: on the blocking pool, with the flag that
    // aborts it.
    auto job = [paths = std::move(paths), sender = std::move(progress_sender),
                   abort = std::shared_ptr<std::atomic<bool> const>(abort)]() mutable {
        return transcription_job(std::move(paths), std::move(sender), std::move(abort));
    };
    try {
        ended.emplace(co_await rt::spawn_blocking(std::move(job)));
    } catch (std::exception const& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "unknown exception";
    }
    job_done.cancel();

    if (ended && ended->has_value()) {
        Result result(forms::TranscribeMediaTaskResult { std::move(*ended).value() });
        co_return result;
    }
    if (token.is_cancelled())
        co_return task::TaskError::cancelled();
    if (!ended) {
        ZV_ERROR(log_target, "Transcription job {} threw: {}", job_id, thrown);
        co_return task::TaskError::other("task " + std::to_string(job_id) + " panicked");
    }
    auto const message = ended->error().to_string();
    ZV_WARN(log_target, "Transcription job {} failed: {}", job_id, message);
    co_return task::TaskError::other(message);
}

}
