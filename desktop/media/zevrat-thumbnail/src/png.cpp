/*
 * Makes a PNG file in memory from one packed RGB picture. The caller's pixels are lent to an
 * FFmpeg frame, that frame and then the end of stream go to the encoder, and the packets it gives
 * back are joined into the result.
 */
#include <zevrat/thumbnail/thumbnail.hpp>

#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/format.hpp>
#include <zevrat/avbind/frame.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace zevrat::thumbnail {

Result<std::vector<std::uint8_t>> encode_png(
    std::span<std::uint8_t const> rgb, std::uint32_t width, std::uint32_t height)
{
    // Counted in std::size_t: in 32 bits the 4,800,000,000 bytes of a 40000x40000 picture would
    // wrap, and a short buffer would pass. Bytes beyond the picture are ignored.
    if (width == 0 || height == 0 || rgb.size() < std::size_t { width } * height * 3)
        return Error(fmt::format("A {}x{} picture needs more than {} bytes", width, height, rgb.size()));
    auto codec = avbind::codec::find_encoder(avbind::codec::Id::PNG);
    if (!codec)
        return Error("No PNG encoder");
    ZV_TRY(auto encoder, avbind::codec::Context::new_with_codec(*codec).encoder().video(), "Failed to create PNG encoder");
    encoder.set_width(width);
    encoder.set_height(height);
    encoder.set_format(avbind::Pixel::RGB24);
    // FFmpeg opens no video encoder without a time base; for a single still at pts 0 any valid one
    // does.
    encoder.set_time_base({ 1, 1 });
    ZV_TRY_VOID(encoder.open(), "Failed to open PNG encoder");

    auto frame = avbind::frame::Video::empty();
    frame.raw()->format = avbind::to_ffmpeg(avbind::Pixel::RGB24);
    frame.raw()->width = static_cast<int>(width);
    frame.raw()->height = static_cast<int>(height);
    frame.raw()->data[0] = const_cast<std::uint8_t*>(rgb.data());
    frame.raw()->linesize[0] = static_cast<int>(width * 3);
    frame.raw()->pts = 0;
    // The frame is not reference-counted, so the encoder copies what it keeps.
    auto sent = encoder.send_frame(frame);
    // Cleared before the result is looked at, so the early return below leaves no borrowed pointer
    // either.
    frame.raw()->data[0] = nullptr; // borrowed: the frame must not free it
    ZV_TRY_VOID(std::move(sent), "Failed to encode PNG");
    // The end of stream makes the drained encoder answer Eof, the one error the loop below takes
    // as success.
    ZV_TRY_VOID(encoder.send_eof(), "Failed to encode PNG");

    std::vector<std::uint8_t> bytes;
    for (;;) {
        auto packet = avbind::codec::Packet::empty();
        auto received = encoder.receive_packet(packet);
        if (received.is_error()) {
            if (received.error().is(avbind::ErrorKind::Eof))
                break;
            return std::move(received).plain().error().context("Failed to encode PNG");
        }
        auto data = packet.data();
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    if (bytes.empty())
        return Error("Failed to encode PNG: the encoder gave no picture");
    return bytes;
}

}
