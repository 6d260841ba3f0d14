#pragma once

// The video half of the renderer. `VideoPipeline` paints one frame at a
// frame index: it loads the layers the layout shows, runs the layout,
// animation and painting steps on the surface, reads the picture back and
// reports where the layout placed every layer. `VideoRenderer` walks the
// frame index through the timeline and stamps each frame with its time.
//
// What carries from one frame to the next: the frame index, the context of
// the last successful frame (which transitions animate from), the source
// cache and the cursor-picture cache. A failed frame changes none of them, so
// the next request renders the same frame again from the same context. One
// frame request at a time; the owner uses the renderer exclusively.

#include "allocator.hpp"
#include "video/pipeline/context.hpp"
#include "video/pipeline/state.hpp"
#include "video/pipeline/surface/surface.hpp"

#include <zevrat/render/timeline.hpp>
#include <zevrat/sample/capture.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace zevrat::render {

struct RenderedVideo {
    sample::VideoSamplePtr frame;
    capture::VideoMetadata metadata;
};

// A surface dimension: output / scale in f32, truncated and saturated to the
// signed 32-bit range (NaN and negatives give 0).
std::uint32_t render_dimension(std::uint32_t output, float scale);

class VideoPipeline {
public:
    // Fails when no surface can be made for the render size.
    static Result<std::unique_ptr<VideoPipeline>> create(
        ProducerPoolPtr pool, std::uint32_t fps, Size output, float scale, float decode_scale);

    // The frame at `frame_index` / fps. On success the frame's context becomes
    // the previous one; on failure ("Failed to render video frame") it stays.
    asio::awaitable<Result<RenderedVideo>> render(Timeline const* timeline, std::uint32_t frame_index);
    // The frame at `t` seconds, on the grid or not; the same rules.
    asio::awaitable<Result<RenderedVideo>> render_at(Timeline const* timeline, double t);

    // The next frame is rendered as a first one: nothing is preserved, nothing
    // exits, nothing animates from the old frame.
    void forget_previous() { m_previous.reset(); }
    RenderContext const* previous() const { return m_previous ? &*m_previous : nullptr; }
    VideoRendererState& state() { return *m_state; }
    Size render_size() const { return m_render; }

    bool skip_transitions = false;
    // Off: the canvas paints on the calling thread alone.
    bool paint_in_bands = true;
    // On: each frame's input reaches half a frame after it for pictures.
    bool pictures_at_nearest_frame = false;

private:
    VideoPipeline(std::unique_ptr<VideoRendererState> state, std::unique_ptr<SurfaceManager> surface,
        ProducerPoolPtr pool, std::uint32_t fps, Size output, Size render, float scale)
        : m_state(std::move(state))
        , m_surface(std::move(surface))
        , m_pool(std::move(pool))
        , m_fps(fps)
        , m_output(output)
        , m_render(render)
        , m_scale(scale)
    {
    }

    std::optional<RenderContext> m_previous;
    std::unique_ptr<VideoRendererState> m_state;
    std::unique_ptr<SurfaceManager> m_surface;
    ProducerPoolPtr m_pool;
    std::uint32_t m_fps;
    Size m_output;
    Size m_render;
    float m_scale;
};

class VideoRenderer {
public:
    static Result<std::unique_ptr<VideoRenderer>> create(
        ProducerPoolPtr pool, std::uint32_t fps, Size output, float scale, float decode_scale);

    // The next frame stamped {frame index, fps}, or none once frame index /
    // fps reaches `duration`. Only a stamped frame moves the index on. The
    // first frame after a seek between two ticks shows the seek's time,
    // stamped {its microseconds, rounded down, 1000000}; the tick after it
    // comes next.
    asio::awaitable<Result<std::optional<RenderedVideo>>> render(Timeline const* timeline, double duration);

    // Positions the next frame at `seconds` (negative warns and counts as 0)
    // and forgets the previous frame.
    void seek(double seconds);

    // Moves the next frame on to the first tick at or after `seconds`
    // without painting the frames passed over (a pending seek's frame among
    // them), keeping the previous frame; a next frame at or after `seconds`
    // stays. Returns how many frames were passed over.
    std::uint32_t skip_to(double seconds);

    // The time of the frame `render` paints next.
    double next_time() const { return m_seek_time ? *m_seek_time : time(); }

    static constexpr std::int32_t seek_timescale = 1'000'000;

    std::uint32_t fps() const { return m_fps; }
    std::uint32_t frame_index() const { return m_frame_index; }
    double time() const { return static_cast<double>(m_frame_index) / static_cast<double>(m_fps); }
    VideoPipeline& pipeline() { return *m_pipeline; }

private:
    VideoRenderer(std::unique_ptr<VideoPipeline> pipeline, std::uint32_t fps)
        : m_pipeline(std::move(pipeline))
        , m_fps(fps)
    {
    }

    std::unique_ptr<VideoPipeline> m_pipeline;
    std::uint32_t m_fps;
    std::uint32_t m_frame_index = 0;
    std::optional<double> m_seek_time;
};

namespace transformers {

    // The load stage, the cursor load and the ten synchronous steps, in
    // order; the first error ends the run and no later step runs.
    asio::awaitable<Result<void>> run(FrameInput const* input, RenderContext* context, Canvas* canvas);

}

}
