/*
 * Wraps a media sample in the frame interface the window host draws from, and carries the moment
 * of its painting back to whoever plays the stream. The frame made by window_frame hands out views
 * of the sample's own planes, and sample_of goes back from such a frame to its sample. The
 * callback from LatestPaint::recorder fits the frame's `shown`; it overwrites a single slot that
 * `take` empties, so a slow taker gets the newest paint and no backlog.
 */
#include "process/main/runtime/actors/window/sample_frame.hpp"

#include <utility>

namespace zevrat::process::main::runtime::actors::window {

namespace {

    class SampleFrame final : public zevrat::window::VideoSample {
    public:
        SampleFrame(sample::VideoSamplePtr sample, std::function<void(std::chrono::steady_clock::time_point)> shown)
            : m_sample(std::move(sample))
            , m_shown(std::move(shown))
        {
        }
        void shown(std::chrono::steady_clock::time_point at) const override
        {
            if (m_shown)
                m_shown(at);
        }
        std::uint32_t width() const override { return m_sample->width(); }
        std::uint32_t height() const override { return m_sample->height(); }
        // The planes are spans into the sample's memory, so the result must not be used after this
        // frame is gone. A format other than NV12 or RGBA is reported as BGRA.
        zevrat::window::FrameRead read() const override
        {
            auto view = m_sample->view();
            zevrat::window::FrameRead out;
            if (std::holds_alternative<sample::video_format::NV12>(view.format))
                out.format = zevrat::window::FrameFormat::Nv12;
            else if (std::holds_alternative<sample::video_format::RGBA>(view.format))
                out.format = zevrat::window::FrameFormat::Rgba;
            else
                out.format = zevrat::window::FrameFormat::Bgra;
            for (auto const& plane : view.planes) {
                out.planes.push_back({ std::span(reinterpret_cast<std::uint8_t const*>(plane.data.data()), plane.data.size()),
                    plane.bytes_per_row });
            }
            return out;
        }

        sample::VideoSample const& sample() const { return *m_sample; }

    private:
        sample::VideoSamplePtr m_sample;
        std::function<void(std::chrono::steady_clock::time_point)> m_shown;
    };

}

zevrat::window::SharedVideoSample window_frame(
    sample::VideoSamplePtr sample, std::function<void(std::chrono::steady_clock::time_point)> shown)
{
    return std::make_shared<SampleFrame const>(std::move(sample), std::move(shown));
}

sample::VideoSample const* sample_of(zevrat::window::VideoSample const& frame)
{
    auto const* ours = dynamic_cast<SampleFrame const*>(&frame);
    return ours ? &ours->sample() : nullptr;
}

std::function<void(std::chrono::steady_clock::time_point)> LatestPaint::recorder(
    std::shared_ptr<LatestPaint> const& latest, double time)
{
    return [target = std::weak_ptr(latest), time](std::chrono::steady_clock::time_point at) {
        // Declared before the lock guard, so the mutex is released before this reference, perhaps
        // the last one, is dropped.
        auto const held = target.lock();
        if (!held)
            return;
        auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        std::lock_guard lock(held->m_mutex);
        held->m_latest = Paint { time, nanos };
    };
}

std::optional<LatestPaint::Paint> LatestPaint::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_latest, std::nullopt);
}

}
