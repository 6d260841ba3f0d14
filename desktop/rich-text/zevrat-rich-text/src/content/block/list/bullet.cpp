/*
 * Measures, splits and trims a bullet list by its items through the seam helpers.
 */
#include "content/seam.hpp"

namespace zevrat::rich_text {

std::uint64_t BulletListNode::size() const
{
    return seam::node_size(content);
}

// Items left without content at the cut are dropped from either list.
BulletListNode BulletListNode::split_off(std::uint64_t at)
{
    return seam::split_container(*this, BulletListNode {}, at);
}

void BulletListNode::trim_start()
{
    seam::trim_children(content, seam::Edge::Start);
}

void BulletListNode::trim_end()
{
    seam::trim_children(content, seam::Edge::End);
}

}
