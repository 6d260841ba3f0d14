/*
 * Measures, splits and trims a heading through the seam helpers.
 */
#include "content/seam.hpp"

namespace zevrat::rich_text {

std::uint64_t HeadingNode::size() const
{
    return seam::node_size(content);
}

// The tail repeats the level, so both halves stay headings of the same rank.
HeadingNode HeadingNode::split_off(std::uint64_t at)
{
    return seam::split_text_block(*this, HeadingNode { level, {} }, at);
}

void HeadingNode::trim_start()
{
    seam::trim_text_nodes(content, seam::Edge::Start);
}

void HeadingNode::trim_end()
{
    seam::trim_text_nodes(content, seam::Edge::End);
}

}
