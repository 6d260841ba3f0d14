#pragma once

// The one object through which the rest of the system renders a timeline:
// composited video frames with the geometry of their layers, mixed mono
// audio blocks, or whichever of the two is behind. Each caller (the playback
// loops, the export's renderer thread) makes its own `Renderer`, gives it a
// timeline, positions it with `seek` and asks for units one at a time.
//
// A renderer is used by one task at a time. Its coroutines must be awaited
// before the renderer is touched again; a frame request dropped while it
// waits releases what it holds and changes no position.
//
//   auto renderer = Renderer::create(config);       // once
//   renderer->set_timeline(timeline);               // again on every edit
//   renderer->seek(12.5);                           // when the play position jumps
//   co_await renderer->render_video();              // or render_audio / render

#include <zevrat/render/timeline.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/sample/capture.hpp>
#include <zevrat/sample/samples.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

namespace zevrat::render {

class VideoRenderer;
namespace audio {
    class AudioRenderer;
}

enum class RendererMode : std::uint8_t { AudioOnly, VideoOnly, VideoAndAudio };

struct RendererConfig {
    // The noise filter's model files. Without either, clips play and export
    // unfiltered whatever their noise-cancelling strength: the caller found
    // no models and says so. With only one, the other is looked for in the
    // library's source folder (a development layout).
    std::optional<std::filesystem::path> deep_filter_model_path;
    std::optional<std::filesystem::path> recurrent_model_path;
    // Where frames and audio blocks are allocated; none: owned memory.
    std::shared_ptr<shared_pool::ProducerPool const> pool;
    std::uint32_t fps = 30;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t sample_rate = 48000;
    // The surface is the output size divided by `scale`; the metadata still
    // reports output pixels.
    float scale = 1.0f;
    // Video files decode at their size divided by this.
    float decode_scale = 1.0f;
    // Only mono is rendered.
    sample::AudioSampleChannelLayout channel_layout { sample::channel_layout::Mono {} };
    bool auto_prefers_speed = false;
    RendererMode mode = RendererMode::VideoAndAudio;
    // Whether a frame is painted in bands on the runtime's threads for
    // blocking work as well as the renderer's own. Worth it where a frame is
    // due at its time (playback); not beside an encoder that keeps every core
    // busy (an export), where a band handed to another thread mostly waits
    // for one and holds up the whole frame. The pixels are the same.
    bool paint_in_bands = true;
    // Whether a video's picture goes to the frame nearest its own time: a
    // frame shows the pictures due up to half a frame after it. Off, a
    // picture between two frames waits for the later one, so on a moving
    // picture most come up to a frame late; on, none is more than half a
    // frame early or late (the export, whose every frame is kept).
    bool pictures_at_nearest_frame = false;
};

struct VideoFrame {
    // BGRA, stamped {frame index, fps}; a seek's first frame between two
    // ticks is stamped with the seek's time in microseconds.
    sample::VideoSamplePtr frame;
    capture::VideoMetadata metadata;
};

using RenderedUnit = std::variant<sample::VideoSamplePtr, sample::AudioSamplePtr>;

class Renderer {
public:
    // Makes the renderers `mode` asks for; fails with the first one that
    // cannot be made ("AudioRenderer only supports mono audio at the moment",
    // a surface that cannot be had).
    static Result<std::unique_ptr<Renderer>> create(RendererConfig config);
    ~Renderer();
    Renderer(Renderer const&) = delete;
    Renderer& operator=(Renderer const&) = delete;

    // Replaces the timeline; the duration becomes its last video or audio
    // segment end. Positions and the previous frame stay, so transitions go
    // on across an edit.
    void set_timeline(Timeline timeline);
    double duration() const { return m_duration; }

    // Positions each present stream at `seconds` (a negative time warns, video
    // first, and counts as 0). The next video frame is rendered as a first
    // frame. Never fails.
    void seek(double seconds);

    // The next video frame and its layers' geometry; none once the frame's
    // time reaches the duration. "Video renderer is not enabled", "Unable to
    // render video without a timeline", or the frame's error (the position
    // stays, so the next call renders the same frame again).
    asio::awaitable<Result<std::optional<VideoFrame>>> render_video();
    asio::awaitable<Result<std::optional<sample::VideoSamplePtr>>> render_video_frame();
    // The next audio block; none once the audio has ended. "Audio renderer is
    // not enabled", "Unable to render audio without a timeline".
    asio::awaitable<Result<std::optional<sample::AudioSamplePtr>>> render_audio();
    // Whichever stream is behind (video on a tie); when it has ended, the
    // other. None only when both have ended. An error of the stream tried
    // first is returned without trying the other.
    asio::awaitable<Result<std::optional<RenderedUnit>>> render();

    // For a player that cannot draw every frame in time: the next video
    // frame moves on to the first tick at or after `seconds`, the frames
    // passed over never painted, the previous frame kept (a running
    // transition goes on); the audio stays. Returns how many frames were
    // passed over; 0 without a video renderer or when the next frame is not
    // before `seconds`.
    std::uint32_t skip_video_to(double seconds);
    // The time of the video frame rendered next; none without a video
    // renderer.
    std::optional<double> next_video_time() const;

    // Paint layers at their layout rectangles: no zoom, no cursor hiding, no
    // motion blur. Only with a video renderer.
    void set_skip_transitions(bool skip);

    // Positions, for the owner's pacing: the next frame index and the next
    // audio sample index.
    std::optional<std::uint32_t> frame_index() const;
    std::optional<std::uint64_t> sample_index() const;

private:
    Renderer() = default;

    std::unique_ptr<VideoRenderer> m_video;
    std::unique_ptr<audio::AudioRenderer> m_audio;
    std::optional<Timeline> m_timeline;
    double m_duration = 0;
    std::uint32_t m_sample_rate = 48000;
};

}
