// The renderer facade and its video pipeline over media made at test time: a
// frame carries its time and where the layout put each layer (in output
// pixels at any preview scale), the recorded cursor picks its picture, a
// failed frame leaves the position and the previous frame alone, a seek
// starts afresh while a timeline edit animates on, and `render` interleaves
// the two streams by their times.

#include "video/renderer.hpp"

#include <zevrat/cursor/track.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/render/renderer.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/time/time.hpp>

#include <zevrat/noise_test_support/deep_filter.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace zevrat::render {
namespace {

    using test_support::CapturedLog;

    // Builds a layer with a single segment that ends at `end` seconds. Without `content` the layer
    // has no content kind, as the camera in `corner_timeline` has none.
    std::shared_ptr<VideoLayer const> video_layer(
        std::string id, VideoSegmentKind kind, double end, std::optional<ContentKind> content = {})
    {
        auto l = std::make_shared<VideoLayer>();
        l->id = std::move(id);
        l->segments.push_back(std::make_shared<VideoSegment const>(VideoSegment { std::move(kind), 0, 0, end }));
        l->content_kind = content;
        return l;
    }

    // The strength of 1 asks for noise cancelling, so a renderer that plays this layer is given a
    // deep filter model in its configuration.
    std::shared_ptr<AudioLayer const> audio_layer(std::filesystem::path path, double end)
    {
        auto s = std::make_shared<AudioSegment>();
        s->path = std::move(path);
        s->segment_end_time = end;
        s->filters.noise_cancelling_strength = 1.0f;
        auto l = std::make_shared<AudioLayer>();
        l->id = "microphone";
        l->segments.push_back(std::move(s));
        return l;
    }

