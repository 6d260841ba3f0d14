#include "service/services/playback/render.hpp"

#include "service/error_report.hpp"
#include "service/worker_thread.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/thread_priority.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace zevrat::service::services::playback {

namespace {

    constexpr char const* target = render_log_target;
    // While a seek's first frame is looked for, frames this far from the
    // request time are skipped.
    constexpr double urgent_window = 0.1;
    // A renderer behind the clock paints one frame in this many until, over
    // `keep_up_seconds` of frames, it has painted each within
    // `keep_up_share` of a frame's time: fast enough to paint every frame
    // with time to spare.
    constexpr std::uint32_t behind_stride = 2;
    constexpr double keep_up_seconds = 1.0;
    constexpr double keep_up_share = 0.5;
    constexpr auto passed_over_told_every = std::chrono::seconds(1);

    using zevrat::playback::channel::Sender;

    class CompositingRenderer final : public WorkerRenderer {
    public:
        explicit CompositingRenderer(std::unique_ptr<::zevrat::render::Renderer> renderer)
            : m_renderer(std::move(renderer))
        {
        }
        void set_timeline(::zevrat::render::Timeline timeline) override
        {
            m_renderer->set_timeline(std::move(timeline));
        }
        void seek(double seconds) override { m_renderer->seek(seconds); }
        asio::awaitable<Result<std::optional<::zevrat::render::VideoFrame>>> render_video() override
        {
            return m_renderer->render_video();
        }
        asio::awaitable<Result<std::optional<sample::AudioSamplePtr>>> render_audio() override
        {
            return m_renderer->render_audio();
        }
        void set_skip_transitions(bool skip) override
        {
            if (m_renderer->frame_index())
                m_renderer->set_skip_transitions(skip);
        }
        std::optional<double> next_video_time() const override { return m_renderer->next_video_time(); }
        std::uint32_t skip_video_to(double seconds) override { return m_renderer->skip_video_to(seconds); }

    private:
        std::unique_ptr<::zevrat::render::Renderer> m_renderer;
    };

    enum class Side {
        Video,
        Audio,
    };

    // Whether the loop goes on after a request.
    enum class Next {
        Continue,
        Stop,
    };

    // One worker's state, private to its thread.
    struct Worker {
        Side side;
        ::zevrat::render::RendererConfig config;
        WorkerRendererFactory factory;
        rt::Receiver<RendererRequest> requests;
        std::unique_ptr<WorkerRenderer> renderer;
        std::optional<Sender<VideoSourceMessage>> video_samples;
        std::optional<Sender<VideoSourceMessage>> urgent;
        std::optional<Sender<AudioSourceMessage>> audio_samples;
        std::uint32_t last_request_id = 0;
        double request_time = 0;
        bool urgent_flag = false;
        // A fill pass comes back to its request queue after this long.
        rt::Duration fill_budget {};
        // Where a failed render's text goes, besides the log.
        std::optional<services::WorkerFailures> failures;
        // Video: one frame painted in `stride`; while it paints fewer, since
        // which frame time it has been timed, and how many frames it painted
        // since then in how long; the frames passed over in all and when
        // last told.
        std::uint32_t stride = 1;
        std::optional<double> timed_since;
        std::uint32_t timed_frames = 0;
        rt::Duration timed_painting {};
        std::uint64_t passed_over = 0;
        std::uint64_t passed_over_told = 0;
        std::optional<rt::TimePoint> passed_over_told_at;

        bool video() const { return side == Side::Video; }
    };

    Next source_closed(Worker const& w)
    {
        if (w.video())
            ZV_INFO(target, "Video source channel closed, terminating renderer");
        else
            ZV_INFO(target, "Audio source channel closed, terminating renderer");
        return Next::Stop;
    }

