/*
 * Measures, splits and trims a paragraph, whose size is two plus the sizes of its inline nodes.
 */
#include "content/seam.hpp"

namespace zevrat::rich_text {

std::uint64_t ParagraphNode::size() const
{
    return seam::node_size(content);
}

ParagraphNode ParagraphNode::split_off(std::uint64_t at)
{
    return seam::split_text_block(*this, ParagraphNode {}, at);
}

void ParagraphNode::trim_start()
{
    seam::trim_text_nodes(content, seam::Edge::Start);
}

void ParagraphNode::trim_end()
{
    seam::trim_text_nodes(content, seam::Edge::End);
}

}
