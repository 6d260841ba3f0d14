/*
 * Wraps video samples as FFmpeg frames by pointing the frame at the sample's planes and
 * translating its pixel format, without copying pixels.
 */
#include <zevrat/sample_avbind/sample_avbind.hpp>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>
#include <variant>

namespace zevrat::sample_avbind::video {

avbind::Pixel pixel_from(sample::VideoSampleFormat const& format)
{
    if (std::holds_alternative<sample::video_format::BGRA>(format))
        return avbind::Pixel::BGRA;
    if (std::holds_alternative<sample::video_format::RGBA>(format))
        return avbind::Pixel::RGBA;
    // NV12 is the fallback for whatever is neither BGRA nor RGBA, so a format added to the variant
    // would land here silently.
    return avbind::Pixel::NV12;
}

avbind::frame::Video to_frame(sample::VideoSample const& sample)
{
    auto frame = avbind::frame::Video::empty();
    AVFrame* raw = frame.raw();
    auto const view = sample.view();
    // The frame's `data` and `linesize` arrays have AV_NUM_DATA_POINTERS entries; the clamp keeps
    // the loop inside them.
    std::size_t const planes = view.planes.size() < AV_NUM_DATA_POINTERS ? view.planes.size() : AV_NUM_DATA_POINTERS;
    for (std::size_t i = 0; i < planes; ++i) {
        raw->data[i] = reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(view.planes[i].data.data()));
        // The sample's own stride, padding included, so readers step correctly from row to row.
        raw->linesize[i] = static_cast<int>(view.planes[i].bytes_per_row);
    }
    raw->extended_data = raw->data;
    raw->width = static_cast<int>(sample.width());
    raw->height = static_cast<int>(sample.height());
    raw->format = avbind::to_ffmpeg(pixel_from(view.format));
    return frame;
}

}
