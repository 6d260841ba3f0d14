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
#include <zevrat/json/describe.hpp>
#include <zevrat/json/source.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::rich_text {

// The deepest nesting of JSON objects and arrays the JSON reader accepts. A
// document deeper than this in its JSON form is rejected on reading, so the
// recursive operations below (sizes, splits, trims, copies, comparisons) never
// recurse further than this on a document that was read.
inline constexpr std::size_t max_nesting_depth = json::TextReader::depth_budget - 1;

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

// The inline content of paragraphs and headings, a tagged union whose only
// variant is `Text`.
struct InlineNode : std::variant<TextNode> {
    using variant::variant;

    bool operator==(InlineNode const&) const = default;
    TextNode& text() { return std::get<TextNode>(*this); }
    TextNode const& text() const { return std::get<TextNode>(*this); }
    std::uint64_t size() const { return text().size(); }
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
struct BlockNode : std::variant<ParagraphNode, HeadingNode, BulletListNode, OrderedListNode, CodeBlockNode, QuoteNode> {
    using variant::variant;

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

// Two document positions, read and written as sizes ("usize" in their
// errors); nothing checks them against the document.
struct Selection {
    json::Usize start {};
    json::Usize end {};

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

// The JSON form, the same wherever documents travel or are stored: every key
// written (absent values as null), blocks and inline nodes tagged by "type"
// ahead of their fields, list items and a code block's text nodes untagged.
// Reading requires every non-optional field and every tag, ignores unknown
// keys, and rejects anything nested deeper than the reader's depth budget.
// The descriptions below are declarations only; code that reads or writes
// documents includes <zevrat/json/json.hpp>.

namespace zevrat::json {

template<> struct Describe<rich_text::TextNode> {
    static constexpr auto def = record("TextNode", field("text", &rich_text::TextNode::text),
        field("bold", &rich_text::TextNode::bold), field("italic", &rich_text::TextNode::italic),
        field("code", &rich_text::TextNode::code), field("strike", &rich_text::TextNode::strike));
};

template<> struct Describe<rich_text::InlineNode> {
    static constexpr auto def = tagged("InlineNode", "type", wraps<rich_text::TextNode>("text", "Text"));
};

template<> struct Describe<rich_text::ParagraphNode> {
    static constexpr auto def = record("ParagraphNode", field("content", &rich_text::ParagraphNode::content));
};

template<> struct Describe<rich_text::HeadingNode> {
    static constexpr auto def = record("HeadingNode", field("level", &rich_text::HeadingNode::level),
        field("content", &rich_text::HeadingNode::content));
};

template<> struct Describe<rich_text::ListItemNode> {
    static constexpr auto def = record("ListItemNode", field("content", &rich_text::ListItemNode::content));
};

template<> struct Describe<rich_text::BulletListNode> {
    static constexpr auto def = record("BulletListNode", field("content", &rich_text::BulletListNode::content));
};

template<> struct Describe<rich_text::OrderedListNode> {
    static constexpr auto def = record("OrderedListNode", field("start", &rich_text::OrderedListNode::start),
        field("content", &rich_text::OrderedListNode::content));
};

template<> struct Describe<rich_text::CodeBlockNode> {
    static constexpr auto def = record("CodeBlockNode", field("content", &rich_text::CodeBlockNode::content));
};

template<> struct Describe<rich_text::QuoteNode> {
    static constexpr auto def = record("QuoteNode", field("content", &rich_text::QuoteNode::content));
};

template<> struct Describe<rich_text::BlockNode> {
    static constexpr auto def = tagged("BlockNode", "type", wraps<rich_text::ParagraphNode>("paragraph", "Paragraph"),
        wraps<rich_text::HeadingNode>("heading", "Heading"),
        wraps<rich_text::BulletListNode>("bullet-list", "BulletList"),
        wraps<rich_text::OrderedListNode>("ordered-list", "OrderedList"),
        wraps<rich_text::CodeBlockNode>("code-block", "CodeBlock"), wraps<rich_text::QuoteNode>("quote", "Quote"));
};

template<> struct Describe<rich_text::Selection> {
    static constexpr auto def
        = record("Selection", field("start", &rich_text::Selection::start), field("end", &rich_text::Selection::end));
};

template<> struct Describe<rich_text::RichText> {
    static constexpr auto def = record("RichText", field("selection", &rich_text::RichText::selection),
        field("content", &rich_text::RichText::content));
};

}
