#include "process/main/runtime/actors/window/sample_frame.hpp"

namespace zevrat::process::main::runtime::actors::window {

namespace {

    class SampleFrame final : public zevrat::window::VideoSample {
    public:
        explicit SampleFrame(sample::VideoSamplePtr sample)
            : m_sample(std::move(sample))
        {
        }
        std::uint32_t width() const override { return m_sample->width(); }
        std::uint32_t height() const override { return m_sample->height(); }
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
    };

}

zevrat::window::SharedVideoSample window_frame(sample::VideoSamplePtr sample)
{
    return std::make_shared<SampleFrame const>(std::move(sample));
}

sample::VideoSample const* sample_of(zevrat::window::VideoSample const& frame)
{
    auto const* ours = dynamic_cast<SampleFrame const*>(&frame);
    return ours ? &ours->sample() : nullptr;
}

}
