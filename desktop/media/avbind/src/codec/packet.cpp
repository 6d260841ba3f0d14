/*
 * Owns an AVPacket and moves it between the file layer and the codecs: `read` fills it from an
 * input, `rescale_ts` converts its times, and `write_interleaved` hands its data to an output. A
 * moved-from packet holds null and may only be assigned to or destroyed.
 */
#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/format_context.hpp>

#include <zevrat/base/check.hpp>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace zevrat::avbind::codec {

Packet Packet::empty()
{
    AVPacket* raw = av_packet_alloc();
    if (!raw)
        fatal("out of memory");
    return Packet(raw);
}

Packet::Packet(Packet&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
{
}

Packet& Packet::operator=(Packet&& other) noexcept
{
    if (this != &other) {
        av_packet_free(&m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
    }
    return *this;
}

Packet::~Packet()
{
    // Unreferences the packet's buffers, then frees it.
    av_packet_free(&m_raw);
}

std::int64_t Packet::pts() const { return m_raw->pts; }
void Packet::set_pts(std::int64_t value) { m_raw->pts = value; }
std::int64_t Packet::dts() const { return m_raw->dts; }
void Packet::set_dts(std::int64_t value) { m_raw->dts = value; }
std::int64_t Packet::duration() const { return m_raw->duration; }
void Packet::set_duration(std::int64_t value) { m_raw->duration = value; }
int Packet::stream_index() const { return m_raw->stream_index; }
void Packet::set_stream(int index) { m_raw->stream_index = index; }
int Packet::flags() const { return m_raw->flags; }
bool Packet::is_key() const { return (m_raw->flags & AV_PKT_FLAG_KEY) != 0; }
bool Packet::is_corrupt() const { return (m_raw->flags & AV_PKT_FLAG_CORRUPT) != 0; }
int Packet::size() const { return m_raw->size; }

std::span<std::uint8_t const> Packet::data() const
{
    if (!m_raw->data)
        return {};
    return { m_raw->data, static_cast<std::size_t>(m_raw->size) };
}

Result<void> Packet::read(format::Input& input)
{
    // av_read_frame overwrites the packet without releasing what it held, so the old buffers must
    // go first.
    av_packet_unref(m_raw);
    return check(av_read_frame(input.raw(), m_raw));
}

void Packet::rescale_ts(Rational from, Rational to)
{
    // Converts pts, dts and duration together and leaves unset timestamps unset. For example, pts
    // 512 in 1/12800 becomes 40 in 1/1000.
    av_packet_rescale_ts(m_raw, from.raw(), to.raw());
}

// The muxer takes over the packet's data and leaves the packet blank, even on failure, so read any
// field still needed beforehand. An empty packet is refused before the muxer sees it and stays
// unchanged.
Result<void> Packet::write_interleaved(format::Output& output)
{
    if (m_raw->size == 0)
        return Error::of(ErrorKind::InvalidData);
    int const result = av_interleaved_write_frame(output.raw(), m_raw);
    if (result == 0 || result == 1)
        return {};
    return Error::from(result);
}

}