    asio::awaitable<Result<Next>> fill_audio(Worker& w)
    {
        if (!w.audio_samples) {
            ZV_WARN(target, "No audio source registered, ignoring render request");
            co_return Next::Continue;
        }
        auto start = co_await rt::now();
        auto& samples = *w.audio_samples;
        for (;;) {
            if (!samples.has_room())
                co_return Next::Continue;
            if (co_await rt::now() - start > w.fill_budget)
                co_return Next::Continue;
            ZV_CO_TRY(auto rendered, co_await w.renderer->render_audio());
            if (!rendered) {
                auto sent = co_await samples.send(AudioSourceMessage::end(w.last_request_id));
                co_return sent ? Next::Continue : source_closed(w);
            }
            // A seek starts the sound at the whole sample at or before the
            // time asked for: a chunk that starts less than half a sample
            // before the request time starts at it.
            double t = time::to_seconds((*rendered)->time());
            double const half_sample = (*rendered)->sample_rate() > 0 ? 0.5 / (*rendered)->sample_rate() : 0.0;
            if (w.request_time > t + half_sample) {
                ZV_DEBUG(target, "Skipping audio sample with time {}", t);
                continue;
            }
            auto sent = co_await samples.send(AudioSourceMessage::sample(w.last_request_id, std::move(*rendered)));
            if (!sent)
                co_return source_closed(w);
        }
    }

    // A renderer that paints one frame in `stride` has painted the frame of
    // time `t` in `painting`: once it has painted a second of frames each
    // within half a frame's time on average, it keeps up, and every frame is
    // painted again; slower, it is timed afresh. How full the session keeps
    // its channel says nothing of that: it asks for more only once it holds
    // half a channel, so a renderer that paints fewer frames stays about
    // there however fast it paints.
    void keep_up(Worker& w, double t, rt::Duration painting)
    {
        if (w.stride == 1)
            return;
        if (!w.timed_since) {
            w.timed_since = t;
            w.timed_frames = 0;
            w.timed_painting = {};
        }
        ++w.timed_frames;
        w.timed_painting += painting;
        if (t - *w.timed_since < keep_up_seconds)
            return;
        double const each = std::chrono::duration<double>(w.timed_painting).count() / w.timed_frames;
        w.timed_since.reset();
        if (each > keep_up_share / w.config.fps)
            return;
        w.stride = 1;
        ZV_INFO(target, "Video renderer keeps up again, rendering every frame");
    }

    // A renderer whose next frame would be shown after the request time (the
    // clock's time ahead by the picture's lead) has fallen behind: the frames
    // whose instant has gone are passed over unpainted, and from then on it
    // paints one frame in `behind_stride`. How many were passed over is told
    // by `tell_passed_over`.
    void pass_over_late(Worker& w)
    {
        auto const next = w.renderer->next_video_time();
        if (!next || w.request_time < *next + 1.0 / w.config.fps)
            return;
        w.passed_over += w.renderer->skip_video_to(w.request_time);
        w.timed_since.reset();
        if (w.stride != behind_stride) {
            w.stride = behind_stride;
            ZV_INFO(target, "Video renderer is behind the clock at {} s, rendering one frame in {}",
                zevrat::playback::shortest_seconds_text(*next), behind_stride);
        }
    }

    // The frames passed over since last told, at most once a second.
    void tell_passed_over(Worker& w, rt::TimePoint now)
    {
        if (w.passed_over == w.passed_over_told
            || (w.passed_over_told_at && now - *w.passed_over_told_at < passed_over_told_every))
            return;
        ZV_INFO(target, "Passed over {} frames the renderer could not draw in time ({} in all)",
            w.passed_over - w.passed_over_told, w.passed_over);
        w.passed_over_told = w.passed_over;
        w.passed_over_told_at = now;
    }

