#pragma once

#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/format_context.hpp>
#include <zevrat/base/result.hpp>

#include <cstdint>

namespace zevrat::encode::ffmpeg {

// Writes every packet `encoder` has ready into stream `index` of `output`,
// their times taken from `from` into `to`. Any receive failure (nothing
// ready, the end, or another error) ends the loop: the next call picks up.
inline Result<void> write_ready_packets(avbind::codec::encoder::Opened& encoder, std::uint64_t index,
    avbind::Rational from, avbind::Rational to, avbind::format::Output& output)
{
    auto packet = avbind::codec::Packet::empty();
    while (encoder.receive_packet(packet)) {
        packet.set_stream(static_cast<int>(index));
        packet.rescale_ts(from, to);
        ZV_TRY_VOID(packet.write_interleaved(output));
    }
    return {};
}

}
