// The "renderer" thread of a video export: see export_video.hpp.

#include <zevrat/tasks/export_video.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/rt/runtime.hpp>

#include <optional>
#include <system_error>

namespace zevrat::tasks::export_video {

namespace {

    // The thread's body: its runtime, the loop on it, and the end it reports.
    Result<void> renderer_thread_main(render::RendererConfig config, rt::Sender<RendererOutput> frames,
        rt::Receiver<render::Timeline> timeline, rt::CancellationToken token)
    {
        platform::set_current_thread_name("renderer");
        auto runtime = rt::Runtime::create({ rt::Flavor::CurrentThread, 0, 1, "renderer" });
        if (runtime.is_error())
            return runtime.error().context("Failed to create the asynchronous runtime for the renderer");
        // Blocks this thread until the render loop ends; its error comes back as the return value,
        // which the thread stores for join().
        auto rendered = (*runtime)->block_on(
            renderer_thread(std::move(config), std::move(frames), std::move(timeline), std::move(token)));
        if (rendered.is_error())
            return rendered.error().context("Failed to run renderer");
        return {};
    }

}

// Shared by the handle and the thread, so a detached thread still has somewhere to write. `result`
// stays empty until the thread's body has returned.
struct RendererThread::Outcome {
    std::optional<Result<void>> result;
};

// Runs until the timeline is rendered, the token is cancelled or a step fails. The frames channel
// closes in each case, so its closing alone does not mean success: the receiver learns of a
// failure from join().
asio::awaitable<Result<void>> renderer_thread(render::RendererConfig config, rt::Sender<RendererOutput> frames,
    rt::Receiver<render::Timeline> timeline, rt::CancellationToken token)
{
    ZV_CO_TRY(auto renderer, render::Renderer::create(std::move(config)));
    // Comes back empty when the sender was dropped before sending a timeline; the thread then ends
    // without an error.
    auto received = co_await timeline.recv();
    if (!received) {
        ZV_ERROR(log_target, "Failed to receive timeline, terminating renderer");
        co_return Result<void> {};
    }
    renderer->set_timeline(std::move(*received));
    for (;;) {
        // Checked only between units: one being rendered or waiting to be sent is finished first.
        if (token.is_cancelled()) {
            ZV_DEBUG(log_target, "Renderer termination signal received, terminating renderer");
            co_return Result<void> {};
        }
        ZV_CO_TRY(auto unit, co_await renderer->render());
        if (!unit)
            co_return Result<void> {};
        RendererOutput output = std::holds_alternative<sample::VideoSamplePtr>(*unit)
            ? RendererOutput(std::get<sample::VideoSamplePtr>(std::move(*unit)))
            : RendererOutput(std::get<sample::AudioSamplePtr>(std::move(*unit)));
        // Waits while the channel is full, which holds the renderer to the pace of its reader.
        // When the export returned early and dropped its receiver, the failing send ends this
        // loop.
        ZV_CO_TRY_VOID(co_await frames.send(std::move(output)));
    }
}

Result<RendererThread> RendererThread::start(render::RendererConfig config, rt::Sender<RendererOutput> frames,
    rt::Receiver<render::Timeline> timeline, rt::CancellationToken token)
{
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread thread([outcome, config = std::move(config), frames = std::move(frames),
                               timeline = std::move(timeline), token = std::move(token)]() mutable {
            // The channel ends are released with the body's frame, before the
            // outcome is stored: the body sees the channel close first.
            outcome->result
                = renderer_thread_main(std::move(config), std::move(frames), std::move(timeline), std::move(token));
        });
        return RendererThread(std::move(thread), std::move(outcome));
    } catch (std::system_error const& failure) {
        return Error(std::string("Failed to spawn renderer thread: ") + failure.what());
    }
}

RendererThread& RendererThread::operator=(RendererThread&& other) noexcept
{
    // Assigning over a joinable std::thread would terminate the process.
    if (m_thread.joinable())
        m_thread.detach();
    m_thread = std::move(other.m_thread);
    m_outcome = std::move(other.m_outcome);
    return *this;
}

RendererThread::~RendererThread()
{
    if (m_thread.joinable())
        m_thread.detach();
}

// Blocks the calling thread, so the export calls it after shutdown_renderer. A second call, or one
// on a moved-from handle, gets an error.
Result<void> RendererThread::join()
{
    if (!m_thread.joinable())
        return Error("the renderer thread was already joined");
    m_thread.join();
    // Read only after the thread has ended, so the result needs no lock.
    if (!m_outcome->result)
        return Error("the renderer thread ended without an outcome");
    return *m_outcome->result;
}

asio::awaitable<void> shutdown_renderer(
    rt::CancellationToken token, rt::Receiver<RendererOutput> frames, rt::Sender<render::Timeline> timeline)
{
    token.cancel();
    {
        // Dropped before the drain, not with the coroutine's parameters: a renderer still waiting
        // for a timeline wakes and closes its channel.
        auto dropped = std::move(timeline);
    }
    // Discards what is queued until the channel closes. Without this a renderer waiting on a full
    // channel would never reach its token check, and join() would hang.
    while (co_await frames.recv()) { }
}

}