    asio::awaitable<Result<Next>> fill_video(Worker& w)
    {
        if (!w.video_samples) {
            ZV_WARN(target, "No video source registered, ignoring render request");
            co_return Next::Continue;
        }
        auto start = co_await rt::now();
        tell_passed_over(w, start);
        auto& samples = *w.video_samples;
        for (;;) {
            if (!samples.has_room())
                co_return Next::Continue;
            if (co_await rt::now() - start > w.fill_budget)
                co_return Next::Continue;
            if (!w.urgent_flag)
                pass_over_late(w);
            auto const painting = co_await rt::now();
            ZV_CO_TRY(auto rendered, co_await w.renderer->render_video());
            auto const painted = co_await rt::now() - painting;
            if (!rendered) {
                auto sent = co_await samples.send(VideoSourceMessage::end(w.last_request_id));
                co_return sent ? Next::Continue : source_closed(w);
            }
            double t = time::to_seconds(rendered->frame->time());
            if (w.urgent_flag) {
                if (std::fabs(t - w.request_time) > urgent_window) {
                    ZV_DEBUG(target, "Skipping urgent video sample with time {}", t);
                    continue;
                }
            } else if (w.request_time >= t + 1.0 / w.config.fps) {
                // Replaced by the next tick at the time asked for: the frame on
                // the screen at that time is the latest one at or before it.
                ZV_DEBUG(target, "Skipping video sample with time {}", t);
                continue;
            }
            zevrat::playback::Attachment attachment = std::make_shared<std::any const>(std::move(rendered->metadata));
            if (w.urgent_flag && w.urgent) {
                auto offered
                    = w.urgent->try_send(VideoSourceMessage::sample(w.last_request_id, rendered->frame, attachment));
                if (!offered)
                    ZV_WARN(target, "Error while sending urgent video sample, ignoring");
                w.urgent_flag = false;
            }
            auto sent = co_await samples.send(
                VideoSourceMessage::sample(w.last_request_id, std::move(rendered->frame), std::move(attachment)));
            if (!sent)
                co_return source_closed(w);
            keep_up(w, t, painted);
            if (w.stride > 1) {
                auto const next = w.renderer->next_video_time();
                if (next)
                    w.passed_over += w.renderer->skip_video_to(*next + (w.stride - 1.0) / w.config.fps);
            }
        }
    }

    asio::awaitable<Result<Next>> fill(Worker& w)
    {
        if (w.video())
            co_return co_await fill_video(w);
        co_return co_await fill_audio(w);
    }

    // A render that fails (a media's file gone from under the timeline, a
    // shared memory that cannot hold its buffer) ends the request it served,
    // as the timeline's end does, and the worker waits for the next request:
    // the file or the room may be there again by then.
    asio::awaitable<Result<Next>> fill_or_end(Worker& w)
    {
        auto filled = co_await fill(w);
        if (filled)
            co_return filled;
        auto report = filled.error().detailed();
        ZV_ERROR(target, "{} renderer error: {}", w.video() ? "Video" : "Audio", report);
        if (w.failures)
            (void)w.failures->send(std::move(report));
        if (w.video() && w.video_samples) {
            auto sent = co_await w.video_samples->send(VideoSourceMessage::end(w.last_request_id));
            co_return sent ? Next::Continue : source_closed(w);
        }
        if (!w.video() && w.audio_samples) {
            auto sent = co_await w.audio_samples->send(AudioSourceMessage::end(w.last_request_id));
            co_return sent ? Next::Continue : source_closed(w);
        }
        co_return Next::Continue;
    }

    asio::awaitable<Result<Next>> handle(Worker& w, RendererRequest request)
    {
        auto& value = request.value;
        if (auto* set = std::get_if<RendererRequest::SetTimeline>(&value)) {
            w.renderer->set_timeline(std::move(set->timeline));
            co_return Next::Continue;
        }
        if (auto* reg = std::get_if<RendererRequest::RegisterVideo>(&value)) {
            if (!w.video())
                ZV_WARN(target, "Video source registration request received in audio renderer, ignoring");
            else if (w.video_samples)
                ZV_WARN(target, "Video source already registered, ignoring new registration");
            else {
                w.video_samples = std::move(reg->samples);
                w.urgent = std::move(reg->urgent);
            }
            co_return Next::Continue;
        }
        if (auto* reg = std::get_if<RendererRequest::RegisterAudio>(&value)) {
            if (w.video())
                ZV_WARN(target, "Audio source registration request received in video renderer, ignoring");
            else if (w.audio_samples)
                ZV_WARN(target, "Audio source already registered, ignoring new registration");
            else
                w.audio_samples = std::move(reg->samples);
            co_return Next::Continue;
        }
        if (auto* parameter = std::get_if<RendererRequest::SetParameter>(&value)) {
            if (w.video() && parameter->key == "skip_transitions")
                w.renderer->set_skip_transitions(parameter->value == "true");
            co_return Next::Continue;
        }
        if (auto* samples = std::get_if<RendererRequest::RequestSamples>(&value)) {
            if (samples->request_id == w.last_request_id)
                co_return Next::Continue;
            w.renderer->seek(samples->time);
            w.last_request_id = samples->request_id;
            w.request_time = samples->time;
            // Frames from elsewhere in the timeline are timed afresh.
            w.timed_since.reset();
            if (w.video())
                w.urgent_flag = true;
            co_return co_await fill_or_end(w);
        }
        if (auto* more = std::get_if<RendererRequest::RequestMore>(&value)) {
            w.request_time = more->time;
            w.urgent_flag = false;
            co_return co_await fill_or_end(w);
        }
        if (w.video())
            ZV_DEBUG(target, "Video renderer termination request received, terminating renderer");
        else
            ZV_DEBUG(target, "Renderer termination request received, terminating renderer");
        co_return Next::Stop;
    }

