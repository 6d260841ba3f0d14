/*
 * Checks that change_text swaps the tokens lying wholly inside a tick range for the words of a new
 * text, and reports an error when no token does. The small helpers build segments, turn seconds
 * into ticks and compare token times with a tolerance. The first tests pin down hand-written
 * results on plain vectors. Later ones use such a result as the reference for moved segments and
 * for chunked token lists. The last two test the rounding and range check in detail on which the
 * choice of tokens rests.
 */
#include <zevrat/store/project/media/transcription/change_text.hpp>
#include <zevrat/store/token_list.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

using namespace zevrat::store::project::media::transcription;

namespace zevrat::store::project::media::transcription {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the token's own
// namespace; in the unnamed namespace below, failures would not use it.
void PrintTo(TranscriptToken const& token, std::ostream* out)
{
    *out << '"' << token.text << "\" " << token.start << ".." << token.end;
}

}

namespace {

TranscriptSegment segment(std::vector<TranscriptToken> tokens)
{
    return TranscriptSegment { std::move(tokens) };
}

// There are 10000 ticks to a second. Rounding matters because a product that lands just under a
// whole number would lose a tick in a plain cast. Nothing is clamped here, so pass only times
// whose tick count fits 64 bits.
std::int64_t ticks(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * 10000));
}

void expect_tokens_near(std::vector<TranscriptToken> const& actual, std::vector<TranscriptToken> const& expected)
{
    // Stops before the loop can index past the shorter list. A fatal failure leaves only this
    // helper; the calling test runs on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].text, expected[i].text);
        // Times of evenly shared words are computed, so they may differ from the written decimals
        // in the last bits.
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9);
    }
}

}

