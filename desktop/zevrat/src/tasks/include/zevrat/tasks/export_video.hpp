#pragma once

// The two halves of a video export. The body (the task's run, on the task
// worker's runtime) builds the render timeline, sends it to the renderer
// thread once and encodes every output the thread sends back. The renderer
// thread, named "renderer", owns the compositing renderer and drives it on a
// single-threaded runtime of its own, sending each frame and audio chunk into
// a channel of 2, so it is never more than two outputs (plus the one it
// holds) ahead of the body. The body hands them to the encoder through a
// queue of its own (`encoder_queue_capacity`), which rides out the pauses of
// an encoder that takes pictures in batches.
//
// The thread reports nothing through the channels: it ends by closing the
// frame channel (it releases its sender whatever ends it), and an abnormal
// end ("Failed to run renderer: ..." or the runtime's failure) is seen only
// by `RendererThread::join`. It checks the token before each render step; the
// body stops it only through `shutdown_renderer`, which drains the channel so
// that a thread blocked on a full channel reaches its check.

#include <zevrat/base/result.hpp>
#include <zevrat/render/renderer.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/sample/samples.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <thread>
#include <variant>

namespace zevrat::tasks::export_video {

// One output of the renderer: a composited frame or a mixed audio chunk.
using RendererOutput = std::variant<sample::VideoSamplePtr, sample::AudioSamplePtr>;

// The target of both halves' log records.
inline constexpr char const* log_target = "zevrat::tasks::export_video";

inline constexpr std::size_t frame_channel_capacity = 2;
inline constexpr std::size_t timeline_channel_capacity = 1;
inline constexpr std::size_t encoder_queue_capacity = 8;

// The render loop: creates the renderer, waits for the one timeline, then
// renders and sends until the end, the token or a failure.
asio::awaitable<Result<void>> renderer_thread(render::RendererConfig config, rt::Sender<RendererOutput> frames,
    rt::Receiver<render::Timeline> timeline, rt::CancellationToken token);

// The "renderer" thread. Dropping it without `join` detaches the thread,
// which then ends by itself once it finds a channel closed.
class RendererThread {
public:
    static Result<RendererThread> start(render::RendererConfig config, rt::Sender<RendererOutput> frames,
        rt::Receiver<render::Timeline> timeline, rt::CancellationToken token);
    RendererThread(RendererThread&&) noexcept = default;
    RendererThread& operator=(RendererThread&&) noexcept;
    ~RendererThread();

    // Blocks until the thread has ended; its abnormal end as the error.
    Result<void> join();

private:
    struct Outcome;
    RendererThread(std::thread thread, std::shared_ptr<Outcome> outcome)
        : m_thread(std::move(thread))
        , m_outcome(std::move(outcome))
    {
    }
    std::thread m_thread;
    std::shared_ptr<Outcome> m_outcome;
};

// Cancels the token, drops the timeline sender, then takes and drops every
// output until the thread has closed the frame channel.
asio::awaitable<void> shutdown_renderer(
    rt::CancellationToken token, rt::Receiver<RendererOutput> frames, rt::Sender<render::Timeline> timeline);

}
