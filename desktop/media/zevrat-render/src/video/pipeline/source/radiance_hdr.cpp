#include "video/pipeline/source/still.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zevrat::render {

namespace {

    Error hdr_error(std::string_view what) { return Error(fmt::format("Format error decoding Hdr: {}", what)); }

    // Reads the file front to back; every read past the end fails the picture.
    class Reader {
    public:
        explicit Reader(std::span<unsigned char const> bytes)
            : m_bytes(bytes)
        {
        }
        // The next line without its newline; none when the file ends first.
        std::optional<std::string_view> line()
        {
            auto const* begin = m_bytes.data() + m_at;
            auto const* end = m_bytes.data() + m_bytes.size();
            auto const* newline = std::find(begin, end, '\n');
            if (newline == end)
                return std::nullopt;
            m_at += static_cast<std::size_t>(newline - begin) + 1;
            return std::string_view(reinterpret_cast<char const*>(begin), static_cast<std::size_t>(newline - begin));
        }
        std::size_t left() const { return m_bytes.size() - m_at; }
        unsigned char const* take(std::size_t count)
        {
            auto const* at = m_bytes.data() + m_at;
            m_at += count;
            return at;
        }

    private:
        std::span<unsigned char const> m_bytes;
        std::size_t m_at = 0;
    };

    // Where the resolution string puts the file's scanlines: scanline `i`
    // holds `length` pixels, pixel `j` of it lands at picture column and row
    // given by `place`. The picture's rows run top to bottom, as Radiance's +Y
    // points up.
    struct Orientation {
        std::uint32_t width, height;
        std::uint32_t scanlines, length;
        bool scanline_is_row;
        bool major_reversed, minor_reversed;

        std::pair<std::uint32_t, std::uint32_t> place(std::uint32_t scanline, std::uint32_t pixel) const
        {
            auto const major = major_reversed ? scanlines - 1 - scanline : scanline;
            auto const minor = minor_reversed ? length - 1 - pixel : pixel;
            return scanline_is_row ? std::pair { minor, major } : std::pair { major, minor };
        }
    };

    std::optional<std::uint32_t> parse_count(std::string_view text)
    {
        std::uint32_t value = 0;
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc {} || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    // "-Y 480 +X 640" is the usual top-to-bottom, left-to-right order; any of
    // the eight orders of two signed axes is read.
    Result<Orientation> parse_resolution(std::string_view line)
    {
        std::vector<std::string_view> parts;
        for (std::size_t at = 0; at < line.size();) {
            auto const start = line.find_first_not_of(" \t\r", at);
            if (start == std::string_view::npos)
                break;
            auto const end = std::min(line.find_first_of(" \t\r", start), line.size());
            parts.push_back(line.substr(start, end - start));
            at = end;
        }
        if (parts.size() < 4)
            return hdr_error(fmt::format("Dimensions line too short: have {} elements, expected 4", parts.size()));
        if (parts.size() > 4)
            return hdr_error("Dimensions line too long, expected 4 elements");
        auto const axis = [](std::string_view part) -> std::optional<std::pair<char, bool>> {
            if (part.size() != 2 || (part[0] != '+' && part[0] != '-') || (part[1] != 'X' && part[1] != 'Y'))
                return std::nullopt;
            return std::pair { part[1], part[0] == '-' };
        };
        auto const major = axis(parts[0]);
        auto const minor = axis(parts[2]);
        if (!major || !minor || major->first == minor->first)
            return hdr_error(fmt::format("unknown orientation {} {}", parts[0], parts[2]));
        auto const scanlines = parse_count(parts[1]);
        auto const length = parse_count(parts[3]);
        if (!scanlines || !length)
            return hdr_error(fmt::format("Cannot parse dimensions {} and {} as sizes", parts[1], parts[3]));
        if (*scanlines == 0 || *length == 0)
            return hdr_error("the picture has no pixels");
        bool const rows = major->first == 'Y';
        // Scanlines along -Y start at the top; pixels along -X start at the right.
        return Orientation { rows ? *length : *scanlines, rows ? *scanlines : *length, *scanlines, *length, rows,
            rows ? !major->second : major->second, rows ? minor->second : !minor->second };
    }

    // One scanline of RGBE pixels, in any of the three encodings: the run-length
    // form (2, 2, then the length, each component's bytes in runs and
    // literals), flat pixels, and flat pixels with the old repeat marker
    // (1, 1, 1, count) for the pixel before.
    Result<void> read_scanline(Reader& reader, std::span<std::array<unsigned char, 4>> pixels)
    {
        auto const length = pixels.size();
        auto const too_short = [] { return hdr_error("the file is shorter than its picture"); };
        if (reader.left() < 4)
            return too_short();
        auto const* head = reader.take(0);
        bool const run_length
            = length >= 8 && length < 0x8000 && head[0] == 2 && head[1] == 2
            && static_cast<std::size_t>(head[2] << 8 | head[3]) == length;
        if (run_length) {
            reader.take(4);
            for (std::size_t component = 0; component < 4; ++component) {
                for (std::size_t at = 0; at < length;) {
                    if (reader.left() < 1)
                        return too_short();
                    unsigned count = *reader.take(1);
                    bool const run = count > 128;
                    if (run)
                        count -= 128;
                    if (count == 0 || at + count > length)
                        return hdr_error(fmt::format("Wrong length of decoded scanline: got {}, expected {}", at + count, length));
                    if (reader.left() < (run ? 1u : count))
                        return too_short();
                    auto const* values = reader.take(run ? 1 : count);
                    for (unsigned i = 0; i < count; ++i)
                        pixels[at + i][component] = values[run ? 0 : i];
                    at += count;
                }
            }
            return {};
        }
        unsigned shift = 0;
        for (std::size_t at = 0; at < length;) {
            if (reader.left() < 4)
                return too_short();
            auto const* p = reader.take(4);
            if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
                if (at == 0)
                    return hdr_error("First pixel of a scanline shouldn't be run length marker");
                if (shift > 24)
                    return hdr_error("a repeat count beyond the scanline");
                auto const count = std::size_t { p[3] } << shift;
                if (at + count > length)
                    return hdr_error(fmt::format("Wrong length of decoded scanline: got {}, expected {}", at + count, length));
                std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(at), count, pixels[at - 1]);
                at += count;
                shift += 8;
                continue;
            }
            pixels[at++] = { p[0], p[1], p[2], p[3] };
            shift = 0;
        }
        return {};
    }

    // A mantissa with its shared exponent, the middle of its step as Radiance
    // reads it, mapped linearly onto 0..255 with everything from 1 up white:
    // the same as an OpenEXR picture's linear values become 8-bit pixels.
    std::byte to_8_bit(unsigned char mantissa, unsigned char exponent)
    {
        if (exponent == 0)
            return std::byte { 0 };
        auto const value = std::ldexp(mantissa + 0.5, int { exponent } - (128 + 8));
        return static_cast<std::byte>(static_cast<unsigned>(std::lround(std::clamp(value, 0.0, 1.0) * 255)));
    }

}

