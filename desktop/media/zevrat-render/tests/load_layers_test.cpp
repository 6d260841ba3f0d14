// A frame's layers come in layout order whatever order their loads end in;
// a layer without a clip or picture is skipped with a warning, a source that
// cannot be made fails the frame, and a damaged cursor track still renders.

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

        Timeline timeline(VideoSegmentKind camera) const
        {
            auto t = make_timeline();
            t.layout = std::make_shared<LayoutTrack const>(LayoutTrack { { std::make_shared<LayoutSegment const>(
                LayoutSegment { layout_kind::CornerOverlay { "screen", "camera", corner::TopLeft {} }, 0, 20, false }) } });
            t.video.push_back(layer("screen",
                segment_kind::Video { *s_dir / "screen.mp4", *s_dir / "damaged.cursor", true }, 10, 20, 2.5, content_kind::Screen {}));
            t.video.push_back(layer("camera", std::move(camera), 0, 12, 0));
            return t;
        }

        Result<RenderContext> load(Timeline const& t, double time, RenderContext const* previous = nullptr)
        {
            FrameInput input { t, &m_state, 30, previous, { 64, 48 }, { 64, 48 }, 1, false };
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

}
}
