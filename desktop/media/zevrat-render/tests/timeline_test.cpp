// The render timeline's lookups and its JSON document. The document is held
// in a golden file; run with ZEVRAT_REBASELINE=1 to rewrite it after an
// intended change, and read the difference.

#include <zevrat/render/cursor.hpp>
#include <zevrat/render/timeline.hpp>

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zevrat::render {
namespace {

    using test_support::CapturedLog;

    // The braces build T as an aggregate, member by member in declaration order, and the result is
    // moved into the shared const object. Arguments must therefore follow the order of the
    // struct's fields.
    template<typename T, typename... Args> std::shared_ptr<T const> shared(Args&&... args)
    {
        return std::make_shared<T const>(T { std::forward<Args>(args)... });
    }

    // The first two arguments are the range on the timeline. The position in the media comes last
    // so it can be left out, although the segment itself stores it before the range.
    VideoSegmentPtr clip(double start, double end, std::string path = "a.mp4", double media = 0)
    {
        return shared<VideoSegment>(segment_kind::Video { path, std::nullopt, false }, media, start, end);
    }

    // Feeds both the golden document and the duration check, so a changed value here needs the
    // golden file rewritten, and a changed end time may move the expected 8.25 as well.
    Timeline sample_timeline()
    {
        auto timeline = make_timeline();
        // Seven segments of one second each, end to end. The last has no kind, and some layer
        // names are left empty, so the document also shows how absent values are written.
        timeline.layout = shared<LayoutTrack>(std::vector<LayoutSegmentPtr> {
            shared<LayoutSegment>(layout_kind::Custom { { { "camera", -10, 20, 300, 200, 12, true } } }, 0.0, 1.0, true),
            shared<LayoutSegment>(layout_kind::CameraFullscreen { "camera" }, 1.0, 2.0, false),
            shared<LayoutSegment>(layout_kind::ScreenFullscreen { std::nullopt }, 2.0, 3.0, false),
            shared<LayoutSegment>(layout_kind::CornerOverlay { {}, {}, corner::TopLeft {} }, 3.0, 4.0, false),
            shared<LayoutSegment>(layout_kind::Side { "screen", "camera", side_position::Before {} }, 4.0, 5.0, false),
            shared<LayoutSegment>(layout_kind::FloatingSide { "screen", "camera", side_position::After {} }, 5.0, 6.0, false),
            shared<LayoutSegment>(std::nullopt, 6.0, 7.0, false),
        });
        timeline.background = shared<BackgroundTrack>(std::vector<BackgroundSegmentPtr> {
            shared<BackgroundSegment>(background::Solid { { 255, 0, 0 } }, 0.0, 1.5),
            shared<BackgroundSegment>(background::Gradient { { 0, 0, 0 }, { 10, 20, 30 } }, 1.5, 7.0),
        });
        // The first layer has an empty id, no segments and no content kind. In the second, the
        // still's path holds quotes and a tab, which JSON must escape.
        timeline.video = {
            shared<VideoLayer>("", std::vector<VideoSegmentPtr> {}, std::nullopt),
            shared<VideoLayer>("screen",
                std::vector<VideoSegmentPtr> {
                    shared<VideoSegment>(segment_kind::Video { "/media/screen.mp4", "/media/screen.cursor", true }, 0.5, 0.0, 4.0),
                    shared<VideoSegment>(segment_kind::Video { std::nullopt, std::nullopt, false }, 0.0, 4.0, 5.0),
                    shared<VideoSegment>(segment_kind::Image { "/media/still \"1\"\t.png" }, 0.0, 5.0, 6.5),
                },
                content_kind::Screen {}),
        };
        // NaN has no JSON number form, and 1e-7 is small enough to test how short floats are
        // printed. The second segment has no path and ends at 8.25, later than anything else in
        // the timeline.
        timeline.audio = { shared<AudioLayer>("microphone",
            std::vector<AudioSegmentPtr> {
                shared<AudioSegment>(std::optional<std::filesystem::path>("/media/mic.wav"), 0.1, 0.0, 2.0,
                    AudioFilters { 2.0f, noise_mode::Auto {}, 0.1f }),
                shared<AudioSegment>(std::nullopt, 0.0, 2.0, 8.25, AudioFilters { std::nanf(""), noise_mode::Quality {}, 1e-7f }),
            }) };
        // One segment has a focus point and the other none, so both forms reach the document.
        timeline.screen_zoom = shared<ScreenZoomTrack>(std::vector<ScreenZoomSegmentPtr> {
            shared<ScreenZoomSegment>(1.0, 2.0, 2.0f, FocusPoint { 0.25f, 0.75f }),
            shared<ScreenZoomSegment>(2.0, 3.0, 1.5f, std::nullopt),
        });
        return timeline;
    }

    TEST(Timeline, LookupsTakeTheFirstSegmentHoldingTheTime)
    {
        auto timeline = make_timeline();
        EXPECT_EQ(duration(timeline), 0.0);
        // The two segments overlap from 1.0 to 2.0, so a time in between can tell which one the
        // lookup prefers.
        timeline.layout = shared<LayoutTrack>(std::vector<LayoutSegmentPtr> {
            shared<LayoutSegment>(layout_kind::CameraFullscreen { "a" }, 0.0, 2.0, false),
            shared<LayoutSegment>(layout_kind::CameraFullscreen { "b" }, 1.0, 3.0, false),
        });
        // Both dereferences rely on every segment of this timeline having a kind and a layer name,
        // and std::get would throw for another layout kind.
        auto layer_at = [&](double t) {
            auto segment = layout_at(timeline, t);
            return segment ? *std::get<layout_kind::CameraFullscreen>(*segment->kind).layer : std::string("none");
        };
        EXPECT_EQ(layer_at(1.5), "a"); // both hold it: the earlier wins
        EXPECT_EQ(layer_at(2.0), "b"); // the end is exclusive
        EXPECT_EQ(layer_at(3.0), "none");
        // Layout and background end at 7.0, video at 6.5 and zoom at 3.0, so a duration that
        // overlooked the audio would come out as 7.0.
        EXPECT_EQ(duration(sample_timeline()), 8.25); // the audio layer ends last
    }

    TEST(Timeline, LayersOfEachKindInDrawingOrder)
    {
        struct Case {
            TimelineLayoutKind kind;
            std::vector<std::string> ids;
        };
        // The custom case lists "b" before "a" to show that the order is kept and not sorted.
        // Slots without a layer name are left out: the corner overlay without a base yields just
        // "camera".
        Case const cases[] = {
            { layout_kind::Custom { { { "b", 0, 0, 1, 1, 0, false }, { "a", 0, 0, 1, 1, 0, false } } }, { "b", "a" } },
            { layout_kind::ScreenFullscreen { std::nullopt }, {} },
            { layout_kind::CornerOverlay { std::nullopt, "camera", corner::TopLeft {} }, { "camera" } },
            { layout_kind::Side { "screen", "camera", side_position::After {} }, { "screen", "camera" } },
        };
        for (auto const& c : cases) {
            std::vector<std::string> ids;
            for (auto const* id : layers(c.kind))
                ids.push_back(*id);
            EXPECT_EQ(ids, c.ids);
        }
    }

    TEST(Timeline, ClipLookupsByLayer)
    {
        auto timeline = make_timeline();
        timeline.video = { shared<VideoLayer>("screen", std::vector<VideoSegmentPtr> { clip(0, 1), clip(1, 2, "b.mp4") }, std::nullopt) };
        timeline.audio = { shared<AudioLayer>("mic",
            std::vector<AudioSegmentPtr> {
                shared<AudioSegment>(std::nullopt, 0.0, 0.0, 1.0, AudioFilters {}),
                shared<AudioSegment>(std::nullopt, 0.0, 1.0, 2.0, AudioFilters {}),
                shared<AudioSegment>(std::nullopt, 0.0, 2.0, 3.0, AudioFilters {}),
            }) };
        // Time 1.0 is the end of the first clip and the start of the second, and it belongs to the
        // second. At 2.0 the last clip has ended, so nothing is found.
        auto const at_end = cursor::clip_at(timeline, "screen", 1.0);
        ASSERT_TRUE(at_end);
        EXPECT_EQ(at_end->segment_start_time, 1.0);
        EXPECT_FALSE(cursor::clip_at(timeline, "screen", 2.0));

        // Segments that merely touch the range do not count: 0 to 1 ends where it begins, and 2 to
        // 3 starts where it ends. The wider range from 0.5 to 2.5 cuts into all three.
        auto const in_range = cursor::clips_in_range(timeline, "mic", 1.0, 2.0);
        ASSERT_EQ(in_range.size(), 1u);
        EXPECT_EQ(in_range[0]->segment_start_time, 1.0);
        EXPECT_EQ(cursor::clips_in_range(timeline, "mic", 0.5, 2.5).size(), 3u);

        // The capture starts after the lookups that succeed, so it holds just the two misses. An
        // unknown layer gives an empty answer and one warning per call, not an error.
        CapturedLog log;
        EXPECT_FALSE(cursor::clip_at(timeline, "camera", 0.0));
        EXPECT_TRUE(cursor::clips_in_range(timeline, "camera", 0, 1).empty());
        EXPECT_EQ(log.lines(), (std::vector<std::string> { "WARN zevrat_render::cursor: Layer camera not found",
                                   "WARN zevrat_render::cursor: Layer camera not found" }));
    }

    TEST(Timeline, DocumentMatchesTheGoldenFile)
    {
        std::string out;
        ASSERT_TRUE(serialize(sample_timeline(), out));
        char const* source_dir = std::getenv("ZEVRAT_SOURCE_DIR");
        // This must stop the test here, since building a path from a null pointer is undefined.
        ASSERT_NE(source_dir, nullptr) << "ZEVRAT_SOURCE_DIR is not set (run the test through ctest)";
        auto path = std::filesystem::path(source_dir) / "desktop/media/zevrat-render/tests/timeline_golden.json";
        // Any value switches this on, even "0" or an empty one, because just the variable's
        // presence is tested. The skip ends the test, so the empty-timeline check below does not
        // run either.
        if (std::getenv("ZEVRAT_REBASELINE")) {
            std::ofstream(path, std::ios::binary) << out;
            GTEST_SKIP() << "rewrote " << path;
        }
        // Binary mode on both the write and the read keeps line endings as they are, so the
        // comparison is byte for byte.
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "missing " << path << " (run with ZEVRAT_REBASELINE=1)";
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(out, expected.str());

        // An empty timeline still writes all five keys: tracks as objects with an empty segment
        // list, layers as empty arrays, and no newline at the end.
        std::string empty;
        ASSERT_TRUE(serialize(make_timeline(), empty));
        EXPECT_EQ(empty, "{\n  \"layout\": {\n    \"segments\": []\n  },\n  \"background\": {\n    \"segments\": []\n  },\n"
                         "  \"video\": [],\n  \"audio\": [],\n  \"screen_zoom\": {\n    \"segments\": []\n  }\n}");
    }

    // A path that is not UTF-8 is written as text, its odd byte as the
    // code point that stands for it.
    TEST(Timeline, APathThatIsNotUtf8IsWrittenAsText)
    {
        auto timeline = make_timeline();
        // The escape \xff ends at the dot, which is no hex digit, so exactly one odd byte lands in
        // the path.
        timeline.video = { shared<VideoLayer>("screen", std::vector<VideoSegmentPtr> { clip(0, 1, "bad\xff.mp4") }, std::nullopt) };
        std::string out;
        auto result = serialize(timeline, out);
        ASSERT_TRUE(result) << result.error().to_string();
        // The three bytes ef 9f bf are the UTF-8 form of U+F7FF, whose low byte is the ff from the
        // path.
        EXPECT_NE(out.find("\"bad\xef\x9f\xbf.mp4\""), std::string::npos) << out;
    }

}
}
