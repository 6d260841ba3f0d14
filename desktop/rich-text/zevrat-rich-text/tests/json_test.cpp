/*
 * Checks the JSON form of rich-text documents: what is written, what is accepted on reading, and
 * the exact message for each refusal. Most tests run a table of named cases, and SCOPED_TRACE puts
 * the case's name into a failure. Two further tests cover the nesting limit, where the reader must
 * agree with nesting_depth, and the debug text. The expected strings fix key order, wording and
 * column numbers, so a change to any of these in the reader or writer shows up here.
 */
#include <zevrat/json/json.hpp>
#include <zevrat/rich_text/rich_text.hpp>

#include "printers.hpp"

#include <gtest/gtest.h>

using namespace zevrat;
using namespace zevrat::rich_text;

namespace {

using zevrat::rich_text_tests::text;


// Wraps the innermost block in `depth` quotes, working outwards; a depth of 0 leaves it as the
// document's only block. Each quote adds two nesting levels, its object and its content array.
RichText nested_quotes(std::size_t depth, BlockNode innermost)
{
    BlockNode block = std::move(innermost);
    for (std::size_t i = 0; i < depth; ++i)
        block = QuoteNode { { std::move(block) } };
    return RichText { std::nullopt, { std::move(block) } };
}

}

// Absent values are written as null rather than left out, which keeps them apart from false.
// Inline text carries a type key, while list items and the text nodes of a code block do not.
TEST(RichTextJson, WritesEveryKeyInDeclarationOrder)
{
    struct Case {
        char const* name;
        RichText document;
        std::string_view expected;
    };
    Case const cases[] = {
        { "empty document", RichText {}, R"({"selection":null,"content":[]})" },
        { "absent and false flags differ",
            RichText { Selection { 1, 2 }, { ParagraphNode { { InlineNode { TextNode { "a", false } } } } } },
            R"({"selection":{"start":1,"end":2},"content":[{"type":"paragraph","content":[{"type":"text","text":"a","bold":false,"italic":null,"code":null,"strike":null}]}]})" },
        { "heading and untagged code text",
            RichText { std::nullopt,
                { HeadingNode { 9, {} }, CodeBlockNode { { TextNode { std::nullopt, std::nullopt, true } } } } },
            R"({"selection":null,"content":[{"type":"heading","level":9,"content":[]},{"type":"code-block","content":[{"text":null,"bold":null,"italic":true,"code":null,"strike":null}]}]})" },
        { "lists and quote",
            RichText { std::nullopt,
                { OrderedListNode { 3, { ListItemNode { { QuoteNode {} } } } },
                    BulletListNode { { ListItemNode {} } } } },
            R"({"selection":null,"content":[{"type":"ordered-list","start":3,"content":[{"content":[{"type":"quote","content":[]}]}]},{"type":"bullet-list","content":[{"content":[]}]}]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::to_text(c.document), c.expected);
        // Reading the same text back shows that nothing is lost, including the difference between
        // an absent and a false flag.
        auto back = json::from_text<RichText>(c.expected);
        // A fatal check, because the result is dereferenced next; it also ends the test, so later
        // cases do not run.
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, c.document);
    }
}

