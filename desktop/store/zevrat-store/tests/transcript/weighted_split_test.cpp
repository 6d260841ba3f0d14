/*
 * Checks weighted_split, which deals the words of a text out to parts in proportion to their
 * durations, keeping word order and returning one string per duration. One table covers successful
 * splits, the other the inputs that give an error instead of texts.
 */
#include <zevrat/store/project/media/transcription/weighted_split.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zevrat::store::project::media::transcription;

namespace {

// NaN equals nothing, so a total containing it cannot match 0, and its case expects words rather
// than the zero-total error.
double const not_a_number = std::numeric_limits<double>::quiet_NaN();

}

TEST(WeightedSplit, SharesWordsByDuration)
{
    struct Case {
        char const* name;
        std::string_view text;
        std::vector<double> durations;
        std::vector<std::string> expected;
    };
    // With durations 3 and 1, five words give shares of 3.75 and 1.25, which settle as 4 and 1. A
    // single duration returns the text untouched, even when it is 0. With several, words are
    // rejoined by one space, and U+00A0 and U+3000 separate words too.
    Case const cases[] = {
        { "equal scores go to the first part", "a b c", { 1, 1 }, { "a b", "c" } },
        { "three to one", "a b c d e", { 3, 1 }, { "a b c d", "e" } },
        { "empty text", "", { 1, 2, 3 }, { "", "", "" } },
        { "white space only", " \t\xe3\x80\x80 ", { 1, 2 }, { "", "" } },
        { "one duration keeps the text as it is", "  a   b ", { 0 }, { "  a   b " } },
        { "several durations normalise white space", "  a \n b\xc2\xa0 c ", { 1, 1, 1 }, { "a", "b", "c" } },
        { "a zero part gets nothing", "a b c", { 2, 0 }, { "a b c", "" } },
        { "NaN gives every word to the first part", "a b c", { 1, not_a_number, 1 }, { "a b c", "", "" } },
        { "more parts than words", "a b", { 1, 1, 1, 1 }, { "a", "b", "", "" } },
        { "proportional shares", "1 2 3 4 5 6 7 8 9 10", { 1, 2, 2 }, { "1 2", "3 4 5 6", "7 8 9 10" } },
        // A negative duration counts as 0: it neither takes words nor makes the
        // others' shares exceed the words there are.
        { "negative duration", "a b c", { 2, -1 }, { "a b c", "" } },
        { "negative duration weighs like a zero one", "a b c", { -5, 1, 1 }, { "a", "b", "c" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = weighted_split(c.text, c.durations);
        // Must stop here on failure, because the next line dereferences the result.
        ASSERT_TRUE(texts.has_value()) << texts.error().to_string();
        EXPECT_EQ(*texts, c.expected);
    }
}

TEST(WeightedSplit, Errors)
{
    struct Case {
        std::vector<double> durations;
        std::string_view message;
    };
    // Negative durations are raised to 0 before summing, so -1 and -2 total 0, not -3.
    Case const cases[] = {
        { {}, "No durations provided" },
        { { 0, 0 }, "Total duration is 0" },
        { { -0.0, 0 }, "Total duration is 0" },
        { { -1, -2 }, "Total duration is 0" },
    };
    for (auto const& c : cases) {
        auto texts = weighted_split("a b", c.durations);
        ASSERT_TRUE(texts.is_error());
        EXPECT_EQ(texts.error().message(), c.message);
    }
}
