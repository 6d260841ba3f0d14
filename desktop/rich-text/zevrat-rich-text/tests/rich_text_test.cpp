#include <zevrat/json/json.hpp>
#include <zevrat/rich_text/rich_text.hpp>

#include "printers.hpp"
#include <fmt/format.h>

#include <gtest/gtest.h>

using namespace zevrat::rich_text;

namespace {

using zevrat::rich_text_tests::text;

TextNode bold(std::string value)
{
    return TextNode { std::move(value), true };
}

BlockNode para(std::vector<TextNode> nodes)
{
    ParagraphNode paragraph;
    for (auto& node : nodes)
        paragraph.content.push_back(InlineNode { std::move(node) });
    return paragraph;
}
BlockNode para(std::string value)
{
    return para(std::vector { text(std::move(value)) });
}
BlockNode heading(std::uint32_t level, std::string value)
{
    return HeadingNode { level, { InlineNode { text(std::move(value)) } } };
}
BlockNode code(std::string value)
{
    return CodeBlockNode { { text(std::move(value)) } };
}
BlockNode quote(std::vector<BlockNode> blocks)
{
    return QuoteNode { std::move(blocks) };
}
ListItemNode item(std::vector<BlockNode> blocks)
{
    return ListItemNode { std::move(blocks) };
}
BlockNode bullets(std::vector<ListItemNode> items)
{
    return BulletListNode { std::move(items) };
}
BlockNode ordered(std::uint32_t start, std::vector<ListItemNode> items)
{
    return OrderedListNode { start, std::move(items) };
}

RichText doc(std::vector<BlockNode> blocks)
{
    return RichText { std::nullopt, std::move(blocks) };
}
RichText selected(std::vector<BlockNode> blocks, std::uint64_t start, std::uint64_t end)
{
    return RichText { Selection { start, end }, std::move(blocks) };
}

}

TEST(RichTextModel, Sizes)
{
    struct Case {
        char const* name;
        RichText document;
        std::uint64_t size;
    };
    Case const cases[] = {
        { "no blocks", doc({}), 0 },
        { "empty paragraph", doc({ ParagraphNode {} }), 2 },
        { "bullet list of one empty paragraph", doc({ bullets({ item({ ParagraphNode {} }) }) }), 6 },
        { "two-byte letter counts once", doc({ para("h\xc3\xa9llo") }), 7 },
        { "astral character counts once", doc({ para("a\xf0\x9f\x98\x80") }), 4 },
        { "absent text adds nothing", doc({ para({ TextNode {}, text("ab") }) }), 4 },
        { "paragraph and heading", doc({ para("Hi"), heading(1, "Yo") }), 8 },
        { "quote, ordered list and code", doc({ quote({ para("a") }), ordered(1, { item({ code("bc") }) }) }), 13 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.document.size(), c.size);
    }
}

