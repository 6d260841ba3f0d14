/*
 * Produces the frames of a timeline one at a time. VideoRenderer picks the time and stamps the
 * result, VideoPipeline builds a fresh context for that time, and transformers::run fills the
 * context and paints it. The index, a pending seek and the previous context are advanced only
 * after the work that can fail, which is what makes a failed request repeatable.
 */
#include "video/renderer.hpp"

#include "video/pipeline/metadata.hpp"
#include "video/pipeline/transformers/load/keep_layers.hpp"
#include "video/pipeline/transformers/load/load_layers.hpp"
#include "video/pipeline/transformers/paint.hpp"
#include "video/pipeline/transformers/transformers.hpp"

#include <zevrat/base/log.hpp>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zevrat::render {

namespace {
    constexpr char const* video_log_target = "zevrat_render::video";
}

std::uint32_t render_dimension(std::uint32_t output, float scale)
{
    float const size = static_cast<float>(output) / scale;
    // A scale of 0 gives NaN for an output of 0, caught here, and infinity for a larger output,
    // caught by the next test.
    if (std::isnan(size) || size <= 0.0f)
        return 0;
    // This is the largest float below 2^31. Saturating from here on also keeps the cast below
    // within range, as converting a float too large for the integer type is undefined.
    if (size >= 2147483520.0f)
        return std::numeric_limits<std::int32_t>::max();
    // The fraction is dropped: 1081 at scale 2 is 540.5 and gives 540.
    return static_cast<std::uint32_t>(size);
}

namespace transformers {

    // The arguments are pointers that must stay valid across the suspensions; render_at keeps the
    // objects in its own coroutine frame while it awaits this.
    asio::awaitable<Result<void>> run(FrameInput const* input, RenderContext* context, Canvas* canvas)
    {
        ZV_CO_TRY_VOID(co_await load::load_layers(input, context));
        load::preserve_missing_layers(*input, *context);
        load::load_exiting_layers(*input, *context);
        ZV_CO_TRY_VOID(co_await load_cursor(input, context));

        ZV_CO_TRY_VOID(calculate_layout(*input, *context));
        apply_zoom(*input, *context);
        animate_layout(*input, *context);
        draw_cursor(*input, *context);
        animate_cursor(*input, *context);
        hide_on_cursor_overlap(*input, *context);
        animate_opacity(*input, *context);
        // The canvas is first touched here, so an error in loading or layout leaves it unpainted.
        // The surface is reused between frames, and the background has to cover the old picture
        // before the layers go on.
        draw_background(*input, *context, *canvas);
        ZV_CO_TRY_VOID(draw_layers(*input, *context, *canvas));
        ZV_CO_TRY_VOID(draw_cursor_image(*input, *context, *canvas));
        co_return Result<void> {};
    }

}

Result<std::unique_ptr<VideoPipeline>> VideoPipeline::create(
    ProducerPoolPtr pool, std::uint32_t fps, Size output, float scale, float decode_scale)
{
    // The surface has the scaled size while the state is given the full output: 1920x1080 at scale
    // 2 paints on 960x540.
    Size const render { render_dimension(output.width, scale), render_dimension(output.height, scale) };
    auto state = std::make_unique<VideoRendererState>(output.width, output.height, decode_scale);
    ZV_TRY(auto surface, SurfaceManager::create(static_cast<int>(render.width), static_cast<int>(render.height)));
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<VideoPipeline>(
        new VideoPipeline(std::move(state), std::move(surface), std::move(pool), fps, output, render, scale));
}

asio::awaitable<Result<RenderedVideo>> VideoPipeline::render(Timeline const* timeline, std::uint32_t frame_index)
{
    // Not a coroutine itself, it hands on the one from render_at. The rate must not be 0; index 45
    // at 30 fps is 1.5 seconds.
    return render_at(timeline, static_cast<double>(frame_index) / static_cast<double>(m_fps));
}

asio::awaitable<Result<RenderedVideo>> VideoPipeline::render_at(Timeline const* timeline, double t)
{
    // previous() points into m_previous, so that must not be replaced while this input is in use.
    // The last value is the picture reach: about 16.7 ms at 30 fps, or 0 when the option is off.
    FrameInput const input { *timeline, m_state.get(), static_cast<double>(m_fps), previous(), m_output, m_render,
        m_scale, skip_transitions, pictures_at_nearest_frame ? 0.5 / static_cast<double>(m_fps) : 0.0 };
    RenderContext context;
    context.time = t;
    auto& canvas = m_surface->canvas();
    // The painting and the read-back run in bands on this runtime's threads
    // for blocking work as well as this one, unless asked not to.
    canvas.set_bands(paint_in_bands ? Bands(co_await asio::this_coro::executor) : Bands());

    auto ran = co_await transformers::run(&input, &context, &canvas);
    if (!ran)
        co_return std::move(ran)
            .error()
            .context(fmt::format("Failed to run render transformations at time {}", format_time(t)))
            .context("Failed to render video frame");
    auto frame = m_surface->read_pixels(m_pool);
    if (!frame)
        co_return std::move(frame).error().context("Failed to render video frame");

    // The metadata is read from the context, so it has to be built before the context is moved
    // away. The move itself waits for the read-back, so later frames animate from one that was
    // really delivered.
    auto metadata = video_metadata(context, m_scale);
    m_previous = std::move(context);
    co_return RenderedVideo { std::move(frame).value(), std::move(metadata) };
}

