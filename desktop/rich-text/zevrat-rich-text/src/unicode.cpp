/*
 * Decodes UTF-8 one character at a time in either direction, and builds counting, trimming and
 * word splitting on that. Decoding forwards and backwards shares decode_range, which turns a
 * sequence of the wrong length into the replacement character. Trimming and splitting return views
 * into the caller's text, so that text must outlive them.
 */
#include <zevrat/rich_text/unicode.hpp>

#include <algorithm>

namespace zevrat::rich_text::unicode {

namespace {

    // The length of the sequence a lead byte announces; 1 for ASCII and for bytes
    // that cannot start a sequence (they decode alone, as U+FFFD).
    std::size_t sequence_length(unsigned char lead)
    {
        if (lead >= 0xC0 && lead < 0xE0)
            return 2;
        if (lead >= 0xE0 && lead < 0xF0)
            return 3;
        if (lead >= 0xF0 && lead < 0xF8)
            return 4;
        return 1;
    }

    // Expects the bytes after the lead to be continuation bytes, which both callers ensure. The
    // mask keeps the lead's payload bits, 0x1F for two bytes, and each further byte adds six: C2
    // A0 gives 2 << 6 | 0x20, which is 0xA0.
    char32_t decode_range(std::string_view text, std::size_t begin, std::size_t end)
    {
        auto lead = static_cast<unsigned char>(text[begin]);
        if (lead < 0x80)
            return lead;
        std::size_t length = sequence_length(lead);
        if (length == 1 || length != end - begin)
            return replacement_character;
        char32_t ch = lead & (0x7F >> length);
        for (std::size_t i = begin + 1; i < end; ++i)
            ch = (ch << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        return ch;
    }

}

char32_t decode_at(std::string_view text, std::size_t at, std::size_t& next)
{
    // Bounded by the text's end, so a sequence cut short there yields fewer bytes than announced
    // and decodes to U+FFFD.
    std::size_t limit = std::min(text.size(), at + sequence_length(static_cast<unsigned char>(text[at])));
    next = at + 1;
    while (next < limit && is_continuation(static_cast<unsigned char>(text[next])))
        ++next;
    return decode_range(text, at, next);
}

char32_t decode_before(std::string_view text, std::size_t end, std::size_t& begin)
{
    // Steps back over at most three continuation bytes, the most a four-byte sequence has, then
    // accepts the start only if its lead announces exactly the bytes covered.
    begin = end - 1;
    while (begin > 0 && end - begin < 4 && is_continuation(static_cast<unsigned char>(text[begin])))
        --begin;
    if (sequence_length(static_cast<unsigned char>(text[begin])) == end - begin)
        return decode_range(text, begin, end);
    // A stray continuation byte decodes alone, as it does going forwards.
    begin = end - 1;
    return decode_range(text, begin, end);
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

// Counts starting bytes just as count_scalars does, so the two agree. In C3 A9 61, index 1 gives
// offset 2 and index 2 gives the size, 3.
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

std::string_view trim_start(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next;
        if (!is_white_space(decode_at(text, begin, next)))
            break;
        begin = next;
    }
    return text.substr(begin);
}

// Walks backwards from the end, so the cost depends on the white space removed and not on the
// text's length. Text of white space alone gives an empty view.
std::string_view trim_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t begin;
        if (!is_white_space(decode_before(text, end, begin)))
            break;
        end = begin;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text)
{
    return trim_end(trim_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next;
        if (is_white_space(decode_at(text, at, next))) {
            // Two white space characters in a row leave `at` equal to `word_start`, so no empty
            // piece is added: "a  b" gives "a" and "b".
            if (at > word_start)
                words.push_back(text.substr(word_start, at - word_start));
            word_start = next;
        }
        at = next;
    }
    // The last word has no white space after it to trigger the push in the loop.
    if (text.size() > word_start)
        words.push_back(text.substr(word_start));
    return words;
}

}
