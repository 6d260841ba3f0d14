// A frame's layers come in layout order whatever order their loads end in;
// a layer without a clip or picture is skipped with a warning, a source that
// cannot be made fails the frame, and a damaged cursor track still renders.
// A frame with a reach shows the picture due within it, never one past its
// clip's end.

#include "video/pipeline/state.hpp"
#include "video/pipeline/transformers/load/load_layers.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    std::shared_ptr<VideoLayer const> layer(std::string id, VideoSegmentKind kind, double start, double end, double media_start,
        std::optional<ContentKind> content = {})
    {
        auto l = std::make_shared<VideoLayer>();
        l->id = std::move(id);
        l->segments.push_back(std::make_shared<VideoSegment const>(VideoSegment { std::move(kind), media_start, start, end }));
        l->content_kind = content;
        return l;
    }

    class LoadLayers : public ::testing::Test {
    protected:
        static void SetUpTestSuite()
        {
            s_dir = new test_support::TempDir("zevrat-load-layers");
            media_test_support::make_media(*s_dir / "screen.mp4", "-f lavfi -i testsrc2=s=64x48:r=4:d=6 -c:v libx264");
            media_test_support::make_media(*s_dir / "camera.png", "-f lavfi -i color=c=blue:s=8x8 -frames:v 1");
            test_support::write_file(*s_dir / "damaged.cursor", std::string(40, '\x7f'));
        }
        static void TearDownTestSuite()
        {
            delete s_dir;
            s_dir = nullptr;
        }

        // The screen's clip from 10 s of the timeline (2.5 s into its 4 fps
        // file) to `screen_end`, the camera's from 0 to 12 s.
        Timeline timeline(VideoSegmentKind camera, double screen_end = 20) const
        {
            auto t = make_timeline();
            t.layout = std::make_shared<LayoutTrack const>(LayoutTrack { { std::make_shared<LayoutSegment const>(
                LayoutSegment { layout_kind::CornerOverlay { "screen", "camera", corner::TopLeft {} }, 0, 20, false }) } });
            t.video.push_back(layer("screen",
                segment_kind::Video { *s_dir / "screen.mp4", *s_dir / "damaged.cursor", true }, 10, screen_end, 2.5, content_kind::Screen {}));
            t.video.push_back(layer("camera", std::move(camera), 0, 12, 0));
            return t;
        }

        Result<RenderContext> load(
            Timeline const& t, double time, RenderContext const* previous = nullptr, double picture_reach = 0)
        {
            FrameInput input { t, &m_state, 30, previous, { 64, 48 }, { 64, 48 }, 1, false, picture_reach };
            RenderContext context;
            context.time = time;
            auto result = m_runtime->block_on(transformers::load::load_layers(&input, &context));
            if (!result)
                return std::move(result).error();
            return context;
        }

        std::unique_ptr<rt::Runtime> m_runtime = test_support::multi_thread(2);
        VideoRendererState m_state { 64, 48, 1 };
        static test_support::TempDir* s_dir;
    };
    test_support::TempDir* LoadLayers::s_dir = nullptr;

    TEST_F(LoadLayers, RecordsInLayoutOrder)
    {
        test_support::CapturedLog log;
        auto const t = timeline(segment_kind::Image { *s_dir / "camera.png" });
        auto frame = load(t, 11.0);
        ASSERT_TRUE(frame) << frame.error().to_string();
        ASSERT_EQ(frame->layers.size(), 2u);
        auto const& screen = frame->layers[0];
        auto const& camera = frame->layers[1];
        EXPECT_EQ(screen.id, "screen");
        EXPECT_EQ(camera.id, "camera");
        // Media time 11 - 10 + 2.5.
        EXPECT_DOUBLE_EQ(sample_seconds(*screen.sample), 3.5);
        EXPECT_EQ(screen.crop_target.width, 64.0f);
        EXPECT_TRUE(screen.requires_synthetic_cursor);
        EXPECT_FALSE(screen.cursor) << "the damaged track gives no cursor";
        EXPECT_TRUE(screen.content_kind && std::holds_alternative<content_kind::Screen>(*screen.content_kind));
        EXPECT_EQ(camera.crop_target.width, 8.0f);
        EXPECT_FALSE(camera.content_kind);
        EXPECT_EQ(screen.opacity.current, 1.0f);

        // Past the camera's clip: skipped with a warning; the screen, new to
        // a frame that has a previous one, fades in.
        RenderContext previous;
        previous.layers.push_back(camera);
        auto later = load(t, 12.5, &previous);
        ASSERT_TRUE(later) << later.error().to_string();
        ASSERT_EQ(later->layers.size(), 1u);
        EXPECT_EQ(later->layers[0].opacity.current, 0.0f);
        EXPECT_TRUE(log.contains("Unable to find clip at time 12.5 for layer camera"));
    }

    TEST_F(LoadLayers, AnUnreadableImageFailsTheFrame)
    {
        auto const t = timeline(segment_kind::Image { *s_dir / "missing.png" });
        auto frame = load(t, 11.0);
        ASSERT_FALSE(frame);
        EXPECT_NE(frame.error().to_string().find("No such file or directory"), std::string::npos) << frame.error().to_string();
    }

    // The screen's pictures are at 3.25 and 3.5 s of its file (10.75 and
    // 11 s of the timeline); a reach of half a 30 fps frame.
    TEST_F(LoadLayers, AFrameShowsThePictureDueWithinItsReach)
    {
        struct Case {
            char const* name;
            double screen_end;
            double time;
            double reach;
            double picture;
        };
        double const half = 0.5 / 30;
        Case const cases[] = {
            { "without a reach, the picture before", 20, 10.99, 0, 3.25 },
            { "the next picture 10 ms after the frame", 20, 10.99, half, 3.5 },
            { "the next picture 30 ms after the frame", 20, 10.97, half, 3.25 },
            { "the next picture past the clip's end", 11, 10.99, half, 3.25 },
        };
        auto const camera = segment_kind::Image { *s_dir / "camera.png" };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto frame = load(timeline(camera, c.screen_end), c.time, nullptr, c.reach);
            ASSERT_TRUE(frame) << frame.error().to_string();
            ASSERT_FALSE(frame->layers.empty());
            EXPECT_EQ(frame->layers[0].id, "screen");
            EXPECT_DOUBLE_EQ(sample_seconds(*frame->layers[0].sample), c.picture);
        }
    }

}
}
