#include <zevrat/rich_text/rich_text.hpp>

#include <algorithm>
#include <variant>

namespace zevrat::rich_text {

namespace {

    // A node whose JSON object sits at `level`. Text nodes have no children and
    // are accounted for by their parent.
    struct Pending {
        std::variant<BlockNode const*, ListItemNode const*> node;
        std::size_t level;
    };

}

std::size_t nesting_depth(RichText const& document)
{
    // The document object, its content array and, when present, the
    // selection object.
    std::size_t deepest = 2;
    std::vector<Pending> pending;
    for (auto const& block : document.content)
        pending.push_back({ &block, 3 });

    auto account = [&](auto const& children, std::size_t level, auto&& push) {
        // The node's content array lies one level below its object, and the
        // children's objects one further.
        deepest = std::max(deepest, children.empty() ? level + 1 : level + 2);
        for (auto const& child : children)
            push(child, level + 2);
    };
    auto push_nothing = [](auto const&, std::size_t) {};
    auto push_child = [&](auto const& child, std::size_t level) { pending.push_back({ &child, level }); };

    while (!pending.empty()) {
        Pending next = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, next.level);
        if (auto const* item = std::get_if<ListItemNode const*>(&next.node)) {
            account((*item)->content, next.level, push_child);
            continue;
        }
        auto const& block = *std::get<BlockNode const*>(next.node);
        std::visit(
            [&](auto const& node) {
                using Node = std::decay_t<decltype(node)>;
                if constexpr (
                    std::is_same_v<Node,
                        ParagraphNode> || std::is_same_v<Node, HeadingNode> || std::is_same_v<Node, CodeBlockNode>)
                    account(node.content, next.level, push_nothing);
                else
                    account(node.content, next.level, push_child);
            },
            block);
    }
    return deepest;
}

}
