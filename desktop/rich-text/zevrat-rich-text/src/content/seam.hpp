#pragma once

// The walks that every node kind shares: sizes of child lists, splitting a
// child list at a content offset, and trimming the edge of a child list that
// faces a seam. Each node kind's own file only says which of them it uses.

#include <zevrat/rich_text/rich_text.hpp>

#include <optional>
#include <utility>

namespace zevrat::rich_text::seam {

enum class Edge {
    Start,
    End,
};

inline TextNode& text_of(InlineNode& node)
{
    return node.text();
}
inline TextNode& text_of(TextNode& node)
{
    return node;
}

inline InlineNode split_child(InlineNode& node, std::uint64_t at)
{
    return InlineNode { node.text().split_off(at) };
}
template<typename Child> Child split_child(Child& node, std::uint64_t at)
{
    return node.split_off(at);
}

inline bool has_no_content(BlockNode const& node)
{
    return node.is_empty();
}
inline bool has_no_content(ListItemNode const& node)
{
    return node.content.empty();
}

// A node's size: its opening and closing plus its children.
template<typename Child> std::uint64_t node_size(std::vector<Child> const& children)
{
    std::uint64_t size = 2;
    for (auto const& child : children)
        size += child.size();
    return size;
}

// Cuts `children` at the offset `at`: the first child whose end reaches it is
// split, the children before it and its head stay, its tail and the children
// after it are returned. When no child reaches the offset, every child stays
// and nothing is returned.
template<typename Child>
std::optional<std::vector<Child>> split_children(std::vector<Child>& children, std::uint64_t at)
{
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        std::uint64_t end = start + children[i].size();
        if (end < at) {
            start = end;
            continue;
        }
        std::vector<Child> tail;
        tail.reserve(children.size() - i);
        tail.push_back(split_child(children[i], at - start));
        for (std::size_t j = i + 1; j < children.size(); ++j)
            tail.push_back(std::move(children[j]));
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i + 1), children.end());
        return tail;
    }
    return std::nullopt;
}

// The children after a node-relative position: q = 0 lies before the node's
// opening and, like an offset beyond the content, keeps every child.
template<typename Child> std::vector<Child> split_content(std::vector<Child>& children, std::uint64_t at)
{
    if (at == 0)
        return {};
    return split_children(children, at - 1).value_or(std::vector<Child> {});
}

// Removes white space at one edge of a list of text nodes, dropping nodes left
// without text until one keeps some.
template<typename Node> void trim_text_nodes(std::vector<Node>& nodes, Edge edge)
{
    while (!nodes.empty()) {
        auto& node = text_of(edge == Edge::Start ? nodes.front() : nodes.back());
        if (node.text) {
            if (edge == Edge::Start)
                node.trim_start();
            else
                node.trim_end();
            if (!node.text->empty())
                return;
        }
        if (edge == Edge::Start)
            nodes.erase(nodes.begin());
        else
            nodes.pop_back();
    }
}

// Trims the child at one edge and drops it when it ends up without content,
// until a child keeps some.
template<typename Child> void trim_children(std::vector<Child>& children, Edge edge)
{
    while (!children.empty()) {
        auto& child = edge == Edge::Start ? children.front() : children.back();
        if (edge == Edge::Start)
            child.trim_start();
        else
            child.trim_end();
        if (!has_no_content(child))
            return;
        if (edge == Edge::Start)
            children.erase(children.begin());
        else
            children.pop_back();
    }
}

// The split of a container: the tail holds the children after the offset,
// and both sides are cleaned at the seam.
template<typename Container> Container split_container(Container& head, Container tail, std::uint64_t at)
{
    tail.content = split_content(head.content, at);
    trim_children(head.content, Edge::End);
    trim_children(tail.content, Edge::Start);
    return tail;
}

// The split of a text block; trimming is left to the container that holds it.
template<typename Block> Block split_text_block(Block& head, Block tail, std::uint64_t at)
{
    tail.content = split_content(head.content, at);
    return tail;
}

}
