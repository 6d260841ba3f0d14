/*
 * Checks how records are built from facts in seconds, how a record gets a fresh id, and how a list
 * of changes is applied to a map of records. The tests build their own inputs and share no state.
 */
#include "test_support.hpp"

#include <set>

using namespace zevrat::timeline_ops;
using namespace zevrat::timeline_ops::testing;

// Start and duration are rounded separately; the record's end is their sum.
TEST(BuildTickSegments, QuantizesAndLooksUpSources)
{
    SegmentFacts const facts[] = {
        { .id = "rounded",
            .start = 1.00005,
            .duration = 2.00005,
            .kind = SegmentKind::AudioClip,
            .clip_start = 0.5,
            .clip_duration = 7.0,
            .media_duration = 9.0 },
        { .id = "media",
            .start = 0,
            .duration = 1,
            .kind = SegmentKind::VideoClip,
            .group = "g",
            .clip_start = 0.25,
            .media_duration = 12.5 },
        { .id = "missing-clip", .start = 0, .duration = 1, .kind = SegmentKind::VideoClip, .clip_start = 1.0 },
        { .id = "layout",
            .start = 3,
            .duration = 1,
            .kind = SegmentKind::Layout,
            .clip_start = 1.0,
            .clip_duration = 4.0 },
    };
    LaneNumbers const lanes { { "rounded", 2 }, { "media", 3 }, { "layout", 7 } };
    auto const records = build_tick_segments(facts, lanes);
    ASSERT_EQ(records.size(), 4u);

    auto const& rounded = records.at("rounded");
    EXPECT_EQ(rounded.start, Ticks(10001));
    EXPECT_EQ(rounded.duration, Ticks(20001));
    EXPECT_EQ(rounded.end(), Ticks(30002));
    // Converting the end straight from seconds gives 30001, one tick less than 10001 + 20001 =
    // 30002, so an end must come from the rounded parts.
    EXPECT_EQ(quantize(3.0001), Ticks(30001));
    EXPECT_EQ(rounded.clip_start, Ticks(5000));
    EXPECT_EQ(rounded.source_duration, Ticks(70000)) << "the clip's own duration comes first";
    EXPECT_EQ(rounded.lane, 2u);

    auto const& media = records.at("media");
    // Without a clip_duration the media_duration is used: 12.5 seconds become 125000 ticks.
    EXPECT_EQ(media.source_duration, Ticks(125000));
    EXPECT_EQ(media.group, "g");
    EXPECT_EQ(media.source_id, "media");

    auto const& missing = records.at("missing-clip");
    EXPECT_EQ(missing.source_duration, std::nullopt);
    EXPECT_EQ(missing.clip_start, Ticks(10000));
    EXPECT_EQ(missing.lane, 0u) << "a segment resolution did not place is in lane 0";

    auto const& layout = records.at("layout");
    // The facts give this layout a clip_start and a clip_duration, yet its record keeps neither.
    EXPECT_EQ(layout.clip_start, std::nullopt);
    EXPECT_EQ(layout.source_duration, std::nullopt);
}

TEST(TickSegment, WithNewIdChangesOnlyTheId)
{
    auto const record = with_group(clip("a", 10, 20, 5, 3), "g");
    std::set<std::string> ids;
    for (int i = 0; i < 64; ++i) {
        auto copy = record.with_new_id();
        // Stops the test on a wrong length, because the checks below index up to position 23.
        ASSERT_EQ(copy.id.size(), 36u);
        // Position 14 is the version digit of a UUID, and position 19 holds its variant: 8, 9, a
        // or b.
        EXPECT_EQ(copy.id[14], '4');
        EXPECT_NE(std::string("89ab").find(copy.id[19]), std::string::npos) << copy.id;
        for (std::size_t i : { 8u, 13u, 18u, 23u })
            EXPECT_EQ(copy.id[i], '-');
        EXPECT_EQ(copy.id.find_first_not_of("0123456789abcdef-"), std::string::npos) << copy.id;
        ids.insert(copy.id);
        // With the old id put back, comparing whole records shows a lost group, lane or
        // clip_start. The new id must already be in the set by now.
        copy.id = record.id;
        EXPECT_EQ(copy, record);
    }
    EXPECT_EQ(ids.size(), 64u);
}

TEST(ApplyChanges, RemovesInsertsAndReplaces)
{
    // Removing an unknown id does nothing, an Insert on a taken id replaces the record, and an
    // Update of an unknown id adds it.
    auto const given = scene({ clip("a", 0, 10), clip("b", 10, 10) });
    std::vector<SegmentChange> const changes {
        { ChangeKind::Remove, clip("absent", 0, 1) },
        { ChangeKind::Remove, clip("a", 0, 10) },
        { ChangeKind::Insert, clip("b", 50, 5) },
        { ChangeKind::Update, clip("c", 70, 5) },
    };
    auto const result = apply_changes(given, changes);
    EXPECT_EQ(result, scene({ clip("b", 50, 5), clip("c", 70, 5) }));
    EXPECT_EQ(given.size(), 2u);
    EXPECT_EQ(apply_changes(given, std::span<SegmentChange const> {}), given);
}