// Absent optional keys read the same as null, and unknown keys are skipped whatever their value.
// The array form lists fields in declaration order without names, and a block there is its tag
// followed by its fields.
TEST(RichTextJson, ReadsOptionalAndUnknownKeysLeniently)
{
    struct Case {
        char const* name;
        std::string_view input;
        RichText expected;
    };
    Case const cases[] = {
        { "content only", R"({"content": []})", RichText {} },
        { "null selection and text keys",
            R"({"selection":null,"content":[{"type":"paragraph","content":[{"type":"text","bold":null}]}]})",
            RichText { std::nullopt, { ParagraphNode { { InlineNode { TextNode {} } } } } } },
        { "a type key on a code block's text node is ignored",
            R"({"content":[{"type":"code-block","content":[{"type":"text","text":"x"}]}]})",
            RichText { std::nullopt, { CodeBlockNode { { text("x") } } } } },
        { "unknown keys are ignored",
            R"({"extra":[1,{}],"content":[{"type":"heading","level":9,"content":[],"id":"h"}]})",
            RichText { std::nullopt, { HeadingNode { 9, {} } } } },
        { "array form", R"([{"start":4,"end":4},[["quote",[]]]])", RichText { Selection { 4, 4 }, { QuoteNode {} } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = json::from_text<RichText>(c.input);
        ASSERT_TRUE(document.has_value()) << document.error().to_string();
        EXPECT_EQ(*document, c.expected);
    }
}

TEST(RichTextJson, RejectsMalformedDocuments)
{
    struct Case {
        char const* name;
        std::string_view input;
        std::string_view error;
    };
    // The column shows where the reader noticed the problem. A bad block tag or selection value is
    // reported at its own last character, but an error in a block's other fields is reported at
    // that block's closing brace: in the last case -1 ends at column 45 and the message says 59.
    Case const cases[] = {
        { "not a document", "3", "invalid type: integer `3`, expected struct RichText at line 1 column 1" },
        { "block tag in the wrong case", R"({"content":[{"type":"Paragraph","content":[]}]})",
            "unknown variant `Paragraph`, expected one of `paragraph`, `heading`, `bullet-list`, `ordered-list`, "
            "`code-block`, `quote` at line 1 column 31" },
        { "inline node without type", R"({"content":[{"type":"paragraph","content":[{"text":"a"}]}]})",
            "missing field `type` at line 1 column 57" },
        { "unknown inline tag", R"({"content":[{"type":"paragraph","content":[{"type":"texts"}]}]})",
            "unknown variant `texts`, expected `text` at line 1 column 61" },
        { "non-string tag", R"({"content":[{"type":3}]})",
            "invalid type: integer `3`, expected variant identifier at line 1 column 21" },
        { "heading without level", R"({"content":[{"type":"heading","content":[]}]})",
            "missing field `level` at line 1 column 43" },
        { "document without content", R"({"selection":null})", "missing field `content` at line 1 column 18" },
        { "selection without end", R"({"selection":{"start":1},"content":[]})",
            "missing field `end` at line 1 column 24" },
        { "selection of the wrong type", R"({"selection":3,"content":[]})",
            "invalid type: integer `3`, expected struct Selection at line 1 column 14" },
        { "negative selection start", R"({"selection":{"start":-1,"end":0},"content":[]})",
            "invalid value: integer `-1`, expected usize at line 1 column 24" },
        { "fractional selection end", R"({"selection":{"start":0,"end":1.5},"content":[]})",
            "invalid type: floating point `1.5`, expected usize at line 1 column 33" },
        { "key given twice", R"({"content":[{"type":"paragraph","content":[],"content":[]}]})",
            "duplicate field `content` at line 1 column 58" },
        { "text of the wrong type", R"({"content":[{"type":"code-block","content":[{"text":5}]}]})",
            "invalid type: integer `5`, expected a string at line 1 column 56" },
        { "negative start", R"({"content":[{"type":"ordered-list","start":-1,"content":[]}]})",
            "invalid value: integer `-1`, expected u32 at line 1 column 59" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = json::from_text<RichText>(c.input);
        // Must hold before error() is read on the next line.
        ASSERT_TRUE(document.is_error());
        EXPECT_EQ(document.error().to_string(), c.error);
    }
}

// A document nested deeper than the reader accepts is refused before any
// operation can recurse through it; one at the limit reads, and its depth
// matches what nesting_depth reports.
TEST(RichTextJson, NestingLimit)
{
    // The outermost quote sits at level 3 and each quote adds 2, so the paragraph is at 3 + 2 * 61
    // = 125. Its content array and text object bring the depth to 127.
    RichText at_limit = nested_quotes(61, ParagraphNode { { InlineNode { text("a") } } });
    ASSERT_EQ(nesting_depth(at_limit), max_nesting_depth);
    auto read = json::from_text<RichText>(json::to_text(at_limit));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, at_limit);
    // Position 62 passes the openings of 61 quotes and of the paragraph, landing just before the
    // "a", so the split recurses through every level.
    EXPECT_TRUE(read->split_at(62).has_value());

    // One more quote puts the paragraph at level 127. It is empty, so only its content array is
    // added, giving 128, one over the limit.
    RichText too_deep = nested_quotes(62, ParagraphNode {});
    ASSERT_EQ(nesting_depth(too_deep), max_nesting_depth + 1);
    auto refused = json::from_text<RichText>(json::to_text(too_deep));
    ASSERT_TRUE(refused.is_error());
    // Only the start of the message is compared, leaving the column free.
    EXPECT_TRUE(refused.error().to_string().starts_with("recursion limit exceeded at line 1 column "))
        << refused.error().to_string();

    // Each round opens two more levels and nothing is ever closed, so the reader has to give up
    // with an error instead of recursing 20000 levels deep. The text is also incomplete, which is
    // why just the failure is checked.
    std::string far_too_deep = R"({"content":)";
    for (int i = 0; i < 10000; ++i)
        far_too_deep += R"([{"type":"quote","content":)";
    EXPECT_TRUE(json::from_text<RichText>(far_too_deep).is_error());
}

// The quotation mark inside the text must come out escaped, and the empty list item must still
// show its empty content.
TEST(RichTextModel, DebugTextNamesStructuresAndFieldsInOrder)
{
    RichText document = RichText { Selection { 1, 2 },
        { HeadingNode { 2, { InlineNode { text("a\"b") } } }, BulletListNode { { ListItemNode {} } } } };
    EXPECT_EQ(json::debug_text(document),
        "RichText { selection: Some(Selection { start: 1, end: 2 }), content: [Heading(HeadingNode { level: 2, "
        "content: [Text(TextNode { text: Some(\"a\\\"b\"), bold: None, italic: None, code: None, strike: None "
        "})] }), BulletList(BulletListNode { content: [ListItemNode { content: [] }] })] }");
}
