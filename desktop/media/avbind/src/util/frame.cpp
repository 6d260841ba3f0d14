/*
 * Wraps AVFrame for video and audio, and supplies video frames from a pool of reusable buffers.
 * Frame holds the pointer and an ownership flag, while Video and Audio interpret the fields of the
 * AVFrame in their own ways. VideoPool works out line sizes and plane offsets once in its
 * constructor, and get applies them to each frame. When no buffer can be had, the frame still
 * comes back but without data, so callers have to test has_buffer before touching planes.
 */
#include <zevrat/avbind/frame.hpp>

#include <zevrat/base/check.hpp>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <limits>

namespace zevrat::avbind::frame {

namespace {

    // The count is often planes(), so a frame without planes refuses even index 0.
    void check_plane(int index, int count)
    {
        if (index < 0 || index >= count)
            fatal("out of bounds");
    }

}

// The moved-from frame holds null, which its destructor skips; its accessors dereference m_raw
// unchecked and must not be called.
Frame::Frame(Frame&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
    , m_owned(other.m_owned)
{
}

Frame& Frame::operator=(Frame&& other) noexcept
{
    if (this != &other) {
        // A borrowed frame belongs to someone else, so only an owned one is freed before the
        // pointer is replaced.
        if (m_owned)
            av_frame_free(&m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
        m_owned = other.m_owned;
    }
    return *this;
}

Frame::~Frame()
{
    if (m_owned && m_raw)
        av_frame_free(&m_raw);
}

AVFrame* Frame::allocate()
{
    AVFrame* raw = av_frame_alloc();
    if (!raw)
        fatal("out of memory");
    return raw;
}

std::int64_t Frame::pts() const { return m_raw->pts; }
void Frame::set_pts(std::int64_t pts) { m_raw->pts = pts; }
bool Frame::has_buffer() const { return m_raw->data[0] != nullptr; }
// Drops the buffers and resets the fields, but keeps the AVFrame itself for reuse.
void Frame::unref() { av_frame_unref(m_raw); }
int Frame::line_size(int plane) const
{
    check_plane(plane, AV_NUM_DATA_POINTERS);
    return m_raw->linesize[plane];
}

Video Video::empty()
{
    return Video(allocate(), true);
}

Pixel Video::format() const
{
    return m_raw->format == AV_PIX_FMT_NONE ? Pixel::None : pixel_from(m_raw->format);
}

std::uint32_t Video::width() const { return static_cast<std::uint32_t>(m_raw->width); }
std::uint32_t Video::height() const { return static_cast<std::uint32_t>(m_raw->height); }

int Video::planes() const
{
    int count = 0;
    while (count < AV_NUM_DATA_POINTERS && m_raw->linesize[count] != 0)
        ++count;
    return count;
}

std::span<std::uint8_t> Video::plane(int index) const
{
    check_plane(index, planes());
    std::size_t sizes[4] = {};
    ptrdiff_t line_sizes[4] = {};
    for (int i = 0; i < 4; ++i)
        line_sizes[i] = m_raw->linesize[i];
    // Line size times full height fits only planes without vertical subsampling, so it is just the
    // fallback. For YUV420P at 360 rows, FFmpeg's sizes give plane 1 its 180 rows.
    std::size_t bytes = static_cast<std::size_t>(m_raw->linesize[index]) * static_cast<std::size_t>(m_raw->height);
    if (index < 4 && av_image_fill_plane_sizes(sizes, static_cast<AVPixelFormat>(m_raw->format), m_raw->height, line_sizes) >= 0)
        bytes = sizes[index];
    return { m_raw->data[index], bytes };
}

namespace {

    constexpr int row_alignment = 32;
    // Room between planes and after the last one, for vector code that reads
    // a little past a row's end.
    constexpr std::size_t plane_padding = 64;

    std::size_t align_up(std::size_t value, std::size_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

}

// Each early return leaves m_pool null, and get then yields frames that have a format and size but
// no buffer.
VideoPool::VideoPool(Pixel format, std::uint32_t width, std::uint32_t height)
    : m_format(format)
    , m_width(width)
    , m_height(height)
{
    auto const pixel = static_cast<AVPixelFormat>(to_ffmpeg(format));
    // The width limit leaves room to add up to 31 pixels of padding within an int.
    if (format == Pixel::None || width == 0 || height == 0 || width > std::numeric_limits<int>::max() / 8
        || height > std::numeric_limits<int>::max() / 8)
        return;
    // The narrowest padded width whose rows are all aligned, as FFmpeg picks
    // it for a frame's own buffers.
    for (int step = 1; step <= row_alignment; step *= 2) {
        // BGRA at width 100 takes 400 bytes, not a multiple of 32, and steps 2 and 4 change
        // nothing; step 8 pads to 104 pixels, or 416 bytes, and the loop stops.
        int const padded = static_cast<int>(align_up(width, static_cast<std::size_t>(step)));
        if (av_image_fill_linesizes(m_line_sizes, pixel, padded) < 0)
            return;
        if (m_line_sizes[0] % row_alignment == 0)
            break;
    }
    ptrdiff_t line_sizes[4] = {};
    for (int i = 0; i < 4; ++i) {
        // The loop above tested only plane 0. YUV420P at width 30 ends with 32 bytes for luma but
        // 16 for chroma, which is raised to 32 here.
        m_line_sizes[i] = static_cast<int>(align_up(static_cast<std::size_t>(m_line_sizes[i]), row_alignment));
        line_sizes[i] = m_line_sizes[i];
    }
    std::size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, pixel, static_cast<int>(height), line_sizes) < 0)
        return;
    std::size_t total = 0;
    // Every offset is a multiple of 64. YUV420P at 1920x1080 puts its planes at 0, 2073664 and
    // 2592128, for a total of 3110592 bytes.
    for (int i = 0; i < 4; ++i) {
        m_offsets[i] = total;
        if (sizes[i] > 0)
            total = align_up(total + sizes[i] + plane_padding, 64);
    }
    if (total > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return;
    m_pool.reset(av_buffer_pool_init(total, nullptr));
    if (!m_pool)
        fatal("out of memory");
}

// FFmpeg frees the pool only once its last buffer has come back, so frames may outlive the
// VideoPool.
void VideoPool::Uninit::operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }

Video VideoPool::get() const
{
    Video video = Video::empty();
    AVFrame* raw = video.raw();
    raw->format = to_ffmpeg(m_format);
    raw->width = static_cast<int>(m_width);
    raw->height = static_cast<int>(m_height);
    if (!m_pool)
        return video;
    AVBufferRef* buffer = av_buffer_pool_get(m_pool.get());
    if (!buffer)
        return video;
    // The frame now owns this reference, and freeing or unreferencing it returns the buffer to the
    // pool. A reused buffer still holds its earlier picture.
    raw->buf[0] = buffer;
    for (int i = 0; i < 4; ++i) {
        raw->linesize[i] = m_line_sizes[i];
        raw->data[i] = m_line_sizes[i] != 0 ? buffer->data + m_offsets[i] : nullptr;
    }
    raw->extended_data = raw->data;
    return video;
}

Audio Audio::empty()
{
    return Audio(allocate(), true);
}

Audio Audio::create(Sample format, int samples, ChannelLayout const& layout)
{
    Audio audio(allocate(), true);
    // av_frame_get_buffer reads the format, sample count and layout, so they are set before it.
    // The rate is left to set_rate.
    audio.m_raw->format = to_ffmpeg(format);
    audio.m_raw->nb_samples = samples;
    if (av_channel_layout_copy(&audio.m_raw->ch_layout, &layout.raw()) < 0)
        fatal("out of memory");
    // A failure leaves the frame without buffers, which its users see.
    (void)av_frame_get_buffer(audio.m_raw, 0);
    return audio;
}

Sample Audio::format() const { return sample_from(m_raw->format); }
int Audio::samples() const { return m_raw->nb_samples; }
int Audio::rate() const { return m_raw->sample_rate; }
void Audio::set_rate(int rate) { m_raw->sample_rate = rate; }
ChannelLayout Audio::channel_layout() const { return ChannelLayout(m_raw->ch_layout); }
int Audio::channels() const { return m_raw->ch_layout.nb_channels; }

int Audio::planes() const
{
    // Without this test a frame lacking buffers would report planes, and plane would pass its
    // index check.
    if (m_raw->linesize[0] == 0)
        return 0;
    return format().is_planar() ? channels() : 1;
}

std::span<std::uint8_t> Audio::plane(int index) const
{
    check_plane(index, planes());
    // extended_data also reaches planar channels beyond the eight pointers in data. Audio planes
    // share linesize[0], which may include padding after the samples.
    return { m_raw->extended_data[index], static_cast<std::size_t>(m_raw->linesize[0]) };
}

}