    // Whether the pixel is `rgb` within 4 levels a channel (decoded video is
    // not exact), else its colour.
    std::string rgb_near(sample::VideoSample const& frame, std::uint32_t x, std::uint32_t y, std::array<int, 3> rgb)
    {
        // The view is kept in a local because `p` points into one of its planes. The caller must
        // keep x and y inside the frame, which at a preview scale is smaller than the output.
        auto const view = frame.view();
        auto const* p = &view.planes[0].data[y * view.planes[0].bytes_per_row + x * 4];
        // The bytes are stored blue, green, red, so they are read backwards to line up with `rgb`.
        std::array<int, 3> const got { std::to_integer<int>(p[2]), std::to_integer<int>(p[1]),
            std::to_integer<int>(p[0]) };
        // A difference of exactly 4 still passes: for 255, a value of 251 is near and 250 is not.
        // The first channel that is off returns the whole colour, which then shows up in the
        // failed comparison.
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - rgb[i]) > 4)
                return fmt::format("{},{},{}", got[0], got[1], got[2]);
        return "near";
    }

    // The media are made once for the whole suite because encoding is slow, and tests share them
    // through `s_dir`. The runtime is a plain member, so each test gets its own.
    class RendererTest : public ::testing::Test {
    protected:
        static void SetUpTestSuite()
        {
            // A pointer, so that the directory is made here and given up in `TearDownTestSuite`,
            // not during static initialisation and program exit.
            s_dir = new test_support::TempDir("zevrat-renderer");
            media_test_support::make_media(
                *s_dir / "screen.mp4", "-f lavfi -i color=c=white:s=64x36:r=30:d=2 -c:v libx264");
            media_test_support::make_media(*s_dir / "camera.png", "-f lavfi -i color=c=blue:s=8x8 -frames:v 1");
            media_test_support::make_media(
                *s_dir / "voice.wav", "-f lavfi -i aevalsrc=0.25:s=48000:d=2 -c:a pcm_f32le");
            // Forty equal bytes stand for a cursor file that cannot be read as a track.
            test_support::write_file(*s_dir / "damaged.cursor", std::string(40, '\x7f'));
            // The pointer sits mid-picture as a pointing hand the whole time.
            auto track = zevrat::cursor::write_version(*s_dir / "hand.cursor").value();
            // Five events at 0, 0.5, 1, 1.5 and 2 s span the two-second clip. Each has the pointer
            // at 32,18 of a 64 x 36 picture, its exact middle.
            for (int i = 0; i <= 4; ++i)
                ASSERT_TRUE(zevrat::cursor::write_event(track.get(),
                    { zevrat::cursor::CursorEventKind::Move, 32, 18, 64, 36, time::Time { i, 2 },
                        zevrat::cursor::CursorShape::PointingHand }));
        }
        static void TearDownTestSuite()
        {
            delete s_dir;
            s_dir = nullptr;
        }

        // The default arguments are evaluated at each call, so they read `s_dir` after the suite's
        // setup has filled it. The ids "screen" and "camera" used here must agree with those in
        // `corner`.
        static Timeline corner_timeline(layout_kind::CornerOverlay overlay,
            std::filesystem::path camera = *s_dir / "camera.png", std::filesystem::path cursor = *s_dir / "hand.cursor")
        {
            auto t = make_timeline();
            t.layout = std::make_shared<LayoutTrack const>(LayoutTrack {
                { std::make_shared<LayoutSegment const>(LayoutSegment { std::move(overlay), 0, 2, true }) } });
            t.background
                = std::make_shared<BackgroundTrack const>(BackgroundTrack { { std::make_shared<BackgroundSegment const>(
                    BackgroundSegment { background::Solid { Color { 255, 0, 0 } }, 0, 2 }) } });
            // The screen is added before the camera, and the tests expect the metadata in that
            // order: screen at 0, camera at 1. The cursor track belongs to the screen's segment.
            t.video.push_back(video_layer("screen",
                segment_kind::Video { *s_dir / "screen.mp4", std::move(cursor), true }, 2, content_kind::Screen {}));
            t.video.push_back(video_layer("camera", segment_kind::Image { std::move(camera) }, 2));
            return t;
        }
        static layout_kind::CornerOverlay corner(Corner c) { return { "screen", "camera", std::move(c) }; }

        // Makes a 30 fps renderer for a 320 x 180 output; the scale divides the painted size.
        // `EXPECT_TRUE` is used because gtest's fatal assertions work only in functions returning
        // void.
        static std::unique_ptr<VideoRenderer> video_renderer(float scale = 1)
        {
            auto made = VideoRenderer::create(nullptr, 30, { 320, 180 }, scale, 1);
            EXPECT_TRUE(made) << made.error().to_string();
            return std::move(made).value();
        }

        // The renderer takes the timeline by pointer, and `block_on` finishes the task before this
        // returns, so a caller may pass a temporary. The duration is a separate argument, which
        // lets a test end the timeline early without changing it.
        Result<std::optional<RenderedVideo>> render(VideoRenderer& renderer, Timeline const& t, double duration = 2)
        {
            return m_runtime->block_on(renderer.render(&t, duration));
        }

        // Looks a layer up in the frame rendered last. There must be one: `previous()` is null
        // after a seek until the next render. The reference belongs to that frame, so read it
        // before rendering or seeking again.
        static RenderLayer const& layer(VideoRenderer& renderer, std::string_view id)
        {
            auto const* found = renderer.pipeline().previous()->find(id);
            EXPECT_TRUE(found) << id;
            return *found;
        }

        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
        static test_support::TempDir* s_dir;
    };
    test_support::TempDir* RendererTest::s_dir = nullptr;

    TEST_F(RendererTest, AFrameCarriesItsTimeTheLayoutInOutputPixelsAndTheCursor)
    {
        // The timeline is shared by both scales, so any difference between the frames comes from
        // the scale alone.
        auto const t = corner_timeline(corner(corner::TopLeft {}));
        struct Case {
            float scale;
            std::uint32_t width, height;
        };
        // A preview at half size reports the same output rectangles.
        for (auto const c : { Case { 1, 320, 180 }, Case { 2, 160, 90 } }) {
            SCOPED_TRACE(c.scale);
            auto renderer = video_renderer(c.scale);
            auto frame = render(*renderer, t);
            ASSERT_TRUE(frame) << frame.error().to_string();
            ASSERT_TRUE(*frame);
            auto const& sample = *(*frame)->frame;
            // A time is a tick count over the frame rate, so the first frame is 0/30 and the next
            // 1/30.
            EXPECT_EQ(sample.time(), (time::Time { 0, 30 }));
            EXPECT_EQ(sample.width(), c.width);
            EXPECT_EQ(sample.height(), c.height);
            // 15 % of the longer side, 2 % in, corners 1 %: 48 px at 6.4, radius 3.2.
            EXPECT_EQ((*frame)->metadata.layers,
                (std::vector<capture::LayerBoundingBox> {
                    { "screen", 0, 0, 320, 180, 0, false }, { "camera", 6, 6, 48, 48, 3, true } }));
            // Turns output pixels into painted ones: at scale 2 the point 30,30 is found at 15,15.
            // The metadata above is compared without this division, as it stays in output pixels.
            auto const k = static_cast<std::uint32_t>(c.scale);
            EXPECT_EQ(rgb_near(sample, 30 / k, 30 / k, { 0, 0, 255 }), "near") << "the camera over the screen";
            EXPECT_EQ(rgb_near(sample, 100 / k, 150 / k, { 255, 255, 255 }), "near") << "the screen";

            // The track's pointing hand picks the hand picture, drawn at the
            // middle of the screen.
            auto const* previous = renderer->pipeline().previous();
            // Right after a render the pipeline's previous frame is the one just returned, so its
            // cursor can be inspected here.
            ASSERT_TRUE(previous && previous->cursor);
            EXPECT_EQ(previous->cursor->layer, "screen");
            EXPECT_EQ(previous->cursor->image_index, 2);
            // The width is the same at both scales, so the picture is held at its own size and
            // fitted only when drawn.
            EXPECT_EQ(previous->cursor->image->width(), 555u);
            // The pointer's 32,18 of 64 x 36 falls at 160,90 in the output. The probe is a little
            // right of and below that point, where the cursor must have changed the screen's
            // white.
            EXPECT_NE(rgb_near(sample, 160 / k + 1, 90 / k + 3, { 255, 255, 255 }), "near") << "the cursor's outline";

            auto next = render(*renderer, t);
            ASSERT_TRUE(next && *next);
            EXPECT_EQ((*next)->frame->time(), (time::Time { 1, 30 }));
            // The index is that of the next frame to render, so after frames 0 and 1 it is 2.
            EXPECT_EQ(renderer->frame_index(), 2u);
        }
    }

    // A custom layout comes from a page: a layer of no area, of the largest
    // size or far off the frame fails no frame, whether it is the first
    // layout a renderer draws or one it animates to from the case before.
    TEST_F(RendererTest, CustomLayersOfAnySizeRender)
    {
        constexpr auto most = std::numeric_limits<std::uint32_t>::max();
        // The largest i32 can be negated without overflow, which the smallest could not, so `-far`
        // below is valid.
        constexpr auto far = std::numeric_limits<std::int32_t>::max();
        struct Case {
            char const* name;
            CustomLayoutSource source;
        };
        // The order matters for the `animated` renderer: each case starts from the layout of the
        // one before, such as from no width to the largest size, and from one side of the frame to
        // the other.
        Case const cases[] = {
            { "no area", { "camera", 10, 10, 0, 0, 0, false } },
            { "no height", { "camera", 10, 10, 100, 0, 5, false } },
            { "no width", { "camera", 10, 10, 0, 100, 5, true } },
            { "the largest", { "camera", 0, 0, most, most, most, false } },
            { "far off the frame", { "camera", far, -far, 100, 100, 10, false } },
            { "the largest, off the frame", { "camera", -far, -far, most, most, 0, false } },
        };
        // Lives across the cases so that it keeps its previous frame, while `fresh` is made anew
        // in each case and has none.
        auto animated = video_renderer();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Only the layout is replaced below; the layers and background stay those of the
            // corner timeline.
            auto t = corner_timeline(corner(corner::TopLeft {}));
            t.layout = std::make_shared<LayoutTrack const>(LayoutTrack { { std::make_shared<LayoutSegment const>(
                LayoutSegment { layout_kind::Custom { { c.source } }, 0, 2, true }) } });
            auto fresh = video_renderer();
            for (auto* renderer : { fresh.get(), animated.get() }) {
                auto frame = render(*renderer, t);
                ASSERT_TRUE(frame) << frame.error().to_string();
                ASSERT_TRUE(*frame);
                EXPECT_EQ((*frame)->frame->width(), 320u);
            }
        }
    }

    // A Radiance HDR picture reaches the frame through our own decoder: an 8 x 8
    // picture of half-intensity blue (mantissa 128 at exponent 128), run-length
    // rows, shown as the camera.
    TEST_F(RendererTest, ARadianceHdrPictureIsShown)
    {
        std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n";
        // The row contains zero bytes, so its length is passed. Without the 12 the string would
        // end at the first zero and the rows would be cut short.
        for (int row = 0; row < 8; ++row)
            bytes += std::string("\x02\x02\x00\x08\x88\x00\x88\x00\x88\x80\x88\x80", 12);
        test_support::write_file(*s_dir / "camera.hdr", bytes);
        auto const t = corner_timeline(corner(corner::TopLeft {}), *s_dir / "camera.hdr");
        auto renderer = video_renderer();
        auto frame = render(*renderer, t);
        ASSERT_TRUE(frame) << frame.error().to_string();
        ASSERT_TRUE(*frame);
        // Half intensity maps straight to a level: 0.5 x 255 is 127.5, so about 128. A gamma curve
        // such as sRGB would give about 188 and fail.
        EXPECT_EQ(rgb_near(*(*frame)->frame, 30, 30, { 0, 0, 128 }), "near") << "the camera over the screen";
        EXPECT_EQ(rgb_near(*(*frame)->frame, 100, 150, { 255, 255, 255 }), "near") << "the screen";
    }

    TEST_F(RendererTest, ADamagedCursorTrackStillRendersWithoutACursor)
    {
        CapturedLog log;
        auto const t = corner_timeline(corner(corner::TopLeft {}), *s_dir / "camera.png", *s_dir / "damaged.cursor");
        auto renderer = video_renderer();
        // A second frame shows that the unreadable track does no harm once the renderer has met
        // it, either.
        for (int i = 0; i < 2; ++i) {
            auto frame = render(*renderer, t);
            ASSERT_TRUE(frame && *frame) << (frame ? "" : frame.error().to_string());
            // The frame succeeds and simply holds no cursor.
            EXPECT_FALSE(renderer->pipeline().previous()->cursor);
        }
    }

    TEST_F(RendererTest, TheEndOfTheTimelineGivesNone)
    {
        auto const t = corner_timeline(corner(corner::TopLeft {}));
        struct Case {
            double duration;
            int frames;
        };
        // A frame is rendered while its time is before the end. With 0.05 s, the frames at 0 and
        // 0.033 fit and the one at 0.067 does not, so there are two; with no duration even the
        // frame at 0 is too late.
        for (auto const c : { Case { 0.0, 0 }, Case { 0.02, 1 }, Case { 0.05, 2 } }) {
            SCOPED_TRACE(c.duration);
            auto renderer = video_renderer();
            for (int i = 0; i < c.frames; ++i) {
                auto frame = render(*renderer, t, c.duration);
                ASSERT_TRUE(frame && *frame);
            }
            // Asking again after the end gives the same empty success and not an error, and the
            // index checked below has not moved.
            for (int i = 0; i < 2; ++i) {
                auto end = render(*renderer, t, c.duration);
                ASSERT_TRUE(end);
                EXPECT_FALSE(*end);
            }
            EXPECT_EQ(renderer->frame_index(), static_cast<std::uint32_t>(c.frames));
        }
    }

    TEST_F(RendererTest, AFailedFrameKeepsThePositionAndThePreviousFrame)
    {
        auto const good = corner_timeline(corner(corner::TopLeft {}));
        auto const broken = corner_timeline(corner(corner::TopLeft {}), *s_dir / "missing.png");
        auto renderer = video_renderer();
        // Takes the renderer to index 1, so the broken frame is the one at 1/30 s, the time quoted
        // in the error.
        ASSERT_TRUE(render(*renderer, good));
        // Failing twice with the same time in the message shows that a failure does not use up the
        // tick.
        for (int i = 0; i < 2; ++i) {
            auto failed = render(*renderer, broken);
            ASSERT_FALSE(failed);
            // `rfind` with position 0 tests for a prefix, so the underlying reason after it is
            // left open.
            EXPECT_EQ(failed.error().to_string().rfind(
                          "Failed to render video frame: Failed to run render transformations at time "
                          "0.03333333333333333: ",
                          0),
                0u)
                << failed.error().to_string();
            EXPECT_EQ(renderer->frame_index(), 1u);
            // Still the good frame at 0 s: the failed one did not replace it.
            EXPECT_EQ(renderer->pipeline().previous()->time, 0.0);
        }
        // With a usable timeline the same renderer goes on at the tick that failed, so no frame is
        // lost.
        auto again = render(*renderer, good);
        ASSERT_TRUE(again && *again);
        EXPECT_EQ((*again)->frame->time(), (time::Time { 1, 30 }));
    }

    TEST_F(RendererTest, AnEditAnimatesOnAndASeekStartsAfresh)
    {
        auto renderer = video_renderer();
        ASSERT_TRUE(render(*renderer, corner_timeline(corner(corner::TopLeft {}))));
        // The number is copied, since the next render replaces the frame that the layer belongs
        // to.
        float const left = layer(*renderer, "camera").x.current;

        // The camera moves to the other corner: the metadata names the new
        // place at once, the painted square glides there from the old one.
        auto const moved = corner_timeline(corner(corner::TopRight {}));
        auto frame = render(*renderer, moved);
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ((*frame)->metadata.layers[1].x, 265); // 320 - 48 - 6.4
        // `x.current` is where the square is painted and `layout_rect.x` where the layout wants
        // it. Halfway through the move the first lies strictly between the old corner and the new
        // one.
        auto const& gliding = layer(*renderer, "camera");
        EXPECT_TRUE(gliding.x.moving);
        EXPECT_GT(gliding.x.current, left);
        EXPECT_LT(gliding.x.current, gliding.layout_rect.x);

        // After a seek nothing animates from the old frame.
        renderer->seek(1.0);
        // 1.0 s x 30 fps. The previous frame is dropped with the seek, so `layer` must not be
        // called until a frame has been rendered.
        EXPECT_EQ(renderer->frame_index(), 30u);
        EXPECT_FALSE(renderer->pipeline().previous());
        frame = render(*renderer, moved);
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ((*frame)->frame->time(), (time::Time { 30, 30 }));
        auto const& placed = layer(*renderer, "camera");
        // Exact equality holds because, with no previous frame, the square is put at its place and
        // does not glide.
        EXPECT_EQ(placed.x.current, placed.layout_rect.x);
    }

    // A seek between two ticks shows the timeline at the seek's own time
    // (stamped in microseconds at or before it), and the tick after it comes
    // next; a seek onto a tick renders that tick.
    TEST_F(RendererTest, ASeekBetweenTicksShowsItsOwnTime)
    {
        auto const t = corner_timeline(corner(corner::TopLeft {}));
        // One renderer runs through the cases, so each seek must also clear what the one before
        // left behind.
        auto renderer = video_renderer();
        struct Case {
            double seconds;
            std::vector<time::Time> stamps;
        };
        // 1.01 s is tick 30.3: the first frame shows that time and the next is tick 31. 0.0333334
        // s is just past tick 1, so it counts as between ticks; its stamp is cut to 33333
        // microseconds and tick 2 follows. 0.5 s is tick 15 exactly and gets no extra frame.
        Case const cases[] = {
            { 1.01, { { 1010000, 1000000 }, { 31, 30 }, { 32, 30 } } },
            { 0.0333334, { { 33333, 1000000 }, { 2, 30 } } },
            { 0.5, { { 15, 30 }, { 16, 30 } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.seconds);
            renderer->seek(c.seconds);
            for (std::size_t i = 0; i < c.stamps.size(); ++i) {
                auto frame = render(*renderer, t);
                ASSERT_TRUE(frame && *frame);
                EXPECT_EQ((*frame)->frame->time(), c.stamps[i]);
                // The stamp is rounded down to a microsecond, but the timeline is rendered at the
                // unrounded seconds.
                if (i == 0)
                    EXPECT_EQ(renderer->pipeline().previous()->time, c.seconds) << "rendered at the seek's time";
            }
        }
    }

    // Passing over frames to keep up: the next frame moves on to the first
    // tick at or after the time, a pending seek's frame passed over with the
    // rest; a time at or before the next frame changes nothing. Only the
    // frames rendered are painted.
    TEST_F(RendererTest, PassingOverFramesMovesToTheTickAtOrAfterTheTime)
    {
        auto const t = corner_timeline(corner(corner::TopLeft {}));
        auto renderer = video_renderer();
        struct Case {
            double seek;
            double to;
            std::uint32_t passed;
            time::Time next;
        };
        // From 0.5 to 1.0 the ticks 15 to 29 are passed, 15 in all. 1.01 is tick 30.3, so tick 30
        // goes too and 31 is next. After a seek to 1.01 its own pending frame counts as one: going
        // to 1.2 passes that and ticks 31 to 35, six in all, and 36 is next.
        Case const cases[] = {
            { 0.5, 1.0, 15, { 30, 30 } },
            { 0.5, 1.01, 16, { 31, 30 } },
            { 0.5, 0.5, 0, { 15, 30 } },
            { 0.5, 0.4, 0, { 15, 30 } },
            { 1.01, 1.02, 1, { 31, 30 } },
            { 1.01, 1.2, 6, { 36, 30 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} to {}", c.seek, c.to));
            renderer->seek(c.seek);
            EXPECT_EQ(renderer->skip_to(c.to), c.passed);
            // `next_time` must already give the new position before anything is rendered.
            EXPECT_DOUBLE_EQ(renderer->next_time(), time::to_seconds(c.next));
            auto frame = render(*renderer, t);
            ASSERT_TRUE(frame && *frame);
            EXPECT_EQ((*frame)->frame->time(), c.next);
        }
    }

    TEST_F(RendererTest, SeekingPositionsBothStreams)
    {
        RendererConfig config;
        config.width = 64;
        config.height = 36;
        // Clips at strength 1 run the deep filter by default.
        config.deep_filter_model_path = noise_test_support::deep_filter_archive(40.0f);
        auto renderer = Renderer::create(config).value();
        struct Case {
            double seconds;
            std::uint32_t frame;
            std::uint64_t sample;
        };
        // 1 s is 30 frames and 48000 samples. At 1e12 s the frame number would be 3e13, so it
        // stops at the largest 32-bit value, while 4.8e16 samples still fit in 64 bits. A time
        // that is not a number goes to the start.
        Case const cases[] = { { 1.0, 30, 48000 }, { 0.5, 15, 24000 }, { 1e12, 4294967295u, 48000000000000000u },
            { std::nan(""), 0, 0 } };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.seconds);
            renderer->seek(c.seconds);
            EXPECT_EQ(renderer->frame_index(), c.frame);
            EXPECT_EQ(renderer->sample_index(), c.sample);
        }
        // Capture starts after the loop, so the list holds just what the negative seek logs: one
        // warning from each stream, video first. Both positions are then 0.
        CapturedLog log;
        renderer->seek(-1.0);
        EXPECT_EQ(renderer->frame_index(), 0u);
        EXPECT_EQ(renderer->sample_index(), 0u);
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> { "WARN zevrat_render::video: Time must be >= 0 for rendering, but received -1",
                "WARN zevrat_render::audio: Time must be >= 0 for audio decoding, but received -1" }));
    }

    TEST_F(RendererTest, ConfigurationAndTimelineErrors)
    {
        // A success reads "ok" whatever it holds, even no frame, so the empty timeline below is
        // checked on the result itself.
        auto run = [&](auto task) {
            auto result = m_runtime->block_on(std::move(task));
            return result ? std::string("ok") : result.error().to_string();
        };
        RendererConfig audio_only;
        audio_only.mode = RendererMode::AudioOnly;
        auto audio = Renderer::create(audio_only).value();
        // No timeline is set yet, so this also fixes the order of the checks: a stream that is
        // switched off is reported before a missing timeline.
        EXPECT_EQ(run(audio->render_video()), "Video renderer is not enabled");
        EXPECT_EQ(run(audio->render_audio()), "Unable to render audio without a timeline");
        EXPECT_FALSE(audio->frame_index());

        RendererConfig video_only;
        video_only.mode = RendererMode::VideoOnly;
        video_only.width = 64;
        video_only.height = 36;
        auto video = Renderer::create(video_only).value();
        EXPECT_EQ(run(video->render_audio()), "Audio renderer is not enabled");
        EXPECT_EQ(run(video->render_video()), "Unable to render video without a timeline");
        // With audio off, `render` gives the video stream's own error.
        EXPECT_EQ(run(video->render()), "Unable to render video without a timeline");

        // An empty timeline lasts nothing: no frame at all.
        video->set_timeline(make_timeline());
        auto none = m_runtime->block_on(video->render_video());
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);

        RendererConfig stereo;
        stereo.channel_layout = sample::channel_layout::Stereo {};
        auto refused = Renderer::create(stereo);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "AudioRenderer only supports mono audio at the moment");

        RendererConfig no_rate;
        // A rate of zero leaves a frame without a length, and `create` refuses it. The text of the
        // error is not fixed here.
        no_rate.fps = 0;
        EXPECT_FALSE(Renderer::create(no_rate));
    }

    TEST_F(RendererTest, RenderTakesTheStreamThatIsBehindUntilBothEnd)
    {
        // The log must exist before `create`, which is where the surface message is written.
        CapturedLog log;
        RendererConfig config;
        config.width = 64;
        config.height = 36;
        // Clips at strength 1 run the deep filter by default.
        config.deep_filter_model_path = noise_test_support::deep_filter_archive(40.0f);
        auto renderer = Renderer::create(config).value();
        EXPECT_TRUE(log.contains("DEBUG zevrat_render::video::pipeline::surface: no accelerated surface on this "
                                 "platform, the renderer composes on the processor"));
        // 0.1 s: three frames at 30 fps, 4 x 1024 + 704 audio frames at 48 kHz.
        auto t = make_timeline();
        t.layout = std::make_shared<LayoutTrack const>(LayoutTrack { { std::make_shared<LayoutSegment const>(
            LayoutSegment { layout_kind::ScreenFullscreen { "screen" }, 0, 0.1, false }) } });
        t.video.push_back(video_layer("screen", segment_kind::Video { *s_dir / "screen.mp4", {}, false }, 0.1));
        t.audio.push_back(audio_layer(*s_dir / "voice.wav", 0.1));
        renderer->set_timeline(std::move(t));
        // Set by the layers, which both end at 0.1 s.
        EXPECT_DOUBLE_EQ(renderer->duration(), 0.1);

        // Records the order as V with the frame's tick, or A with the block's length. At equal
        // times video goes first, giving V0. V1 is due at sample 1600, so audio runs to 1024 and
        // 2048 before it; V2 is due at 3200, so audio runs to 3072 and 4096. The last 704 samples
        // make up 4800.
        std::string order;
        for (;;) {
            auto unit = m_runtime->block_on(renderer->render());
            ASSERT_TRUE(unit) << unit.error().to_string();
            if (!*unit)
                break;
            if (auto const* video = std::get_if<sample::VideoSamplePtr>(&**unit))
                order += fmt::format("V{} ", (*video)->time().value);
            else
                order += fmt::format("A{} ", std::get<sample::AudioSamplePtr>(**unit)->samples());
        }
        // Video at 0, 1/30 (1600 samples), 2/30 (3200); audio while behind.
        EXPECT_EQ(order, "V0 A1024 A1024 V1 A1024 A1024 V2 A704 ");

        // With the video at its end, render goes on with the audio alone
        // until it ends too.
        renderer->seek(0.05);
        ASSERT_TRUE(m_runtime->block_on(renderer->render_video()));
        ASSERT_TRUE(m_runtime->block_on(renderer->render_video()));
        auto ended = m_runtime->block_on(renderer->render_video());
        ASSERT_TRUE(ended);
        EXPECT_FALSE(*ended);
        // Calling `render_video` directly leaves the audio where the seek put it, at sample 2400
        // of 4800, so 2400 remain for this loop.
        std::uint64_t samples = 0;
        for (;;) {
            auto unit = m_runtime->block_on(renderer->render());
            ASSERT_TRUE(unit) << unit.error().to_string();
            if (!*unit)
                break;
            // The finished video must neither end the loop early nor yield another picture.
            ASSERT_TRUE(std::holds_alternative<sample::AudioSamplePtr>(**unit));
            samples += std::get<sample::AudioSamplePtr>(**unit)->samples();
        }
        EXPECT_EQ(samples, 2400u);
    }

}
}
