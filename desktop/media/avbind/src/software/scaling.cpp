#include <zevrat/avbind/software.hpp>

#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zevrat::avbind::scaling {

Result<Context> Context::get(Definition input, Definition output, unsigned flags, std::optional<double> parameter)
{
    // libswscale asserts on formats it cannot handle instead of failing.
    auto const in_format = static_cast<AVPixelFormat>(to_ffmpeg(input.format));
    auto const out_format = static_cast<AVPixelFormat>(to_ffmpeg(output.format));
    if (input.format == Pixel::None || output.format == Pixel::None || !sws_isSupportedInput(in_format)
        || !sws_isSupportedOutput(out_format))
        return Error::of(ErrorKind::InvalidData);
    double parameters[2] = { SWS_PARAM_DEFAULT, SWS_PARAM_DEFAULT };
    if (parameter)
        parameters[0] = *parameter;
    SwsContext* raw = sws_getContext(static_cast<int>(input.width), static_cast<int>(input.height),
        static_cast<AVPixelFormat>(to_ffmpeg(input.format)), static_cast<int>(output.width),
        static_cast<int>(output.height), static_cast<AVPixelFormat>(to_ffmpeg(output.format)), static_cast<int>(flags),
        nullptr, nullptr, parameters);
    if (!raw)
        return Error::of(ErrorKind::InvalidData);
    return Context(raw, input, output);
}

Context::Context(Context&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
    , m_input(other.m_input)
    , m_output(other.m_output)
{
}

Context& Context::operator=(Context&& other) noexcept
{
    if (this != &other) {
        sws_freeContext(m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
        m_input = other.m_input;
        m_output = other.m_output;
    }
    return *this;
}

Context::~Context()
{
    sws_freeContext(m_raw);
}

namespace {

    Definition definition_of(frame::Video const& frame)
    {
        return { frame.format(), frame.width(), frame.height() };
    }

}

Result<void> Context::run(frame::Video const& input, frame::Video& output)
{
    if (definition_of(input) != m_input)
        return Error::of(ErrorKind::InputChanged);
    AVFrame* out = output.raw();
    if (!output.has_buffer()) {
        out->format = to_ffmpeg(m_output.format);
        out->width = static_cast<int>(m_output.width);
        out->height = static_cast<int>(m_output.height);
        (void)av_frame_get_buffer(out, 32);
    }
    if (definition_of(output) != m_output || !output.has_buffer())
        return Error::of(ErrorKind::OutputChanged);
    AVFrame const* in = input.raw();
    sws_scale(m_raw, in->data, in->linesize, 0, in->height, out->data, out->linesize);
    return {};
}

Result<void> Context::run_into(frame::Video const& input, std::span<std::uint8_t> data, std::uint32_t bytes_per_row)
{
    if (definition_of(input) != m_input)
        return Error::of(ErrorKind::InputChanged);
    auto const format = static_cast<AVPixelFormat>(to_ffmpeg(m_output.format));
    if (av_pix_fmt_count_planes(format) != 1)
        return Error::of(ErrorKind::InvalidData);
    auto const needed = av_image_get_linesize(format, static_cast<int>(m_output.width), 0);
    if (needed <= 0 || bytes_per_row < static_cast<std::uint32_t>(needed)
        || bytes_per_row > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
        || data.size() / bytes_per_row < m_output.height)
        return Error::of(ErrorKind::InvalidData);
    AVFrame const* in = input.raw();
    std::uint8_t* const planes[4] = { data.data(), nullptr, nullptr, nullptr };
    int const strides[4] = { static_cast<int>(bytes_per_row), 0, 0, 0 };
    sws_scale(m_raw, in->data, in->linesize, 0, in->height, planes, strides);
    return {};
}

}