Result<DecodedImage> decode_radiance_hdr(std::span<unsigned char const> bytes)
{
    Reader reader(bytes);
    auto const magic = reader.line();
    if (!magic || (*magic != "#?RADIANCE" && *magic != "#?RGBE"))
        return hdr_error("Radiance HDR signature not found");
    // The header's variables up to the empty line. EXPOSURE records a factor
    // already applied to the stored values (several multiply), so the stored
    // values are what the picture's maker meant to be seen and are shown as
    // they are; a malformed one still marks a damaged header.
    for (;;) {
        auto const line = reader.line();
        if (!line)
            return hdr_error("EOF in header");
        if (line->empty())
            break;
        if (line->starts_with("FORMAT=")) {
            auto const format = line->substr(7);
            if (format != "32-bit_rle_rgbe")
                return hdr_error(fmt::format("unsupported pixel format {}", format));
        } else if (line->starts_with("EXPOSURE=")) {
            auto const text = std::string(line->substr(9));
            char* end = nullptr;
            auto const value = std::strtod(text.c_str(), &end);
            while (end && (*end == ' ' || *end == '\t' || *end == '\r'))
                ++end;
            if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0)
                return hdr_error(fmt::format("Cannot parse EXPOSURE value {} as a positive number", text));
        }
    }
    auto const resolution = reader.line();
    if (!resolution)
        return hdr_error("EOF in dimensions line");
    ZV_TRY(auto const orientation, parse_resolution(*resolution));
    ZV_TRY_VOID(check_image_size(orientation.width, orientation.height));

    std::vector<std::byte> pixels(std::size_t { orientation.width } * orientation.height * 4);
    std::vector<std::array<unsigned char, 4>> scanline(orientation.length);
    for (std::uint32_t i = 0; i < orientation.scanlines; ++i) {
        ZV_TRY_VOID(read_scanline(reader, scanline));
        for (std::uint32_t j = 0; j < orientation.length; ++j) {
            auto const [x, y] = orientation.place(i, j);
            auto* out = &pixels[(std::size_t { y } * orientation.width + x) * 4];
            auto const& rgbe = scanline[j];
            for (std::size_t c = 0; c < 3; ++c)
                out[c] = to_8_bit(rgbe[c], rgbe[3]);
            out[3] = std::byte { 255 };
        }
    }
    return DecodedImage { std::move(pixels), orientation.width, orientation.height };
}

}