Result<std::unique_ptr<VideoRenderer>> VideoRenderer::create(
    ProducerPoolPtr pool, std::uint32_t fps, Size output, float scale, float decode_scale)
{
    // A frame's time is its index divided by the rate: a rate of 0 would give
    // no time at all.
    if (fps == 0)
        return Error("Frame rate must be above 0");
    ZV_TRY(auto pipeline, VideoPipeline::create(std::move(pool), fps, output, scale, decode_scale));
    return std::unique_ptr<VideoRenderer>(new VideoRenderer(std::move(pipeline), fps));
}

asio::awaitable<Result<std::optional<RenderedVideo>>> VideoRenderer::render(Timeline const* timeline, double duration)
{
    if (m_seek_time) {
        // The frame of a seek between two ticks: the timeline at the seek's
        // own time, stamped in microseconds at or before it.
        double const t = *m_seek_time;
        // The seek stays pending here, so a later call with a longer duration can still render it.
        if (t >= duration)
            co_return std::optional<RenderedVideo> {};
        auto rendered = co_await m_pipeline->render_at(timeline, t);
        if (!rendered)
            co_return std::move(rendered).error();
        auto const stamp = static_cast<std::int64_t>(std::floor(t * seek_timescale));
        rendered->frame = sample::video::with_time(std::move(rendered->frame), time::Time { stamp, seek_timescale });
        // Cleared only once the frame exists. After a seek to 0.25 at 10 fps the index is 2: this
        // frame is stamped 250000, the index becomes 3, and the next frame is at 0.3.
        m_seek_time.reset();
        ++m_frame_index;
        co_return std::optional<RenderedVideo> { std::move(rendered).value() };
    }
    // The end is exclusive: at 30 fps and a duration of 1, indices 0 to 29 are rendered and index
    // 30 gives none.
    if (time() >= duration)
        co_return std::optional<RenderedVideo> {};
    auto rendered = co_await m_pipeline->render(timeline, m_frame_index);
    if (!rendered)
        co_return std::move(rendered).error();
    // The stamp's timescale is signed 32-bit: a larger rate cannot stamp a
    // frame, which is then dropped.
    if (m_fps > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        co_return Error("out of range integral type conversion attempted");
    rendered->frame = sample::video::with_time(std::move(rendered->frame),
        time::Time { static_cast<std::int64_t>(m_frame_index), static_cast<std::int32_t>(m_fps) });
    ++m_frame_index;
    co_return std::optional<RenderedVideo> { std::move(rendered).value() };
}

void VideoRenderer::seek(double seconds)
{
    if (seconds < 0) {
        ZV_WARN(video_log_target, "Time must be >= 0 for rendering, but received {}", format_time(seconds));
        seconds = 0;
    }
    m_seek_time.reset();
    // Rounds down to the tick at or before the requested time. A NaN time passes the negative
    // check above and is caught below as index 0.
    double const index = std::trunc(static_cast<double>(m_fps) * seconds);
    if (std::isnan(index))
        m_frame_index = 0;
    else if (index >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        m_frame_index = std::numeric_limits<std::uint32_t>::max();
    else {
        m_frame_index = static_cast<std::uint32_t>(index);
        // Between two ticks the first frame shows the seek's own time, and
        // the next tick follows it.
        if (index / static_cast<double>(m_fps) < seconds)
            m_seek_time = seconds;
    }
    m_pipeline->forget_previous();
}

std::uint32_t VideoRenderer::skip_to(double seconds)
{
    // Written as a negation so that a NaN time also changes nothing.
    if (!(seconds > next_time()))
        return 0;
    // The small subtraction absorbs rounding in the product: 3.0000000000000004 gives tick 3 where
    // a bare ceil would give 4 and lose a frame.
    double const tick = std::ceil(static_cast<double>(m_fps) * seconds - 1e-9);
    // A tick beyond the index range is ignored and leaves the position as it was.
    if (tick >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return 0;
    auto const index = static_cast<std::uint32_t>(tick);
    // A pending seek's own frame stands in the place of the tick before it,
    // and is passed over with it.
    m_seek_time.reset();
    // The subtraction is unsigned, so the comparison keeps it from wrapping when the tick is not
    // ahead. With a seek to 0.25 pending at 10 fps, skipping to 0.3 moves the index from 2 to 3
    // and returns 1.
    std::uint32_t const passed = index > m_frame_index ? index - m_frame_index : 0;
    m_frame_index = std::max(m_frame_index, index);
    return passed;
}

}
