/*
 * Measures, joins and splits whole documents. Positions add up block sizes from 0, with nothing
 * counted for the document itself, and both joining and splitting replace the selection.
 */
#include <zevrat/rich_text/rich_text.hpp>

#include "content/seam.hpp"

#include <fmt/format.h>

namespace zevrat::rich_text {

std::uint64_t RichText::size() const
{
    std::uint64_t total = 0;
    for (auto const& block : content)
        total += block.size();
    return total;
}

// A closing paragraph's own end is left out: a lone paragraph of size 4 ends at 3.
std::uint64_t RichText::end_position() const
{
    std::uint64_t total = size();
    if (!content.empty() && std::holds_alternative<ParagraphNode>(content.back()))
        return total - 1;
    return total;
}

void RichText::append(RichText const& other)
{
    std::uint64_t old_end = size();
    // Copied first: `other` may be this very document.
    std::vector<BlockNode> appended = other.content;
    content.insert(content.end(), std::make_move_iterator(appended.begin()), std::make_move_iterator(appended.end()));
    // Moving the blocks out leaves the vector's length unchanged, so empty() still tells whether
    // anything was added. The extra one steps past the first new block's opening.
    std::uint64_t cursor = appended.empty() ? old_end : old_end + 1;
    selection = Selection { cursor, cursor };
}

Result<RichText> RichText::split_at(std::uint64_t position)
{
    auto after = seam::split_children(content, position);
    if (!after)
        return Error(fmt::format("Failed to split rich text at position: {}", position));
    // A position beyond the last block has already returned an error with the document untouched.
    selection = std::nullopt;
    trim_end();
    RichText second { Selection { 0, 0 }, std::move(*after) };
    second.trim_start();
    return second;
}

void RichText::trim_start()
{
    seam::trim_children(content, seam::Edge::Start);
}

void RichText::trim_end()
{
    seam::trim_children(content, seam::Edge::End);
}

}
