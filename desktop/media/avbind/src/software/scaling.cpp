/*
 * Scales and converts video frames through one libswscale context, or through the conversions of
 * pixel_conversion.hpp where they fit the pair. get settles that choice once, in m_direct; run and
 * run_into check the frames or memory against the two definitions and then share convert, which
 * acts on it. The libswscale context is made in either case, so a pair it refuses fails in get. A
 * Context is its one owner and frees it at the end.
 */
#include <zevrat/avbind/software.hpp>

#include "pixel_conversion.hpp"

#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zevrat::avbind::scaling {

namespace {

    // The flags that change libswscale's arithmetic for the pairs our own
    // conversions take: those keep going through libswscale.
    constexpr unsigned exact_flags = SWS_ACCURATE_RND | SWS_BITEXACT | SWS_ERROR_DIFFUSION | SWS_FULL_CHR_H_INT
        | SWS_FULL_CHR_H_INP | SWS_DIRECT_BGR;
    // The bits that pick the filter (SWS_FAST_BILINEAR to SWS_SPLINE).
    constexpr unsigned filter_flags = 0x7ff;

}

Result<Context> Context::get(Definition input, Definition output, unsigned flags, std::optional<double> parameter)
{
    // libswscale asserts on formats it cannot handle instead of failing.
    auto const in_format = static_cast<AVPixelFormat>(to_ffmpeg(input.format));
    auto const out_format = static_cast<AVPixelFormat>(to_ffmpeg(output.format));
    // None is ruled out first, so the support queries see real formats only.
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

    // Our conversions reproduce libswscale's unscaled YUV to RGB converter,
    // which it takes for any filter at one size and an even height, and its
    // nearest-neighbour RGBA to 4:2:0 path at one size, whose chroma rows
    // and columns pair up only for even sizes.
    Direct direct = Direct::None;
    // An RGBA row takes 4 bytes a pixel, so the width limit keeps a row's byte count within int.
    // The height limit does the same for the cast in convert.
    bool const same_size = input.width == output.width && input.height == output.height && input.width > 0
        && input.height > 0 && input.width <= std::numeric_limits<int>::max() / 4
        && input.height <= static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    // A single one of the exact flags is enough to keep the pair on libswscale. The filter matters
    // for RGBA to YUV alone, which needs point.
    if (same_size && (flags & exact_flags) == 0) {
        bool const even_height = input.height % 2 == 0;
        if (input.format == Pixel::YUV420P && output.format == Pixel::RGBA && even_height)
            direct = Direct::YuvToRgba;
        else if (input.format == Pixel::YUVJ420P && output.format == Pixel::RGBA && even_height)
            direct = Direct::FullRangeYuvToRgba;
        else if (input.format == Pixel::RGBA && output.format == Pixel::YUV420P && (flags & filter_flags) == point
            && even_height && input.width % 2 == 0)
            direct = Direct::RgbaToYuv;
    }
    // Only from here does a Context own raw; a return added after sws_getContext succeeds would
    // have to free it itself.
    return Context(raw, input, output, direct);
}

Context::Context(Context&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
    , m_input(other.m_input)
    , m_output(other.m_output)
    , m_direct(other.m_direct)
{
}

Context& Context::operator=(Context&& other) noexcept
{
    // Moving a Context onto itself would otherwise free the libswscale context it is about to
    // keep.
    if (this != &other) {
        sws_freeContext(m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
        m_input = other.m_input;
        m_output = other.m_output;
        m_direct = other.m_direct;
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
    // A frame without buffers is shaped to the output definition and allocated here. One that has
    // buffers is left as it is, and the check below refuses it if its format or size differs.
    if (!output.has_buffer()) {
        out->format = to_ffmpeg(m_output.format);
        out->width = static_cast<int>(m_output.width);
        out->height = static_cast<int>(m_output.height);
        (void)av_frame_get_buffer(out, 32);
    }
    // Also catches a failed allocation above, whose result is dropped: the frame then has no
    // buffer and is answered with OutputChanged.
    if (definition_of(output) != m_output || !output.has_buffer())
        return Error::of(ErrorKind::OutputChanged);
    convert(input.raw(), out->data, out->linesize);
    return {};
}

Result<void> Context::run_into(frame::Video const& input, std::span<std::uint8_t> data, std::uint32_t bytes_per_row)
{
    if (definition_of(input) != m_input)
        return Error::of(ErrorKind::InputChanged);
    auto const format = static_cast<AVPixelFormat>(to_ffmpeg(m_output.format));
    // The caller gives one block of memory, so planar outputs are refused. This also keeps the
    // RGBA to YUV path, which writes three planes, away from the null planes below.
    if (av_pix_fmt_count_planes(format) != 1)
        return Error::of(ErrorKind::InvalidData);
    auto const needed = av_image_get_linesize(format, static_cast<int>(m_output.width), 0);
    // The order matters: needed is positive and bytes_per_row at least as large, so the division
    // cannot be by zero. Dividing also avoids a product that might overflow. Each row counts in
    // full, the last one too: 10 rows of 512 bytes need 5120, and with 5119 the quotient is 9 and
    // the call fails.
    if (needed <= 0 || bytes_per_row < static_cast<std::uint32_t>(needed)
        || bytes_per_row > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
        || data.size() / bytes_per_row < m_output.height)
        return Error::of(ErrorKind::InvalidData);
    std::uint8_t* const planes[4] = { data.data(), nullptr, nullptr, nullptr };
    int const strides[4] = { static_cast<int>(bytes_per_row), 0, 0, 0 };
    convert(input.raw(), planes, strides);
    return {};
}

// Checks nothing itself: both callers have matched the input to m_input and made sure that the
// planes hold m_output.
void Context::convert(AVFrame const* in, std::uint8_t* const planes[], int const strides[]) const
{
    int const width = static_cast<int>(m_input.width);
    int const height = static_cast<int>(m_input.height);
    switch (m_direct) {
    case Direct::YuvToRgba:
    case Direct::FullRangeYuvToRgba: {
        detail::Planes<std::uint8_t const> const yuv { in->data[0], in->data[1], in->data[2], in->linesize[0],
            in->linesize[1], in->linesize[2] };
        detail::yuv420_to_rgba(detail::widest(), yuv,
            m_direct == Direct::FullRangeYuvToRgba ? detail::Range::Full : detail::Range::Limited, planes[0],
            strides[0], width, height);
        return;
    }
    case Direct::RgbaToYuv: {
        detail::Planes<std::uint8_t> const yuv { planes[0], planes[1], planes[2], strides[0], strides[1],
            strides[2] };
        detail::rgba_to_yuv420(detail::widest(), in->data[0], in->linesize[0], yuv, width, height);
        return;
    }
    case Direct::None:
        break;
    }
    // The whole picture goes in as one slice, from row 0 to the input's full height.
    sws_scale(m_raw, in->data, in->linesize, 0, in->height, planes, strides);
}

}
