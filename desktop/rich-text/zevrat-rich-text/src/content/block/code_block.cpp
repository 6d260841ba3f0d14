/*
 * Measures, splits and trims a code block with the seam helpers, which leave white space at a cut
 * until a container trims it.
 */
#include "content/seam.hpp"

namespace zevrat::rich_text {

std::uint64_t CodeBlockNode::size() const
{
    return seam::node_size(content);
}

CodeBlockNode CodeBlockNode::split_off(std::uint64_t at)
{
    return seam::split_text_block(*this, CodeBlockNode {}, at);
}

void CodeBlockNode::trim_start()
{
    seam::trim_text_nodes(content, seam::Edge::Start);
}

void CodeBlockNode::trim_end()
{
    seam::trim_text_nodes(content, seam::Edge::End);
}

}
