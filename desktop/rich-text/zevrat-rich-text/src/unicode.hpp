#pragma once

// UTF-8 helpers for document positions and trimming. Texts come from JSON and
// are valid UTF-8; on anything else these helpers still stay inside the
// string, counting every byte that does not continue a character as one.

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat::rich_text::unicode {

inline bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The Unicode White_Space characters.
inline bool is_white_space(char32_t ch)
{
    return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0x85 || ch == 0xA0 || ch == 0x1680
        || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 || ch == 0x202F || ch == 0x205F
        || ch == 0x3000;
}

std::uint64_t count_scalars(std::string_view);

// The byte offset of the scalar value numbered `index` (the size when
// `index` is at or beyond the end).
std::size_t byte_offset_of(std::string_view, std::uint64_t index);

// Removes white space at the start or at the end of `text`.
void trim_start(std::string& text);
void trim_end(std::string& text);

}
