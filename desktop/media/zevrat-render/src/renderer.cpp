/*
 * Puts the video and audio halves behind one object: the configured mode decides at creation which
 * halves exist, and later calls check for a missing half. A timeline must be set before rendering;
 * its duration is measured once at that point and given to each half as the end. The combined
 * render asks the half that is behind in time and turns to the other only when that one has ended,
 * so units come out interleaved by time. An empty result means the end, which is kept apart from
 * an error.
 */
#include <zevrat/render/renderer.hpp>

#include "audio/renderer.hpp"
#include "video/renderer.hpp"

namespace zevrat::render {

namespace {
    // Keeps three outcomes apart while changing the sample type: an error, the end of the stream
    // (an empty optional) and a sample.
    template<typename Sample> Result<std::optional<RenderedUnit>> as_unit(Result<std::optional<Sample>> rendered)
    {
        if (!rendered)
            return std::move(rendered).error();
        if (!*rendered)
            return std::optional<RenderedUnit> {};
        return std::optional<RenderedUnit> { std::move(**rendered) };
    }

    enum class Stream : std::uint8_t { Video, Audio };

    // The coroutine holds a plain pointer, so the renderer must outlive the awaited call.
    asio::awaitable<Result<std::optional<RenderedUnit>>> render_unit(Renderer* renderer, Stream stream)
    {
        if (stream == Stream::Video)
            co_return as_unit(co_await renderer->render_video_frame());
        co_return as_unit(co_await renderer->render_audio());
    }
}

Result<std::unique_ptr<Renderer>> Renderer::create(RendererConfig config)
{
    std::unique_ptr<Renderer> renderer(new Renderer);
    renderer->m_sample_rate = config.sample_rate;
    if (config.mode != RendererMode::AudioOnly) {
        ZV_TRY(renderer->m_video,
            VideoRenderer::create(
                config.pool, config.fps, { config.width, config.height }, config.scale, config.decode_scale));
        renderer->m_video->pipeline().paint_in_bands = config.paint_in_bands;
        renderer->m_video->pipeline().pictures_at_nearest_frame = config.pictures_at_nearest_frame;
    }
    if (config.mode != RendererMode::VideoOnly) {
        // `config.pool` is copied because both halves may use it, while the model paths are moved
        // since nothing reads them afterwards. An error from either half fails the whole creation.
        ZV_TRY(auto audio,
            audio::AudioRenderer::create(
                { std::move(config.deep_filter_model_path), std::move(config.recurrent_model_path), config.pool,
                    config.sample_rate, config.channel_layout, config.auto_prefers_speed }));
        renderer->m_audio = std::make_unique<audio::AudioRenderer>(std::move(audio));
    }
    return renderer;
}

Renderer::~Renderer() = default;

void Renderer::set_timeline(Timeline timeline)
{
    // Measured before the next line moves `timeline` away. The halves keep their positions, so
    // rendering under a new timeline goes on from the same time until `seek` is called.
    m_duration = render::duration(timeline);
    m_timeline = std::move(timeline);
}

void Renderer::seek(double seconds)
{
    if (m_video)
        m_video->seek(seconds);
    if (m_audio)
        m_audio->seek(seconds);
}

void Renderer::set_skip_transitions(bool skip)
{
    if (m_video)
        m_video->pipeline().skip_transitions = skip;
}

std::uint32_t Renderer::skip_video_to(double seconds)
{
    return m_video ? m_video->skip_to(seconds) : 0;
}

std::optional<double> Renderer::next_video_time() const
{
    return m_video ? std::optional { m_video->next_time() } : std::nullopt;
}

std::optional<std::uint32_t> Renderer::frame_index() const
{
    return m_video ? std::optional { m_video->frame_index() } : std::nullopt;
}

std::optional<std::uint64_t> Renderer::sample_index() const
{
    return m_audio ? std::optional { m_audio->position() } : std::nullopt;
}

asio::awaitable<Result<std::optional<VideoFrame>>> Renderer::render_video()
{
    if (!m_video)
        co_return Error("Video renderer is not enabled");
    if (!m_timeline)
        co_return Error("Unable to render video without a timeline");
    // The video half works on the stored timeline through a pointer, so the timeline must not be
    // replaced while this call is suspended.
    auto rendered = co_await m_video->render(&*m_timeline, m_duration);
    if (!rendered)
        co_return std::move(rendered).error();
    if (!*rendered)
        co_return std::optional<VideoFrame> {};
    auto& video = **rendered;
    co_return std::optional<VideoFrame> { VideoFrame { std::move(video.frame), std::move(video.metadata) } };
}

asio::awaitable<Result<std::optional<sample::VideoSamplePtr>>> Renderer::render_video_frame()
{
    auto rendered = co_await render_video();
    if (!rendered)
        co_return std::move(rendered).error();
    if (!*rendered)
        co_return std::optional<sample::VideoSamplePtr> {};
    co_return std::optional<sample::VideoSamplePtr> { std::move((*rendered)->frame) };
}

asio::awaitable<Result<std::optional<sample::AudioSamplePtr>>> Renderer::render_audio()
{
    if (!m_audio)
        co_return Error("Audio renderer is not enabled");
    if (!m_timeline)
        co_return Error("Unable to render audio without a timeline");
    // Audio is mixed without suspending: the thread that runs the coroutine is busy until the
    // block is done.
    auto rendered = m_audio->render(*m_timeline, m_duration);
    if (!rendered)
        co_return std::move(rendered).error();
    if (!*rendered)
        co_return std::optional<sample::AudioSamplePtr> {};
    co_return std::optional<sample::AudioSamplePtr> { std::move(**rendered) };
}

asio::awaitable<Result<std::optional<RenderedUnit>>> Renderer::render()
{
    if (!m_video && !m_audio)
        co_return Error("At least one renderer (video or audio) must be enabled");

    if (!m_audio)
        co_return co_await render_unit(this, Stream::Video);
    if (!m_video)
        co_return co_await render_unit(this, Stream::Audio);

    // The audio position counts samples, so it is turned into seconds to compare with the video
    // time. At 48000 Hz, position 1024 is about 0.021 s: a video time of 0.033 s lets audio go
    // first, while at position 2048 (0.043 s) video does. A tie goes to video.
    double const audio_time = static_cast<double>(m_audio->position()) / static_cast<double>(m_sample_rate);
    auto const first_stream = m_video->time() <= audio_time ? Stream::Video : Stream::Audio;
    auto first = co_await render_unit(this, first_stream);
    // An error is returned at once, not hidden by output of the other stream. Only an ended stream
    // falls through, so the longer one can still finish.
    if (!first || *first)
        co_return first;
    co_return co_await render_unit(this, first_stream == Stream::Video ? Stream::Audio : Stream::Video);
}

}
