// Sources are made once per distinct clip kind and shared; still sources
// answer with their picture at any time; a failed image is tried again; a
// damaged cursor track leaves the clip playing without its cursor.

#include "video/pipeline/state.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    // The defaults leave out the cursor track and the synthetic flag, so a test spells out just
    // the field it wants to vary.
    VideoSegmentKind video(std::optional<std::filesystem::path> path, std::optional<std::filesystem::path> cursor = {},
        bool synthetic = false)
    {
        return segment_kind::Video { std::move(path), std::move(cursor), synthetic };
    }
    VideoSegmentKind image(std::optional<std::filesystem::path> path) { return segment_kind::Image { std::move(path) }; }

    // GoogleTest builds a new fixture for each test, so no test finds a source another one cached.
    // Members are destroyed in reverse order, which keeps the runtime alive until the state and
    // the directory are gone.
    class SourceCache : public ::testing::Test {
    protected:
        // Each call passes the same m_state by pointer, so a second call can find what the first
        // one made. block_on runs the task to its end before returning.
        Result<PipelineSourcePtr> get(VideoSegmentKind kind)
        {
            return m_runtime->block_on(get_or_create_source(&m_state, std::move(kind)));
        }
        Result<sample::VideoSamplePtr> frame(PipelineSourcePtr source, double m)
        {
            return m_runtime->block_on(frame_at(std::move(source), m));
        }

        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
        VideoRendererState m_state { 64, 48, 1 };
        test_support::TempDir m_dir;
    };

    TEST_F(SourceCache, EqualKindsShareOneSource)
    {
        // Four frames a second for one second puts frames at 0, 0.25, 0.5 and 0.75, so the 0.5
        // asked for below falls exactly on a frame.
        media_test_support::make_media(m_dir / "clip.mp4", "-f lavfi -i testsrc2=s=64x48:r=4:d=1 -c:v libx264");
        auto const clip = m_dir / "clip.mp4";
        auto first = get(video(clip)).value();
        struct Case {
            char const* name;
            VideoSegmentKind kind;
            bool shared;
        };
        // Filesystem paths compare element by element, so the doubled slash still equals the plain
        // path. The flag and the kind belong to the identity too, and a change in either must miss
        // the first source.
        Case const cases[] = {
            { "the same kind", video(clip), true },
            { "another spelling of the path", video(std::filesystem::path(m_dir.path().string() + "//clip.mp4")), true },
            { "the synthetic cursor flag", video(clip, std::nullopt, true), false },
            { "an image of the same path", image(clip), false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto again = get(c.kind);
            // The image kind is not handed the video's source: it fails, as an
            // .mp4 is no still image.
            EXPECT_EQ(again && again.value() == first, c.shared);
        }
        // The first source must still decode after the other kinds have been requested.
        auto picture = frame(first, 0.5);
        ASSERT_TRUE(picture) << picture.error().to_string();
        EXPECT_DOUBLE_EQ(sample_seconds(**picture), 0.5);
    }

    TEST_F(SourceCache, KindsWithoutMediaAreATransparentPixel)
    {
        // The cursor file is never created: with no clip to draw it on, its path must not cause an
        // error.
        for (auto const& kind : { video(std::nullopt, m_dir / "ignored.cursor"), image(std::nullopt) }) {
            auto source = get(kind);
            ASSERT_TRUE(source) << source.error().to_string();
            // A time before zero would be out of range for a clip, but a still has no range to
            // leave.
            auto picture = frame(*source, -3.0);
            ASSERT_TRUE(picture);
            auto const& sample = **picture;
            EXPECT_EQ(sample.width(), 1u);
            EXPECT_EQ(sample.height(), 1u);
            EXPECT_EQ(sample.time().value, 0);
            auto const view = sample.view();
            // One pixel of four bytes makes a row of 4, and byte 3 is its alpha, where 0 means
            // transparent.
            EXPECT_EQ(view.planes[0].bytes_per_row, 4u);
            EXPECT_EQ(std::to_integer<int>(view.planes[0].data[3]), 0);
        }
    }

    TEST_F(SourceCache, AFailedImageIsTriedAgain)
    {
        auto const path = m_dir / "late.PNG";
        // Nothing exists at the path yet. If this failure were remembered, the second request
        // below would fail as well, although the file is there by then.
        EXPECT_FALSE(get(image(path)));
        media_test_support::make_media(path, "-f lavfi -i color=c=red:s=4x2 -frames:v 1 -f image2 -c:v png");
        auto source = get(image(path));
        ASSERT_TRUE(source) << source.error().to_string();
        auto picture = frame(*source, 12.0);
        ASSERT_TRUE(picture);
        EXPECT_EQ((*picture)->width(), 4u);
    }

    TEST_F(SourceCache, ADamagedCursorTrackLeavesTheClipWithoutItsCursor)
    {
        test_support::CapturedLog log;
        media_test_support::make_media(m_dir / "clip.mp4", "-f lavfi -i testsrc2=s=64x48:r=4:d=1 -c:v libx264");
        // The file exists and has content, so this covers a track that cannot be parsed, not one
        // that is absent.
        test_support::write_file(m_dir / "clip.cursor", std::string(64, '\xff'));
        auto const kind = video(m_dir / "clip.mp4", m_dir / "clip.cursor", true);
        auto source = get(kind);
        ASSERT_TRUE(source) << source.error().to_string();
        auto const& video_source = std::get<PipelineSource::Video>((*source)->kind);
        EXPECT_FALSE(video_source.cursor);
        EXPECT_TRUE(video_source.requires_synthetic_cursor);
        auto picture = frame(*source, 0.25);
        ASSERT_TRUE(picture) << picture.error().to_string();

        // The second request must return the cached source. Making it anew would read the damaged
        // track again and raise the warning count to 2.
        auto again = get(kind);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *source);
        EXPECT_EQ(log.count("Unable to read the cursor track"), 1u);
    }

}
}
