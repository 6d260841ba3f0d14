/*
 * Splits UTF-8 text into words at Unicode white space, and builds small timeline values: a copy of
 * a segment with new times, and labels for audio layers. words_of_text walks the text with decode,
 * which reports how many bytes to advance, and tests the decoded value with is_white_space.
 */
#include <zevrat/store/timeline_pieces.hpp>

#include <fmt/format.h>

namespace zevrat::store {

AbsoluteLayoutSegment AbsoluteLayoutSegment::with_times(TimeTicks start, TimeTicks end) const
{
    return { model, kind, start, end };
}

static bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the scalar value at `text[i]` and its length in bytes. A byte that
// does not start a well-formed sequence decodes as itself, one byte long; it
// is never white space.
static std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char const lead = byte(i);
    std::size_t length = lead < 0x80 ? 1
        : (lead >> 5) == 0x6         ? 2
        : (lead >> 4) == 0xE         ? 3
        : (lead >> 3) == 0x1E        ? 4
                                     : 0;
    if (length == 1)
        return { lead, 1 };
    // 0xFFFD is not in the white space table, so a stray or cut-off byte stays inside its word and
    // the scan moves on by one byte.
    if (length == 0 || i + length > text.size())
        return { 0xFFFD, 1 };
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. C2 A0 gives 2, then 2 * 64 + 0x20 = 0xA0.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return { 0xFFFD, 1 };
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    return { value, length };
}

// The views point into the caller's buffer, which must outlive them.
std::vector<std::string_view> words_of_text(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [c, length] = decode(text, i);
        if (is_white_space(c)) {
            if (start != std::string_view::npos)
                words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

std::string audio_layer_label(std::optional<AudioContentKind> content_kind, std::int32_t index)
{
    if (content_kind == AudioContentKind::Microphone)
        return fmt::format("Microphone:{}", index);
    return fmt::format("Unknown:{}", index);
}

}