TEST(ChangeText, ReplacesTokensInsideTheRange)
{
    std::vector<TranscriptSegment> segments {
        segment({ { "Hello", 0.0, 0.5 }, { "old", 1.0, 1.4 }, { "words", 1.5, 2.0 }, { "bye", 2.5, 3.0 } }),
    };
    struct Case {
        char const* name;
        std::string text;
        std::vector<TranscriptToken> expected;
    };
    // The range 1.0 to 2.0 removes "old" and "words". Four words split that second into 0.25 each,
    // and the gap from 1.4 to 1.5 vanishes. Two words for two tokens take over the times one by
    // one, so there the gap stays. The last text has bytes outside ASCII, so a split that knew
    // only ASCII spaces would make a word of them.
    Case const cases[] = {
        { "more words share the span evenly", "one two three four",
            { { "Hello", 0.0, 0.5 }, { "one", 1.0, 1.25 }, { "two", 1.25, 1.5 }, { "three", 1.5, 1.75 },
                { "four", 1.75, 2.0 }, { "bye", 2.5, 3.0 } } },
        { "as many words keep the times", " new\tones ",
            { { "Hello", 0.0, 0.5 }, { "new", 1.0, 1.4 }, { "ones", 1.5, 2.0 }, { "bye", 2.5, 3.0 } } },
        { "one word spans the whole range", "single",
            { { "Hello", 0.0, 0.5 }, { "single", 1.0, 2.0 }, { "bye", 2.5, 3.0 } } },
        { "white space only deletes", " \xe3\x80\x80 ", { { "Hello", 0.0, 0.5 }, { "bye", 2.5, 3.0 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = change_text(c.text, segments, ticks(1.0), ticks(2.0));
        ASSERT_TRUE(changed.has_value());
        ASSERT_EQ(changed->size(), 1u);
        expect_tokens_near((*changed)[0].tokens, c.expected);
    }
}

// Both bounds are inclusive, but a token that reaches past either bound stays.
TEST(ChangeText, RangeBoundsAreInclusiveTicks)
{
    // The end of "b" is tick 30001, one past the bound of 30000, so only "a" is replaced and "x"
    // takes its times.
    std::vector<TranscriptSegment> segments { segment({ { "a", 1.0, 2.0 }, { "b", 2.0, 3.0001 } }) };
    auto changed = change_text("x", segments, ticks(1.0), ticks(3.0));
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ((*changed)[0].tokens, (std::vector<TranscriptToken> { { "x", 1.0, 2.0 }, { "b", 2.0, 3.0001 } }));

    // Halves round away from zero: 1.00005 s is tick 10001, outside a range
    // starting at 10001 only if it rounded down.
    std::vector<TranscriptSegment> half { segment({ { "h", 1.00005, 1.5 } }) };
    EXPECT_TRUE(change_text("y", half, 10001, ticks(1.5)).has_value());
    // With the start one tick later, "h" is no longer inside, and a range without a token is an
    // error, not an unchanged result.
    EXPECT_TRUE(change_text("y", half, 10002, ticks(1.5)).is_error());
}

TEST(ChangeText, FailsWhenTheRangeHoldsNoWholeToken)
{
    std::vector<TranscriptSegment> segments { segment({ { "long", 1.0, 3.0 } }), segment({}) };
    // The ranges lie within the token, cover only its start, cover only its end, and miss it
    // altogether. Overlap alone is never enough.
    for (auto [start, end] : { std::pair { 1.5, 2.5 }, { 0.0, 2.9 }, { 1.1, 5.0 }, { 4.0, 5.0 } }) {
        auto changed = change_text("x", segments, ticks(start), ticks(end));
        ASSERT_TRUE(changed.is_error());
        EXPECT_EQ(changed.error().message(), "Unable to find transcription injection point");
    }
    EXPECT_TRUE(change_text("x", std::vector<TranscriptSegment> {}, 0, 100).is_error());
}

// All new tokens go to the segment of the first removed token, at its place;
// the other segment keeps only its tokens outside the range, even if none.
TEST(ChangeText, RangeAcrossSegments)
{
    std::vector<TranscriptSegment> segments {
        segment({ { "keep", 0.0, 0.5 }, { "a", 1.0, 1.5 }, { "b", 1.5, 2.0 } }),
        segment({ { "c", 2.0, 2.5 } }),
        segment({ { "d", 2.5, 3.0 }, { "tail", 3.5, 4.0 } }),
    };
    // The tokens "a" to "d" go, and their span of 1.0 to 3.0 crosses all three segments, so two
    // words get one second each. The emptied middle segment still counts, which keeps the indexes
    // of the others stable.
    auto changed = change_text("one two", segments, ticks(1.0), ticks(3.0));
    ASSERT_TRUE(changed.has_value());
    ASSERT_EQ(changed->size(), 3u);
    expect_tokens_near((*changed)[0].tokens, { { "keep", 0.0, 0.5 }, { "one", 1.0, 2.0 }, { "two", 2.0, 3.0 } });
    EXPECT_TRUE((*changed)[1].tokens.empty());
    EXPECT_EQ((*changed)[2].tokens, (std::vector<TranscriptToken> { { "tail", 3.5, 4.0 } }));

    // The input is left as it was.
    EXPECT_EQ(segments[1].tokens.size(), 1u);
}

// Handing the segments over gives what copying them gives, wherever the new
// tokens land: in the first segment, in a later one, or none at all.
TEST(ChangeText, MovedSegmentsGiveTheSameResult)
{
    std::vector<TranscriptSegment> const segments {
        segment({ { "keep", 0.0, 0.5 }, { "a", 1.0, 1.5 } }),
        segment({ { "c", 2.0, 2.5 }, { "d", 2.5, 3.0 } }),
        segment({ { "tail", 3.5, 4.0 } }),
    };
    // The first removed token is "a", then "c", then "tail", so the words land in the first,
    // second and third segment; the last range holds nothing and must fail both ways.
    for (auto [start, end] : { std::pair { 1.0, 3.0 }, { 2.0, 2.6 }, { 3.5, 4.0 }, { 5.0, 6.0 } }) {
        SCOPED_TRACE(start);
        auto copied = change_text("one two three", segments, ticks(start), ticks(end));
        // A fresh copy for each range, since the call may empty what it is handed.
        auto handed = segments;
        auto moved = change_text("one two three", std::move(handed), ticks(start), ticks(end));
        ASSERT_EQ(copied.has_value(), moved.has_value());
        if (copied.has_value()) {
            EXPECT_EQ(*copied, *moved);
        }
    }
}

// Chunked token lists give the tokens that plain lists give, and share every
// chunk that holds no removed token.
TEST(ChangeText, ChunkedTokensShareTheUnchangedChunks)
{
    struct ChunkedSegment {
        zevrat::store::ChunkedList<TranscriptToken> tokens;
    };
    constexpr auto chunk = zevrat::store::ChunkedList<TranscriptToken>::chunk_size;
    // Three segments: 2.5 chunks of one-second tokens, then 3 tokens, then
    // one chunk; token i of the whole runs from i to i + 1 seconds.
    std::size_t const counts[] = { 2 * chunk + chunk / 2, 3, chunk };
    std::vector<TranscriptSegment> plain;
    std::vector<ChunkedSegment> chunked;
    // Runs on across the segments, so a token's start in seconds is also its index in the whole,
    // and the cases below can name tokens by time.
    double at = 0;
    for (std::size_t count : counts) {
        auto& p = plain.emplace_back();
        auto& c = chunked.emplace_back();
        for (std::size_t i = 0; i < count; ++i, at += 1) {
            TranscriptToken token { "w" + std::to_string(static_cast<int>(at)), at, at + 1 };
            p.tokens.push_back(token);
            c.tokens.push_back(token);
        }
    }
    double const second_chunk = static_cast<double>(chunk);
    double const second_segment = static_cast<double>(counts[0]);
    struct Case {
        char const* name;
        double start, end;
        std::string text;
    };
    // With whole-second tokens, a range from n to m removes tokens n to m - 1. "Across segments"
    // thus takes one token from the first segment, all three of the second and two of the third.
    // The last range overlaps tokens 0 and 1 but holds neither.
    Case const cases[] = {
        { "inside one chunk", second_chunk + 10, second_chunk + 12, "one two three four" },
        { "across a chunk boundary", second_chunk - 2, second_chunk + 2, "x" },
        { "a whole chunk removed", second_chunk, 2 * second_chunk, "" },
        { "across segments", second_segment - 1, second_segment + 5, "a b c" },
        { "the first token", 0, 1, "start" },
        { "no token inside", 0.5, 1.5, "none" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = change_text(c.text, plain, ticks(c.start), ticks(c.end));
        auto changed = change_text(c.text, chunked, ticks(c.start), ticks(c.end));
        ASSERT_EQ(changed.has_value(), expected.has_value());
        if (!changed.has_value()) {
            EXPECT_EQ(changed.error().message(), expected.error().message());
            continue;
        }
        ASSERT_EQ(changed->size(), expected->size());
        for (std::size_t s = 0; s < changed->size(); ++s) {
            auto const& tokens = (*changed)[s].tokens;
            EXPECT_EQ(std::vector<TranscriptToken>(tokens.begin(), tokens.end()), (*expected)[s].tokens);
            // Every chunk without a removed token comes back as it was.
            for (auto const& before : chunked[s].tokens.chunks()) {
                // Chunks are held by shared pointer, so the search below compares addresses: an
                // equal copy of an untouched chunk would fail. It works in both directions, as a
                // chunk that lost a token must not turn up again.
                bool kept = std::none_of(before->begin(), before->end(), [&](TranscriptToken const& token) {
                    return detail::token_inside(token.start, token.end, ticks(c.start), ticks(c.end));
                });
                auto const& after = tokens.chunks();
                EXPECT_EQ(std::find(after.begin(), after.end(), before) != after.end(), kept);
            }
        }
    }
}

// A token is inside exactly when its rounded ticks are, also half a tick or
// a tick off either bound, for odd values and for bounds too large for a
// double to hold every tick.
TEST(ChangeText, TokenInsideFollowsTheRoundedTicks)
{
    using detail::seconds_to_ticks;
    using detail::token_inside;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // From 2^53 on, doubles hold only even whole numbers: huge + 3 becomes huge + 4 when cast, so
    // comparing bounds as doubles would let in ticks past the end.
    constexpr std::int64_t huge = std::int64_t(1) << 53;
    std::pair<std::int64_t, std::int64_t> const ranges[] = {
        { 10000, 20000 }, { -20000, -10000 }, { 0, 0 }, { huge, huge + 3 }, { lowest, highest }, { -huge - 3, -huge },
    };
    double const offsets[] = { -2.0, -1.0001, -1.0, -0.5001, -0.5, -0.4999, 0.0, 0.4999, 0.5, 0.5001, 1.0, 1.0001, 2.0 };
    double const odd[] = { std::nan(""), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300, -1e300 };
    for (auto [range_start, range_end] : ranges) {
        std::vector<double> times(std::begin(odd), std::end(odd));
        for (double offset : offsets) {
            times.push_back((static_cast<double>(range_start) + offset) / 10000.0);
            times.push_back((static_cast<double>(range_end) + offset) / 10000.0);
        }
        // Every time is paired with every other, 31 by 31 for each range, so ends before starts
        // and mixes of NaN, infinite and ordinary times are covered too.
        for (double start : times) {
            for (double end : times) {
                // The plain definition, rounding first and comparing as integers, serves as the
                // reference. NaN counts as tick 0 and so is inside the range 0 to 0.
                bool expected = seconds_to_ticks(start) >= range_start && seconds_to_ticks(end) <= range_end;
                EXPECT_EQ(token_inside(start, end, range_start, range_end), expected)
                    << start << ".." << end << " in " << range_start << ".." << range_end;
            }
        }
    }
}

TEST(ChangeText, SecondsToTicks)
{
    using detail::seconds_to_ticks;
    EXPECT_EQ(seconds_to_ticks(1.5), 15000);
    // Minus half a tick goes to -1, away from zero, not to 0.
    EXPECT_EQ(seconds_to_ticks(-0.00005), -1);
    EXPECT_EQ(seconds_to_ticks(std::nan("")), 0);
    // Values beyond 64 bits stop at the nearest limit; llround alone gives no defined result for
    // them.
    EXPECT_EQ(seconds_to_ticks(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(seconds_to_ticks(-std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::min());
}
