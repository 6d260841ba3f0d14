/*
 * Measures, splits and trims an ordered list by its items through the seam helpers.
 */
#include "content/seam.hpp"

namespace zevrat::rich_text {

std::uint64_t OrderedListNode::size() const
{
    return seam::node_size(content);
}

// The tail takes the same `start` value as the head.
OrderedListNode OrderedListNode::split_off(std::uint64_t at)
{
    return seam::split_container(*this, OrderedListNode { start, {} }, at);
}

void OrderedListNode::trim_start()
{
    seam::trim_children(content, seam::Edge::Start);
}

void OrderedListNode::trim_end()
{
    seam::trim_children(content, seam::Edge::End);
}

}