    asio::awaitable<Result<void>> run_worker(Worker& w)
    {
        ZV_CO_TRY(w.renderer, w.factory(w.config));
        for (;;) {
            auto request = co_await w.requests.recv();
            if (!request) {
                if (w.video())
                    ZV_DEBUG(target, "Video renderer request channel closed, terminating renderer");
                else
                    ZV_DEBUG(target, "Audio renderer request channel closed, terminating renderer");
                co_return Result<void> {};
            }
            ZV_CO_TRY(auto next, co_await handle(w, std::move(*request)));
            if (next == Next::Stop)
                co_return Result<void> {};
        }
    }

    // The thread body: a raised priority (best effort), a runtime of its own,
    // the loop; a failed loop ends this thread alone.
    void worker_thread(std::shared_ptr<Worker> worker)
    {
        (void)platform::raise_current_thread_priority();
        char const* what = worker->video() ? "Video" : "Audio";
        auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread });
        if (!runtime) {
            log::logger::report_panic(
                fmt::format("Failed to create runtime for {} renderer", worker->video() ? "video" : "audio"), __FILE__,
                __LINE__);
            return;
        }
        auto ended = (*runtime)->block_on(run_worker(*worker));
        // Everything the loop held goes before the thread ends: the session's
        // senders, the renderer and its timeline, then the request queue.
        worker->video_samples.reset();
        worker->urgent.reset();
        worker->audio_samples.reset();
        worker->renderer.reset();
        worker->requests.close();
        if (ended)
            return;
        ZV_ERROR(target, "{} renderer error: {}", what, ended.error().detailed());
        log::logger::report_panic(
            fmt::format("{} renderer error: {}", what, ended.error().message()), __FILE__, __LINE__);
    }

    Error worker_gone(bool audio)
    {
        return Error("channel closed").context(fmt::format("The {} renderer has ended", audio ? "audio" : "video"));
    }

    asio::awaitable<void> terminate_workers(rt::Sender<RendererRequest> audio, rt::Sender<RendererRequest> video)
    {
        RendererRequest stop_audio { RendererRequest::Terminate {} };
        (void)co_await audio.send(std::move(stop_audio));
        RendererRequest stop_video { RendererRequest::Terminate {} };
        (void)co_await video.send(std::move(stop_video));
    }

}

std::string error_report(Error const& error)
{
    return error.detailed();
}

WorkerRendererFactory compositing_renderer()
{
    return [](::zevrat::render::RendererConfig const& config) -> Result<std::unique_ptr<WorkerRenderer>> {
        ZV_TRY(auto renderer, ::zevrat::render::Renderer::create(config));
        return std::unique_ptr<WorkerRenderer>(std::make_unique<CompositingRenderer>(std::move(renderer)));
    };
}