TEST(RichTextModel, EqualityDistinguishesEveryField)
{
    struct Case {
        char const* name;
        RichText a, b;
    };
    Case const cases[] = {
        { "absent and empty text", doc({ para({ TextNode {} }) }), doc({ para({ text("") }) }) },
        { "absent and false flag", doc({ para({ text("x") }) }), doc({ para({ TextNode { "x", false } }) }) },
        { "heading levels", doc({ heading(1, "x") }), doc({ heading(2, "x") }) },
        { "ordered list starts", doc({ ordered(1, {}) }), doc({ ordered(3, {}) }) },
        { "paragraph and code block", doc({ para("x") }), doc({ code("x") }) },
        { "selections", selected({ para("x") }, 1, 1), selected({ para("x") }, 1, 2) },
        { "selection and none", selected({}, 0, 0), doc({}) },
        { "nested text", doc({ quote({ bullets({ item({ para("a") }) }) }) }),
            doc({ quote({ bullets({ item({ para("b") }) }) }) }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.a, c.b);
        EXPECT_EQ(c.a, RichText(c.a));
    }
}

TEST(RichTextModel, CopyIsDeep)
{
    RichText original = doc({ quote({ bullets({ item({ para("one") }) }) }) });
    RichText copy = original;
    auto& list = std::get<BulletListNode>(std::get<QuoteNode>(copy.content[0]).content[0]);
    std::get<ParagraphNode>(list.content[0].content[0]).content[0].text().text = "changed";
    EXPECT_EQ(original, doc({ quote({ bullets({ item({ para("one") }) }) }) }));
    EXPECT_NE(original, copy);
}

TEST(RichTextOperations, EndPosition)
{
    EXPECT_EQ(doc({ para("Hi") }).end_position(), 3u);
    EXPECT_EQ(doc({ para("Hi"), heading(1, "Yo") }).end_position(), 8u);
    EXPECT_EQ(doc({ heading(1, "Yo") }).end_position(), 4u);
    EXPECT_EQ(doc({}).end_position(), 0u);
}

TEST(RichTextOperations, AppendKeepsBlocksApartAndPlacesTheCursor)
{
    RichText a = doc({ para("a") });
    a.append(doc({ para("b") }));
    EXPECT_EQ(a, selected({ para("a"), para("b") }, 4, 4));

    RichText unchanged = doc({ para("a") });
    unchanged.append(doc({}));
    EXPECT_EQ(unchanged, selected({ para("a") }, 3, 3));

    RichText empty = doc({});
    RichText other = doc({ quote({ para("q") }) });
    empty.append(other);
    EXPECT_EQ(empty, selected({ quote({ para("q") }) }, 1, 1));
    EXPECT_EQ(other, doc({ quote({ para("q") }) }));

    RichText twice = doc({ para("a"), quote({ para("b") }) });
    twice.append(twice);
    EXPECT_EQ(twice, selected({ para("a"), quote({ para("b") }), para("a"), quote({ para("b") }) }, 9, 9));
}

TEST(RichTextOperations, SplitAt)
{
    RichText hello = doc({ para("Hello world") });
    auto ab_cd = doc({ para("ab"), para("cd") });
    auto one_two = doc({ bullets({ item({ para("one") }), item({ para("two") }) }) });
    auto lone_x = doc({ bullets({ item({ para("x") }) }) });
    struct Case {
        char const* name;
        RichText document;
        std::uint64_t position;
        std::vector<BlockNode> before, after;
    };
    Case const cases[] = {
        { "space at the cut is trimmed", hello, 6, { para("Hello") }, { para("world") } },
        { "just inside the paragraph", hello, 1, {}, { para("Hello world") } },
        { "end of the text", hello, 12, { para("Hello world") }, {} },
        { "end of the paragraph", hello, 13, { para("Hello world") }, {} },
        { "document start", hello, 0, { para("Hello world") }, {} },
        { "between paragraphs", ab_cd, 4, { para("ab") }, { para("cd") } },
        { "inside the second paragraph's opening", ab_cd, 5, { para("ab") }, { para("cd") } },
        { "empty styled tail disappears", doc({ para({ bold("Hello "), text("world") }) }), 7,
            { para({ bold("Hello") }) }, { para("world") } },
        { "blank paragraph at the seam is removed", doc({ para("ab"), para("   "), para("cd") }), 4, { para("ab") },
            { para("cd") } },
        { "inside a list item", one_two, 5, { bullets({ item({ para("on") }) }) },
            { bullets({ item({ para("e") }), item({ para("two") }) }) } },
        { "between list items", one_two, 8, { bullets({ item({ para("one") }) }) },
            { bullets({ item({ para("two") }) }) } },
        { "ordered lists keep their start", doc({ ordered(3, { item({ para("a") }), item({ para("b") }) }) }), 6,
            { ordered(3, { item({ para("a") }) }) }, { ordered(3, { item({ para("b") }) }) } },
        { "inside a quote", doc({ quote({ para("ab"), para("cd") }) }), 5, { quote({ para("ab") }) },
            { quote({ para("cd") }) } },
        { "list at the start, position 0", lone_x, 0, { bullets({ item({ para("x") }) }) }, {} },
        { "list at the start, position 1", lone_x, 1, { bullets({ item({ para("x") }) }) }, {} },
        { "list at the start, position 2", lone_x, 2, { bullets({ item({ para("x") }) }) }, {} },
        { "list at the start, position 3", lone_x, 3, {}, { bullets({ item({ para("x") }) }) } },
        { "heading tail keeps its level", doc({ heading(2, "ab") }), 2, { heading(2, "a") }, { heading(2, "b") } },
        { "code block", doc({ code("a  b") }), 2, { code("a") }, { code("b") } },
        { "cut between multibyte letters", doc({ para("h\xc3\xa9llo") }), 3, { para("h\xc3\xa9") }, { para("llo") } },
        { "Unicode white space is trimmed, inner edges kept",
            doc({ para(" a\xe3\x80\x80\xc2\xa0"
                       "b ") }),
            3, { para(" a") }, { para("b ") } },
        { "absent text splits into absent halves", doc({ para({ TextNode { std::nullopt, true }, text("ab") }) }), 2,
            { para({ TextNode { std::nullopt, true }, text("a") }) }, { para("b") } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RichText document = c.document;
        auto after = document.split_at(c.position);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(document, doc(c.before));
        EXPECT_EQ(*after, selected(c.after, 0, 0));
    }
}

TEST(RichTextOperations, SplitAtBeyondTheEndFailsAndLeavesTheDocument)
{
    RichText hello = selected({ para("Hello world") }, 2, 3);
    auto result = hello.split_at(14);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "Failed to split rich text at position: 14");
    EXPECT_EQ(hello, selected({ para("Hello world") }, 2, 3));

    for (std::uint64_t position : { 0, 1, 7 }) {
        RichText empty = doc({});
        auto failed = empty.split_at(position);
        ASSERT_TRUE(failed.is_error());
        EXPECT_EQ(failed.error().message(), fmt::format("Failed to split rich text at position: {}", position));
    }
}

// An absent text stays absent on both sides of a cut, keeping its flags.
TEST(RichTextOperations, TextNodeSplitKeepsFlagsAndAbsence)
{
    TextNode absent { std::nullopt, true, false };
    TextNode tail = absent.split_off(0);
    EXPECT_EQ(absent, (TextNode { std::nullopt, true, false }));
    EXPECT_EQ(tail, (TextNode { std::nullopt, true, false }));

    TextNode styled { "abc", std::nullopt, true, std::nullopt, false };
    EXPECT_EQ(styled.split_off(1), (TextNode { "bc", std::nullopt, true, std::nullopt, false }));
    EXPECT_EQ(styled, (TextNode { "a", std::nullopt, true, std::nullopt, false }));
}

TEST(RichTextModel, NestingDepthOfTheJsonForm)
{
    auto nested_quotes = [](std::size_t depth, BlockNode innermost) {
        BlockNode block = std::move(innermost);
        for (std::size_t i = 0; i < depth; ++i)
            block = quote({ std::move(block) });
        return doc({ std::move(block) });
    };
    struct Case {
        char const* name;
        RichText document;
        std::size_t depth;
    };
    Case const cases[] = {
        { "no blocks", doc({}), 2 },
        { "empty paragraph", doc({ ParagraphNode {} }), 4 },
        { "paragraph with text", doc({ para("a") }), 5 },
        { "list item paragraph", doc({ bullets({ item({ para("a") }) }) }), 9 },
        { "deepest branch counts", doc({ para("a"), quote({ quote({}) }), para("b") }), 6 },
        { "at the limit", nested_quotes(61, para("a")), max_nesting_depth },
        { "one level too deep", nested_quotes(62, ParagraphNode {}), max_nesting_depth + 1 },
        { "far too deep", nested_quotes(1000, ParagraphNode {}), 2004 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nesting_depth(c.document), c.depth);
    }
}
