/*
 * Walks byte strings one UTF-8 sequence at a time to quote them or to carry path bytes through
 * text and back, and shortens long ones. The quoting and path loops advance by the length
 * decode_utf8 returns; on 0 they take a single byte, so malformed input still moves them forward.
 * The shortening never decodes: it looks only at the byte patterns around its two cuts. No state
 * is kept between calls.
 */
#include <zevrat/base/text.hpp>

#include <fmt/format.h>

namespace zevrat {

namespace {

    // Works as a list of exceptions: controls, the soft hyphen, combining marks that would attach
    // to the character before them, invisible and direction-changing characters, and private-use
    // code points. A code point outside the list passes, even an unassigned one.
    bool is_printable(std::uint32_t c)
    {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xAD)
            return false;
        if (c >= 0x300 && c <= 0x36F) // combining diacritical marks
            return false;
        if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F))
            return false;
        if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF)
            return false;
        if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
            return false;
        return true;
    }

}

// Needs i < s.size(), since the first byte is read unchecked. The longer forms test `left` before
// their continuation bytes, so a sequence cut off by the end gives 0 instead of a read past it. cp
// may be written even when 0 is returned, so callers must look at the length first.
int decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp)
{
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong spellings of ASCII, so two-byte leads start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && cont(i + 1)) {
        cp = (c & 0x1Fu) << 6 | (b(i + 1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && cont(i + 1) && cont(i + 2)) {
        cp = (c & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
        // Refuses overlong forms and surrogates: E0 80 AF would otherwise decode to 0x2F, a second
        // spelling of "/".
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        cp = (c & 0x07u) << 18 | (b(i + 1) & 0x3Fu) << 12 | (b(i + 2) & 0x3Fu) << 6 | (b(i + 3) & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF)
            return 0;
        return 4;
    }
    return 0;
}

void append_quoted_text(std::string& out, std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        int length = decode_utf8(s, i, cp);
        if (length == 0) {
            cp = 0xFFFD; // Not UTF-8: shown as the replacement character.
            length = 1;
        }
        switch (cp) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\n':
            out.append("\\n");
            break;
        case 0:
            out.append("\\0");
            break;
        default:
            if (is_printable(cp)) {
                // Length 1 means a malformed byte, which must not be copied raw; a U+FFFD really
                // present in the text has length 3 and is copied below.
                if (cp == 0xFFFD && length == 1)
                    out.append("\xEF\xBF\xBD");
                else
                    out.append(s.data() + i, static_cast<std::size_t>(length));
            } else {
                out.append("\\u{");
                bool started = false;
                for (int shift = 20; shift >= 0; shift -= 4) {
                    unsigned nibble = (cp >> shift) & 0xF;
                    if (nibble != 0 || started || shift == 0) {
                        out.push_back(hex[nibble]);
                        started = true;
                    }
                }
                out.push_back('}');
            }
        }
        i += static_cast<std::size_t>(length);
    }
    out.push_back('"');
}

std::string quoted_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted_text(out, text);
    return out;
}

std::string bounded_text(std::string_view text, std::size_t keep)
{
    constexpr std::size_t slack = 64;
    if (text.size() <= 2 * keep + slack)
        return std::string(text);
    auto is_continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    std::size_t head = keep;
    // text[head] is the first byte left out; while it continues a character, the cut lies inside
    // one and moves back. The tail moves forward likewise, so either end may hold fewer than
    // `keep` bytes, and none if it is all continuation bytes.
    while (head > 0 && is_continuation(head))
        --head;
    std::size_t tail = text.size() - keep;
    while (tail < text.size() && is_continuation(tail))
        ++tail;
    return fmt::format(
        "{}[... {} of {} bytes left out ...]{}", text.substr(0, head), tail - head, text.size(), text.substr(tail));
}

namespace {

    // The private-use code points that stand for single bytes in a path's
    // text: U+F700 + byte, for the bytes 0x80 to 0xFF.
    constexpr std::uint32_t path_byte_base = 0xF700;

    bool stands_for_byte(std::uint32_t cp)
    {
        return cp >= path_byte_base + 0x80 && cp <= path_byte_base + 0xFF;
    }

    void append_byte_code_point(std::string& out, unsigned char byte)
    {
        // Always a three-byte sequence: byte 0xE9 becomes U+F7E9, written EF 9F A9.
        std::uint32_t cp = path_byte_base + byte;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }

}

std::string path_bytes_to_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint32_t cp = 0;
        int length = decode_utf8(bytes, i, cp);
        // A genuine U+F780 (EF 9E 80) is escaped as U+F7EF U+F79E U+F780; copied as it is, it
        // would come back as the single byte 0x80.
        if (length == 0 || stands_for_byte(cp)) {
            auto const count = length == 0 ? std::size_t(1) : static_cast<std::size_t>(length);
            for (std::size_t k = 0; k < count; ++k)
                append_byte_code_point(out, static_cast<unsigned char>(bytes[i + k]));
            i += count;
        } else {
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        }
    }
    return out;
}

std::string path_text_to_bytes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        int length = decode_utf8(text, i, cp);
        if (length == 0) {
            // Not text at all (never from our own writer): kept as it is.
            out.push_back(text[i]);
            ++i;
        } else if (stands_for_byte(cp)) {
            out.push_back(static_cast<char>(cp - path_byte_base));
            i += static_cast<std::size_t>(length);
        } else {
            out.append(text.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        }
    }
    return out;
}

}