Result<std::shared_ptr<RendererWorkers>> RendererWorkers::spawn(rt::Executor executor,
    ::zevrat::render::RendererConfig video, ::zevrat::render::RendererConfig audio, WorkerRendererFactory factory,
    rt::Duration fill_budget, std::optional<services::WorkerFailures> failures)
{
    auto video_queue = rt::bounded<RendererRequest>(renderer_request_capacity);
    auto audio_queue = rt::bounded<RendererRequest>(renderer_request_capacity);
    auto video_worker
        = std::make_shared<Worker>(Worker { Side::Video, std::move(video), factory, std::move(video_queue.second) });
    auto audio_worker
        = std::make_shared<Worker>(Worker { Side::Audio, std::move(audio), factory, std::move(audio_queue.second) });
    video_worker->fill_budget = fill_budget;
    audio_worker->fill_budget = fill_budget;
    video_worker->failures = failures;
    audio_worker->failures = std::move(failures);
    // The thread owns its worker; a thread that never starts drops it here,
    // and its queue with it.
    ZV_TRY(auto video_thread, start_worker("video_renderer", [video_worker] { worker_thread(video_worker); }));
    video_worker.reset();
    auto audio_thread = start_worker("audio_renderer", [audio_worker] { worker_thread(audio_worker); });
    audio_worker.reset();
    if (!audio_thread) {
        // The video worker ends on its closed queue.
        video_thread.detach();
        return std::move(audio_thread).error();
    }
    return std::make_shared<RendererWorkers>(std::move(executor), std::move(*audio_thread), std::move(video_thread),
        std::move(audio_queue.first), std::move(video_queue.first));
}

RendererWorkers::RendererWorkers(rt::Executor executor, std::thread audio_thread, std::thread video_thread,
    rt::Sender<RendererRequest> audio, rt::Sender<RendererRequest> video)
    : m_executor(std::move(executor))
    , m_audio_thread(std::move(audio_thread))
    , m_video_thread(std::move(video_thread))
    , m_audio(std::move(audio))
    , m_video(std::move(video))
{
}

RendererWorkers::~RendererWorkers()
{
    rt::spawn(m_executor, "renderer-workers-terminate", terminate_workers(m_audio, m_video));
    m_audio = {};
    m_video = {};
    if (m_audio_thread.joinable())
        m_audio_thread.detach();
    if (m_video_thread.joinable())
        m_video_thread.detach();
}

asio::awaitable<Result<void>> RendererWorkers::send(bool audio, RendererRequest request)
{
    auto sender = audio ? m_audio : m_video;
    auto sent = co_await sender.send(std::move(request));
    if (!sent)
        co_return worker_gone(audio);
    co_return Result<void> {};
}

asio::awaitable<Result<void>> RendererWorkers::set_timeline(::zevrat::render::Timeline timeline)
{
    RendererRequest to_audio { RendererRequest::SetTimeline { timeline } };
    ZV_CO_TRY_VOID(co_await send(true, std::move(to_audio)));
    RendererRequest to_video { RendererRequest::SetTimeline { std::move(timeline) } };
    co_return co_await send(false, std::move(to_video));
}

asio::awaitable<Result<void>> RendererWorkers::set_parameter(std::string key, std::string value)
{
    RendererRequest to_audio { RendererRequest::SetParameter { key, value } };
    ZV_CO_TRY_VOID(co_await send(true, std::move(to_audio)));
    RendererRequest to_video { RendererRequest::SetParameter { std::move(key), std::move(value) } };
    co_return co_await send(false, std::move(to_video));
}

asio::awaitable<Result<void>> RendererWorkers::request_samples(bool audio, double time, std::uint32_t request_id)
{
    RendererRequest request { RendererRequest::RequestSamples { time, request_id } };
    co_return co_await send(audio, std::move(request));
}

asio::awaitable<Result<void>> RendererWorkers::request_more(bool audio, double time)
{
    RendererRequest request { RendererRequest::RequestMore { time } };
    co_return co_await send(audio, std::move(request));
}

asio::awaitable<Result<void>> RendererWorkers::register_video(
    Sender<VideoSourceMessage> samples, Sender<VideoSourceMessage> urgent)
{
    RendererRequest request { RendererRequest::RegisterVideo { std::move(samples), std::move(urgent) } };
    co_return co_await send(false, std::move(request));
}

asio::awaitable<Result<void>> RendererWorkers::register_audio(Sender<AudioSourceMessage> samples)
{
    RendererRequest request { RendererRequest::RegisterAudio { std::move(samples) } };
    co_return co_await send(true, std::move(request));
}

}
