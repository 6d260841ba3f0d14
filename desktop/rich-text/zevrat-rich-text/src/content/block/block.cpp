/*
 * Forwards each block operation to whichever block type the variant currently holds, so callers
 * can handle every block alike.
 */
#include <zevrat/rich_text/rich_text.hpp>

namespace zevrat::rich_text {

std::uint64_t BlockNode::size() const
{
    return std::visit([](auto const& block) { return block.size(); }, *this);
}

// Wrapping each tail in BlockNode gives the visitor the single return type that std::visit
// requires.
BlockNode BlockNode::split_off(std::uint64_t at)
{
    return std::visit([at](auto& block) { return BlockNode(block.split_off(at)); }, *this);
}

void BlockNode::trim_start()
{
    std::visit([](auto& block) { block.trim_start(); }, *this);
}

void BlockNode::trim_end()
{
    std::visit([](auto& block) { block.trim_end(); }, *this);
}

bool BlockNode::is_empty() const
{
    return std::visit([](auto const& block) { return block.content.empty(); }, *this);
}

}
