/*
 * Sizes, splits and trims one run of text, counting in Unicode scalar values but cutting at byte
 * offsets.
 */
#include <zevrat/rich_text/rich_text.hpp>
#include <zevrat/rich_text/unicode.hpp>

namespace zevrat::rich_text {

std::uint64_t TextNode::size() const
{
    return text ? unicode::count_scalars(*text) : 0;
}

// Both halves carry the same flags, and an absent text stays absent in both.
TextNode TextNode::split_off(std::uint64_t at)
{
    TextNode tail { std::nullopt, bold, italic, code, strike };
    if (text) {
        std::size_t cut = unicode::byte_offset_of(*text, at);
        tail.text = text->substr(cut);
        text->resize(cut);
    }
    return tail;
}

void TextNode::trim_start()
{
    if (text)
        text->erase(0, text->size() - unicode::trim_start(*text).size());
}

void TextNode::trim_end()
{
    if (text)
        text->resize(unicode::trim_end(*text).size());
}

}
