/*
 * Measures, splits and trims a list item by walking its child blocks; a split drops blocks emptied
 * at the cut.
 */
#include "content/seam.hpp"

namespace zevrat::rich_text {

std::uint64_t ListItemNode::size() const
{
    return seam::node_size(content);
}

ListItemNode ListItemNode::split_off(std::uint64_t at)
{
    return seam::split_container(*this, ListItemNode {}, at);
}

void ListItemNode::trim_start()
{
    seam::trim_children(content, seam::Edge::Start);
}

void ListItemNode::trim_end()
{
    seam::trim_children(content, seam::Edge::End);
}

}
