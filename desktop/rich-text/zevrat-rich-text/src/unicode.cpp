#include "unicode.hpp"

namespace zevrat::rich_text::unicode {

namespace {

    // Decodes the character that starts at `begin` (which must not be a
    // continuation byte) and ends before `end`; a malformed sequence decodes to
    // U+FFFD, which is not white space.
    char32_t decode(std::string_view text, std::size_t begin, std::size_t end)
    {
        auto lead = static_cast<unsigned char>(text[begin]);
        std::size_t length = end - begin;
        if (lead < 0x80)
            return lead;
        std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (expected != length)
            return 0xFFFD;
        char32_t ch = lead & (0x7F >> expected);
        for (std::size_t i = begin + 1; i < end; ++i)
            ch = (ch << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        return ch;
    }

    std::size_t next_boundary(std::string_view text, std::size_t at)
    {
        ++at;
        while (at < text.size() && is_continuation(static_cast<unsigned char>(text[at])))
            ++at;
        return at;
    }

    std::size_t previous_boundary(std::string_view text, std::size_t at)
    {
        while (at > 0) {
            --at;
            if (!is_continuation(static_cast<unsigned char>(text[at])))
                return at;
        }
        return 0;
    }

}

std::uint64_t count_scalars(std::string_view text)
{
    std::uint64_t count = 0;
    for (char byte : text) {
        if (!is_continuation(static_cast<unsigned char>(byte)))
            ++count;
    }
    return count;
}

std::size_t byte_offset_of(std::string_view text, std::uint64_t index)
{
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i])))
            continue;
        if (seen == index)
            return i;
        ++seen;
    }
    return text.size();
}

void trim_start(std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = next_boundary(text, begin);
        if (!is_white_space(decode(text, begin, next)))
            break;
        begin = next;
    }
    text.erase(0, begin);
}

void trim_end(std::string& text)
{
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t begin = previous_boundary(text, end);
        if (!is_white_space(decode(text, begin, end)))
            break;
        end = begin;
    }
    text.resize(end);
}

}
