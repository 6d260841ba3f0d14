#pragma once

// UTF-8 helpers for text positions, trimming and word splitting, shared by the
// rich-text documents and the store's text edits (transcripts, scene names).
// Texts normally come from JSON and are valid UTF-8; on anything else these
// helpers still stay inside the string: every byte that does not continue a
// character starts one, and a malformed sequence decodes to U+FFFD.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zevrat::rich_text::unicode {

inline constexpr char32_t replacement_character = 0xFFFD;

inline bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The characters with the Unicode White_Space property.
inline bool is_white_space(char32_t ch)
{
    return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0x85 || ch == 0xA0 || ch == 0x1680
        || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 || ch == 0x202F || ch == 0x205F
        || ch == 0x3000;
}

// The character that starts at byte `at` (below the size); `next` receives the
// byte offset after it.
char32_t decode_at(std::string_view, std::size_t at, std::size_t& next);
// The character that ends at byte `end` (above 0); `begin` receives its start.
char32_t decode_before(std::string_view, std::size_t end, std::size_t& begin);

std::uint64_t count_scalars(std::string_view);

// The byte offset of the scalar value numbered `index` (the size when
// `index` is at or beyond the end).
std::size_t byte_offset_of(std::string_view, std::uint64_t index);

// The text without the white space at its start, its end, or both.
std::string_view trim_start(std::string_view);
std::string_view trim_end(std::string_view);
std::string_view trim(std::string_view);

// The pieces of the text between white space, empty pieces dropped; each a
// view into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

}
