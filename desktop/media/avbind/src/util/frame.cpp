#include <zevrat/avbind/frame.hpp>

#include <zevrat/base/check.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace zevrat::avbind::frame {

namespace {

    void check_plane(int index, int count)
    {
        if (index < 0 || index >= count)
            fatal("out of bounds");
    }

}

Frame::Frame(Frame&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
    , m_owned(other.m_owned)
{
}

Frame& Frame::operator=(Frame&& other) noexcept
{
    if (this != &other) {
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
    std::size_t bytes = static_cast<std::size_t>(m_raw->linesize[index]) * static_cast<std::size_t>(m_raw->height);
    if (index < 4 && av_image_fill_plane_sizes(sizes, static_cast<AVPixelFormat>(m_raw->format), m_raw->height, line_sizes) >= 0)
        bytes = sizes[index];
    return { m_raw->data[index], bytes };
}

Audio Audio::empty()
{
    return Audio(allocate(), true);
}

Audio Audio::create(Sample format, int samples, ChannelLayout const& layout)
{
    Audio audio(allocate(), true);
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
    if (m_raw->linesize[0] == 0)
        return 0;
    return format().is_planar() ? channels() : 1;
}

std::span<std::uint8_t> Audio::plane(int index) const
{
    check_plane(index, planes());
    return { m_raw->extended_data[index], static_cast<std::size_t>(m_raw->linesize[0]) };
}

}
