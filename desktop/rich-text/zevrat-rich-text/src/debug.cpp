/*
 * Renders a document and its parts as one line of text that names each structure and its fields.
 * The to_debug_string overloads and list_text call each other, so the output follows the tree from
 * the document through its blocks down to the text nodes. The stream operators only forward to
 * those overloads, which keeps streamed and returned text identical.
 */
#include <zevrat/rich_text/debug.hpp>

#include <fmt/format.h>

#include <ostream>

namespace zevrat::rich_text {

namespace {

    // Keeps an absent value apart from a false or empty one: they print as None, Some(false) and
    // Some(""). The {:?} form quotes and escapes strings, so a quotation mark inside a text cannot
    // be taken for its end.
    template<typename T> std::string optional_text(std::optional<T> const& value)
    {
        if (!value)
            return "None";
        if constexpr (std::is_same_v<T, std::string>)
            return fmt::format("Some({:?})", *value);
        else
            return fmt::format("Some({})", *value);
    }

    // The element type picks the to_debug_string overload, so one template serves blocks, list
    // items, inline nodes and bare text nodes. An empty list gives [].
    template<typename Node> std::string list_text(std::vector<Node> const& nodes)
    {
        std::string text = "[";
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += to_debug_string(nodes[i]);
        }
        return text + "]";
    }

    // The visitor for to_debug_string on a block. std::visit needs a match for every alternative,
    // so a block type without one here fails to compile. Doubled braces are fmt's escape for a
    // literal brace.
    struct BlockText {
        std::string operator()(ParagraphNode const& node) const
        {
            return fmt::format("Paragraph(ParagraphNode {{ content: {} }})", list_text(node.content));
        }
        std::string operator()(HeadingNode const& node) const
        {
            return fmt::format(
                "Heading(HeadingNode {{ level: {}, content: {} }})", node.level, list_text(node.content));
        }
        std::string operator()(BulletListNode const& node) const
        {
            return fmt::format("BulletList(BulletListNode {{ content: {} }})", list_text(node.content));
        }
        std::string operator()(OrderedListNode const& node) const
        {
            return fmt::format(
                "OrderedList(OrderedListNode {{ start: {}, content: {} }})", node.start, list_text(node.content));
        }
        std::string operator()(CodeBlockNode const& node) const
        {
            return fmt::format("CodeBlock(CodeBlockNode {{ content: {} }})", list_text(node.content));
        }
        std::string operator()(QuoteNode const& node) const
        {
            return fmt::format("Quote(QuoteNode {{ content: {} }})", list_text(node.content));
        }
    };

}

std::string to_debug_string(TextNode const& node)
{
    return fmt::format("TextNode {{ text: {}, bold: {}, italic: {}, code: {}, strike: {} }}", optional_text(node.text),
        optional_text(node.bold), optional_text(node.italic), optional_text(node.code), optional_text(node.strike));
}

// The Text(...) wrapper marks an inline node; the text nodes of a code block are printed without
// it.
std::string to_debug_string(InlineNode const& node)
{
    return fmt::format("Text({})", to_debug_string(node.text()));
}

std::string to_debug_string(ListItemNode const& node)
{
    return fmt::format("ListItemNode {{ content: {} }}", list_text(node.content));
}

std::string to_debug_string(BlockNode const& node)
{
    return std::visit(BlockText {}, node);
}

std::string to_debug_string(Selection const& selection)
{
    return fmt::format("Selection {{ start: {}, end: {} }}", selection.start, selection.end);
}

std::string to_debug_string(RichText const& document)
{
    return fmt::format("RichText {{ selection: {}, content: {} }}",
        document.selection ? fmt::format("Some({})", to_debug_string(*document.selection)) : "None",
        list_text(document.content));
}

std::ostream& operator<<(std::ostream& out, TextNode const& node)
{
    return out << to_debug_string(node);
}
std::ostream& operator<<(std::ostream& out, BlockNode const& node)
{
    return out << to_debug_string(node);
}
std::ostream& operator<<(std::ostream& out, RichText const& document)
{
    return out << to_debug_string(document);
}

}
