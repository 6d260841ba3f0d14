// Collection utilities of the command handlers and the timeline pieces.

#include <zevrat/store/collections.hpp>
#include <zevrat/store/timeline_pieces.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::store {
namespace {

    TEST(CollectionsTest, SelectionUtilities)
    {
        // ("s1", "g") appears twice on purpose: filtering must keep both copies and their order,
        // and removal must drop both.
        std::vector<TimelineSelection> selection { { "s1", "g" }, { "s2", "g" }, { "s1", "h" }, { "s1", "g" } };
        EXPECT_EQ(selection_of_scene(selection, "s1"),
            (std::vector<TimelineSelection> { { "s1", "g" }, { "s1", "h" }, { "s1", "g" } }));
        EXPECT_TRUE(selection_of_scene(selection, "none").empty());
        // Ids are listed without regard to the scene and with duplicates, so "g" appears three
        // times.
        EXPECT_EQ(segment_ids(selection), (std::vector<std::string_view> { "g", "g", "h", "g" }));
        // Only entries that match in both ids go: the same segment id in another
        // scene stays.
        remove_selection(selection, "s1", "g");
        EXPECT_EQ(selection, (std::vector<TimelineSelection> { { "s2", "g" }, { "s1", "h" } }));

        std::vector<std::string> paths { "a", "b", "a", "c", "a" };
        store_core::remove_all_equal(paths, std::string("a"));
        EXPECT_EQ(paths, (std::vector<std::string> { "b", "c" }));
        // A value that is not there leaves the list as it was.
        store_core::remove_all_equal(paths, std::string("zz"));
        EXPECT_EQ(paths.size(), 2u);
    }

