/*
 * Measures, splits and trims a quote through its nested blocks; trimming recurses into the edge
 * child and drops it once empty.
 */
#include "content/seam.hpp"

namespace zevrat::rich_text {

std::uint64_t QuoteNode::size() const
{
    return seam::node_size(content);
}

QuoteNode QuoteNode::split_off(std::uint64_t at)
{
    return seam::split_container(*this, QuoteNode {}, at);
}

void QuoteNode::trim_start()
{
    seam::trim_children(content, seam::Edge::Start);
}

void QuoteNode::trim_end()
{
    seam::trim_children(content, seam::Edge::End);
}

}
