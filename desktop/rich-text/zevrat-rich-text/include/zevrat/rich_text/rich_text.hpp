#pragma once

// A scene's script: a rich-text document of block nodes that hold text nodes
// or further blocks. Documents are plain values: every node owns its children
// and strings outright, a copy is deep, and equality compares every selection,
// structure, text and style flag (an absent flag is not equal to false, and
// absent text is not equal to empty text).
//
// Document positions: a text node counts one position per Unicode scalar
// value of its text; every other node counts 2 (its opening and closing) plus
// its children. Blocks lie end to end from position 0, and a node's first
// child starts one position after the node.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::rich_text {

// The deepest nesting of JSON objects and arrays the JSON runtime reads. A
// document deeper than this in its JSON form is rejected on reading, so the
// recursive operations below (sizes, splits, trims, copies, comparisons) never
// recurse further than this on a document that was read.
inline constexpr std::size_t max_nesting_depth = 128;

struct TextNode {
    std::optional<std::string> text;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> code;
    std::optional<bool> strike;

    bool operator==(TextNode const&) const = default;

    // Unicode scalar values of the text; 0 when the text is absent.
    std::uint64_t size() const;
    // Keeps the first `at` scalar values here and returns the rest in a node
    // with the same style flags. Absent text stays absent on both sides.
    TextNode split_off(std::uint64_t at);
    // Removes Unicode white space at one end of the text, if there is text.
    void trim_start();
    void trim_end();
};

// The inline content of paragraphs and headings. `Text` is its only variant.
struct InlineNode {
    TextNode text;

    bool operator==(InlineNode const&) const = default;
    std::uint64_t size() const { return text.size(); }
};

struct BlockNode;

struct ParagraphNode {
    std::vector<InlineNode> content;

    bool operator==(ParagraphNode const&) const = default;
    std::uint64_t size() const;
    ParagraphNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
};

struct HeadingNode {
    std::uint32_t level = 0;
    std::vector<InlineNode> content;

    bool operator==(HeadingNode const&) const = default;
    std::uint64_t size() const;
    HeadingNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
};

struct CodeBlockNode {
    std::vector<TextNode> content;

    bool operator==(CodeBlockNode const&) const = default;
    std::uint64_t size() const;
    CodeBlockNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
};

// The element of both list kinds; not a block of its own.
struct ListItemNode {
    std::vector<BlockNode> content;

    bool operator==(ListItemNode const&) const;
    std::uint64_t size() const;
    ListItemNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
};

struct BulletListNode {
    std::vector<ListItemNode> content;

    bool operator==(BulletListNode const&) const = default;
    std::uint64_t size() const;
    BulletListNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
};

struct OrderedListNode {
    std::uint32_t start = 0;
    std::vector<ListItemNode> content;

    bool operator==(OrderedListNode const&) const = default;
    std::uint64_t size() const;
    OrderedListNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
};

struct QuoteNode {
    std::vector<BlockNode> content;

    bool operator==(QuoteNode const&) const;
    std::uint64_t size() const;
    QuoteNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
};

// A tagged union of the six block kinds, in their declaration order.
struct BlockNode {
    using Variant = std::variant<ParagraphNode, HeadingNode, BulletListNode, OrderedListNode, CodeBlockNode, QuoteNode>;
    Variant node;

    BlockNode(ParagraphNode n)
        : node(std::move(n))
    {
    }
    BlockNode(HeadingNode n)
        : node(std::move(n))
    {
    }
    BlockNode(BulletListNode n)
        : node(std::move(n))
    {
    }
    BlockNode(OrderedListNode n)
        : node(std::move(n))
    {
    }
    BlockNode(CodeBlockNode n)
        : node(std::move(n))
    {
    }
    BlockNode(QuoteNode n)
        : node(std::move(n))
    {
    }

    bool operator==(BlockNode const&) const = default;
    std::uint64_t size() const;
    // The tail after relative position `at`, as a block of the same kind.
    BlockNode split_off(std::uint64_t at);
    void trim_start();
    void trim_end();
    // Whether the block's own `content` list is empty.
    bool is_empty() const;
};

inline bool ListItemNode::operator==(ListItemNode const& other) const
{
    return content == other.content;
}
inline bool QuoteNode::operator==(QuoteNode const& other) const
{
    return content == other.content;
}

// Two document positions; nothing checks them against the document.
struct Selection {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(Selection const&) const = default;
};

struct RichText {
    std::optional<Selection> selection;
    std::vector<BlockNode> content;

    bool operator==(RichText const&) const = default;

    // The sum of the blocks' sizes.
    std::uint64_t size() const;

    // The position at the end of the document: the end of the last
    // paragraph's text when the last block is a paragraph, the total size
    // otherwise, 0 without blocks.
    std::uint64_t end_position() const;

    // Appends copies of `other`'s blocks (never merged with ours) and puts the
    // cursor at the start of the first appended block's text, or at our old
    // end when `other` has no blocks.
    void append(RichText const& other);

    // Cuts the document at `position`: this keeps the part before it (without
    // selection), the returned document holds the part after it (selection
    // 0..0). White space and nodes left empty at the seam are removed. Fails,
    // leaving the document unchanged, when no block ends at or after the
    // position: "Failed to split rich text at position: <position>".
    Result<RichText> split_at(std::uint64_t position);

    void trim_start();
    void trim_end();
};

// The nesting depth of the document's JSON form: every object and array
// counts one level, the document object being level 1. Walks the document
// without recursion, so it is safe to call on a document of any depth before
// handing it to the operations above; a depth above `max_nesting_depth` marks a
// document that did not come from JSON and must be refused.
std::size_t nesting_depth(RichText const&);

}