    TEST(CollectionsTest, OldestRecentProject)
    {
        auto recent = [](std::string id, double time) { return RecentProject { id, std::nullopt, "/p", time }; };
        struct Case {
            char const* name;
            store_core::IdMap<RecentProject> projects;
            char const* expected;
        };
        // Times are compared as whole seconds. 100.9 and 100.2 both count as 100, so "a" wins as
        // the first met, although its raw time is later. NaN counts as 0 and beats 50. Values such
        // as 1e300 do not fit an integer and are clamped, which keeps their order.
        Case const cases[] = {
            { "NaN ranks as zero", { { "a", recent("a", 50.0) }, { "b", recent("b", std::nan("")) } }, "b" },
            { "same whole second goes to the first met", { { "a", recent("a", 100.9) }, { "b", recent("b", 100.2) } },
                "a" },
            { "one entry", { { "x", recent("x", 7.0) } }, "x" },
            { "huge times saturate", { { "a", recent("a", 1e300) }, { "b", recent("b", -1e300) } }, "b" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const* oldest = oldest_recent_project(c.projects);
            ASSERT_NE(oldest, nullptr);
            EXPECT_EQ(oldest->id, c.expected);
        }
        // With no projects there is nothing to point at, so callers must expect null.
        EXPECT_EQ(oldest_recent_project({}), nullptr);
    }

    TEST(CollectionsTest, TreeWalks)
    {
        Take take;
        EXPECT_TRUE(clip_sources(take).empty());
        take.clips["1"].source = "cam";
        take.clips["2"].source = "cam";
        take.clips["3"].source = "mic";
        // The set reports "cam" once although two clips use it.
        EXPECT_EQ(clip_sources(take), (std::set<std::string> { "cam", "mic" }));

        store_core::IdMap<Scene> scenes;
        scenes["a"].name = "Intro";
        // Indexing alone creates a scene without a name; scene_names leaves it out instead of
        // returning an empty entry.
        scenes["b"];
        scenes["c"].name = "Outro";
        EXPECT_EQ(scene_names(scenes), (std::vector<std::string> { "Intro", "Outro" }));

        store_core::IdMap<Project> projects { { "p", {} }, { "q", {} } };
        // The search skips the given id and takes the first one left, so "p" yields "q" and "q"
        // yields "p". A lone project has no other, which gives std::nullopt.
        EXPECT_EQ(first_other_project_id(projects, "p"), "q");
        EXPECT_EQ(first_other_project_id(projects, "q"), "p");
        EXPECT_EQ(first_other_project_id({ { "p", {} } }, "p"), std::nullopt);

        store_core::IdMap<SceneTimelineSegment> segments;
        segments["v"].kind = SceneTimelineSegmentKind::VideoClip {};
        segments["a"].kind = SceneTimelineSegmentKind::AudioClip {};
        segments["l"].kind = SceneTimelineSegmentKind::Layout {};
        ASSERT_EQ(video_clip_segments(segments).size(), 1u);
        // The result points at the entry inside the map, not at a copy, so it is only usable while
        // that entry exists.
        EXPECT_EQ(video_clip_segments(segments)[0], &segments.at("v"));
        ASSERT_EQ(audio_clip_segments(segments).size(), 1u);
        EXPECT_EQ(audio_clip_segments(segments)[0], &segments.at("a"));
    }

    TEST(TimelinePiecesTest, WithTimesSharesTheModelAndCopiesTheKind)
    {
        SceneTimelineSegment segment;
        AbsoluteLayoutSegment piece { &segment,
            LayoutKind { LayoutKind::Custom { { CustomLayoutSource { "cam", 0, 0, 10, 10, 0, std::nullopt } } } }, 0,
            100 };
        auto copy = piece.with_times(10, 20);
        EXPECT_EQ(copy.model, &segment);
        EXPECT_EQ(copy.absolute_start_time, 10);
        EXPECT_EQ(copy.absolute_end_time, 20);
        // Emptying the copy's sources must leave the original with one source, which proves that
        // the kind is held by value even though the model pointer is shared.
        copy.kind->get_if<LayoutKind::Custom>()->sources.clear();
        EXPECT_EQ(piece.kind->get_if<LayoutKind::Custom>()->sources.size(), 1u);

        // A piece without a kind stays without one; with_times does not invent a default.
        AbsoluteLayoutSegment empty;
        EXPECT_FALSE(empty.with_times(1, 2).kind);
    }

    TEST(TimelinePiecesTest, DurationsInSeconds)
    {
        using Span = std::pair<TimeTicks, TimeTicks>;
        // The function takes its start and end accessors as arguments, so it works on a plain pair
        // as well as on a segment type.
        auto start = [](Span const& s) { return s.first; };
        auto end = [](Span const& s) { return s.second; };
        // 10000 ticks make one second: 35000 - 10000 = 25000 ticks, or 2.5 seconds. An empty span
        // yields 0.0 rather than being dropped.
        EXPECT_EQ(durations_in_seconds(std::vector<Span> { { 5, 5 }, { 10000, 35000 } }, start, end),
            (std::vector<double> { 0.0, 2.5 }));
        EXPECT_TRUE(durations_in_seconds(std::vector<Span> {}, start, end).empty());
    }

    TEST(TimelinePiecesTest, WordsOfText)
    {
        struct Case {
            char const* name;
            std::string_view text;
            std::vector<std::string_view> words;
        };
        // Separation follows the white space table, not how a character looks: the no-break space
        // splits, the zero width space does not. In the last case the byte FF starts no valid
        // sequence and stays attached to "a", while the ordinary space after it still splits.
        Case const cases[] = {
            { "empty", "", {} },
            { "white space only", " \t\n ", {} },
            { "blanks, tabs and line breaks", "  one\ttwo\nthree  ", { "one", "two", "three" } },
            { "no-break space separates", "a\u00A0b", { "a", "b" } },
            { "zero width space joins", "a\u200Bb", { "a\u200Bb" } },
            { "ideographic space separates", "x\u3000y", { "x", "y" } },
            { "ill-formed bytes stay in words", "a\xFF b", { "a\xFF", "b" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(words_of_text(c.text), c.words);
        }
    }

    TEST(TimelinePiecesTest, AudioLayerLabel)
    {
        EXPECT_EQ(audio_layer_label(AudioContentKind::Microphone, 0), "Microphone:0");
        // An absent content kind never equals Microphone, so it falls through to the Unknown label
        // and keeps its index.
        EXPECT_EQ(audio_layer_label(std::nullopt, 12), "Unknown:12");
    }

}
}
