/*
 * Turns the bytes of a WAV file into interleaved float samples in one forward pass over its
 * chunks. decode_wav hands the fmt chunk to read_format, which turns away formats that sample_at
 * has no conversion for, and the first data chunk after it is converted sample by sample and ends
 * the pass. The fmt chunk must therefore come before the data chunk. Nothing is kept between
 * calls, and a failure comes back as an Error with its text.
 */
#include "process/main/runtime/actors/sound_effect/wav.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace zevrat::process::main::runtime::actors::sound_effect {

namespace {

    constexpr std::uint16_t format_pcm = 1;
    constexpr std::uint16_t format_float = 3;
    constexpr std::uint16_t format_extensible = 0xfffe;

    struct Format {
        std::uint16_t code { 0 };
        std::uint16_t channels { 0 };
        std::uint32_t rate { 0 };
        std::uint16_t block_align { 0 };
        std::uint16_t bits { 0 };
    };

    // Puts the value together byte by byte in the little-endian order of RIFF, so the host's byte
    // order and the pointer's alignment do not matter: 44 ac 00 00 gives 44100.
    std::uint32_t u32(std::byte const* p)
    {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    std::uint16_t u16(std::byte const* p) { return std::uint16_t(std::uint16_t(p[0]) | std::uint16_t(p[1]) << 8); }

    bool tag(std::byte const* p, std::string_view expected) { return std::memcmp(p, expected.data(), 4) == 0; }

    Result<Format> read_format(std::span<std::byte const> chunk)
    {
        if (chunk.size() < 16)
            return Error("Invalid WAV format: fmt chunk too short");
        Format format { u16(&chunk[0]), u16(&chunk[2]), u32(&chunk[4]), u16(&chunk[12]), u16(&chunk[14]) };
        // The extensible form names the real format in the first two bytes of
        // its sub-format GUID.
        if (format.code == format_extensible) {
            // The sub-format GUID fills bytes 24 to 39 of the chunk, hence the 40.
            if (chunk.size() < 40)
                return Error("Invalid WAV format: extensible fmt chunk too short");
            format.code = u16(&chunk[24]);
        }
        if (format.channels == 0)
            return Error("Invalid WAV format: no channels");
        if (format.rate == 0)
            return Error("Invalid WAV format: a rate of 0 Hz");
        bool const pcm = format.code == format_pcm
            && (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
        bool const floating = format.code == format_float && (format.bits == 32 || format.bits == 64);
        if (!pcm && !floating)
            return Error(fmt::format("Unsupported WAV sample format: {}, {} bits", format.code, format.bits));
        // Two channels of 16 bits need 2 * (16 / 8) = 4. The check also keeps block_align above
        // zero, and decode_wav divides by it.
        if (format.block_align != format.channels * (format.bits / 8))
            return Error("Invalid WAV format: block alignment does not match the sample size");
        return format;
    }

    float sample_at(Format const& format, std::byte const* p)
    {
        if (format.code == format_float) {
            if (format.bits == 32) {
                float value;
                // Copied instead of cast, since p may be unaligned. Float samples are not clamped:
                // a value beyond 1.0 passes through.
                std::memcpy(&value, p, 4);
                return value;
            }
            double value;
            std::memcpy(&value, p, 8);
            return static_cast<float>(value);
        }
        switch (format.bits) {
        // Samples of 8 bits are unsigned with silence at 128: 0 gives -1.0, 128 gives 0.0 and 255
        // about 0.992. The wider integer samples are signed.
        case 8: return (static_cast<float>(std::to_integer<std::uint8_t>(p[0])) - 128.0f) / 128.0f;
        case 16: return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
        case 24: {
            std::int32_t value = static_cast<std::int32_t>(u32(p) << 8 & 0xffffff00u) >> 8;
            return static_cast<float>(value) / 8388608.0f;
        }
        // Only 32-bit PCM is left here. A double holds each 32-bit integer exactly, so the value
        // is rounded just once, on the way to float.
        default: return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
        }
    }

}

Result<DecodedAudio> decode_wav(std::span<std::byte const> file)
{
    if (file.size() < 12 || !tag(&file[0], "RIFF") || !tag(&file[8], "WAVE"))
        return Error("Not a RIFF/WAVE file");
    std::optional<Format> format;
    // The first chunk header follows the 12 bytes of the RIFF header. A 16-byte fmt chunk there
    // has its body at 20, so the next header is at 36.
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        std::byte const* header = &file[at];
        std::string_view const id(reinterpret_cast<char const*>(header), 4);
        std::size_t const size = u32(header + 4);
        std::size_t const body = at + 8;
        std::size_t const available = file.size() - body;
        if (tag(header, "fmt ")) {
            if (size > available)
                return Error(fmt::format("Truncated chunk: {}", id));
            ZV_TRY(auto read, read_format(file.subspan(body, size)));
            format = read;
        } else if (tag(header, "data")) {
            if (!format)
                return Error("Missing fmt chunk");
            // A size that runs past the end of the file is cut to what is there, and a partial
            // last frame is dropped: 10 bytes at a block_align of 4 give 2 frames. An empty chunk
            // succeeds with no samples.
            std::size_t const bytes = std::min(size, available);
            std::size_t const frames = bytes / format->block_align;
            std::size_t const width = format->bits / 8;
            DecodedAudio out { format->rate, format->channels, {} };
            out.samples.reserve(frames * format->channels);
            for (std::size_t i = 0; i < frames * format->channels; ++i)
                out.samples.push_back(sample_at(*format, &file[body + i * width]));
            return out;
        }
        // Chunks are padded to an even size.
        at = body + size + (size & 1);
    }
    if (!format)
        return Error("Missing fmt chunk");
    return Error("Missing data chunk");
}

}
