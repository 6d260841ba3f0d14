/*
 * Checks the parts of the presenter that need no graphics device: layout of views into vertices,
 * the split of pixels between frames, bars and background, the colour maths, and the bookkeeping
 * of frames by channel. Layout tests feed rectangles in page pixels and compare clip-space or
 * physical results worked out by hand. Channel tests run a fixed order: a presenter is assigned to
 * a channel, frames held in memory are pushed, and the stored shape and counters are read back. A
 * push to a channel without a presenter succeeds but stores nothing, so the assignment has to come
 * first.
 */
#include "../framebuffer_view.hpp"
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/window/gpu.hpp>
#include <zevrat/window/testing/memory_frame.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::window::gpu {
namespace {

    using testing::view;

    using Frame = testing::MemoryFrame;

    // A frame of zeros held in memory, its planes tightly packed.
    std::shared_ptr<Frame> frame(FrameFormat format, std::uint32_t width, std::uint32_t height)
    {
        return Frame::blank(format, width, height);
    }

    TEST(GpuLayout, ViewsBecomeClipSpaceQuadsAndFittedFrames)
    {
        // 1500 x 1200 physical pixels at 1.5 is 1000 x 800 page pixels.
        auto scene = layout({ view("a", 100, 200, 300, 150) }, {}, 1500, 1200, 1.5, false).value();
        // Clip space runs from -1 to 1 with y upwards, while page pixels run downwards. The left
        // edge is 100 / 1000 * 2 - 1 = -0.8 and the top is 1 - 200 / 800 * 2 = 0.5; the bottom, at
        // page row 350, is 1 - 0.875 = 0.125.
        ASSERT_EQ(scene.vertices.size(), 6u);
        auto const& v = scene.vertices;
        EXPECT_FLOAT_EQ(v[0].position[0], -0.8f); // left
        EXPECT_FLOAT_EQ(v[1].position[0], -0.2f); // right
        EXPECT_FLOAT_EQ(v[0].position[1], 0.125f); // bottom
        EXPECT_FLOAT_EQ(v[2].position[1], 0.5f); // top
        // Two triangles: (l,b) (r,b) (l,t), (l,t) (r,b) (r,t).
        EXPECT_EQ(v[3].position, v[2].position);
        // The triangles share the diagonal from the top left to the bottom right, so two of the
        // six vertices repeat earlier ones exactly.
        EXPECT_EQ(v[4].position, v[1].position);
        EXPECT_FLOAT_EQ(v[5].position[0], -0.2f);
        EXPECT_FLOAT_EQ(v[5].position[1], 0.5f);

        // A 1920 x 1080 frame in (10, 20, 400, 400) at 1.5: fitted 400 x 225.
        auto fitted = layout({ view("a", 10, 20, 400, 400) }, { { 1920, 1080, true } }, 3000, 3000, 1.5, true).value();
        // Metadata is in physical pixels. The fitted height of 225 leaves 175 spare rows, half of
        // them above: (20 + 87.5) * 1.5 = 161.25, and 225 * 1.5 = 337.5.
        auto m = fitted.metadata.at(0);
        EXPECT_FLOAT_EQ(m.position[0], 15.0f);
        EXPECT_FLOAT_EQ(m.position[1], 161.25f);
        EXPECT_FLOAT_EQ(m.size[0], 600.0f);
        EXPECT_FLOAT_EQ(m.size[1], 337.5f);
        EXPECT_EQ(fitted.vertices[0].is_nv12, 1u);
        EXPECT_EQ(fitted.vertices[0].is_dark_mode, 1u);

        // An empty slot is the 4 x 4 placeholder: a square centred in the view.
        auto empty = layout({ view("a", 0, 0, 200, 100) }, {}, 200, 100, 1.0, false).value();
        // The height limits the square to 100 x 100, which leaves 50 columns on either side.
        EXPECT_FLOAT_EQ(empty.metadata[0].position[0], 50.0f);
        EXPECT_FLOAT_EQ(empty.metadata[0].size[0], 100.0f);
    }

    // Which pixels a view's frame and bars take: the frame's every edge is
    // included, so a pixel centre on it is the frame's; the rest of the view
    // is bars; the surface clips the view.
    TEST(GpuLayout, FramePixelsAndBarsSplitTheViewsPixels)
    {
        struct Case {
            char const* name;
            FramebufferView view;
            FrameMetadata fitted;
            double scale;
            std::uint32_t width;
            std::uint32_t height;
            PixelRect frame;
            std::vector<PixelRect> bars;
        };
        // Rectangles are left, top, right and bottom, the last two exclusive. In the first row the
        // frame spans 161.25 to 498.75, so the centres 161.5 to 498.5 are inside and its rows are
        // 161 up to 499. In the second, the centres 2.5 and 7.5 lie exactly on the edges and both
        // count, giving columns 2 up to 8. A fitted size of zero or NaN gives an empty frame, and
        // the whole view becomes one bar.
        Case const cases[] = {
            { "1080p at 1.5, bars above and below", view("a", 10, 20, 400, 400), { { 15, 161.25f }, { 600, 337.5f } }, 1.5, 1500,
                1200, { 15, 161, 615, 499 }, { { 15, 30, 615, 161 }, { 15, 499, 615, 630 } } },
            { "centres on both side edges", view("a", 0, 0, 10, 10), { { 2.5f, 0 }, { 5, 10 } }, 1.0, 20, 20, { 2, 0, 8, 10 },
                { { 0, 0, 2, 10 }, { 8, 0, 10, 10 } } },
            { "nothing fitted", view("a", 1, 1, 3, 2), { { 2, 2 }, { 0, 0 } }, 1.0, 20, 20, {}, { { 1, 1, 4, 3 } } },
            { "not a number fitted", view("a", 1, 1, 3, 2), { { NAN, 2 }, { NAN, 1 } }, 1.0, 20, 20, {},
                { { 1, 1, 4, 3 } } },
            { "clipped by the surface", view("a", -5, -5, 30, 30), { { 0, 0 }, { 20, 20 } }, 1.0, 20, 20,
                { 0, 0, 20, 20 }, {} },
            { "a view of zero size", view("a", 5, 5, 0, 0), { { 5, 5 }, { 0, 0 } }, 1.0, 20, 20, {}, {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto pixels = view_pixels(c.view, c.fitted, c.width, c.height, c.scale);
            EXPECT_EQ(pixels.frame, c.frame);
            EXPECT_EQ(pixels.bars, c.bars);
        }
    }

    // What the clear colour is drawn on: the surface's pixels no view takes,
    // in as few bands as the views leave.
    TEST(GpuLayout, UncoveredPixelsAreWhatNoViewTakes)
    {
        struct Case {
            char const* name;
            std::vector<PixelRect> views;
            std::vector<PixelRect> uncovered;
        };
        // The expected order is top to bottom, then left to right, with bands cut at the rows
        // where a view starts or ends. The staggered views cut at 4 and 6: above 4 the second view
        // is absent, between them only columns 10 to 12 are free, and below 6 the first view has
        // ended. A rectangle whose right edge lies before its left one counts as empty.
        Case const cases[] = {
            { "no view", {}, { { 0, 0, 20, 10 } } },
            { "one view over the surface and beyond", { { -5, -5, 30, 30 } }, {} },
            { "a hole in the middle", { { 5, 2, 15, 8 } },
                { { 0, 0, 20, 2 }, { 0, 2, 5, 8 }, { 15, 2, 20, 8 }, { 0, 8, 20, 10 } } },
            { "two views side by side, overlapping", { { 8, 0, 20, 10 }, { 0, 0, 10, 10 } }, {} },
            { "staggered views leave corners and a gap", { { 0, 0, 10, 6 }, { 12, 4, 20, 10 } },
                { { 10, 0, 20, 4 }, { 10, 4, 12, 6 }, { 0, 6, 12, 10 } } },
            { "empty views take nothing", { { 3, 3, 3, 9 }, { 4, 4, 2, 8 } }, { { 0, 0, 20, 10 } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(uncovered_pixels(c.views, 20, 10), c.uncovered);
        }
    }

    TEST(GpuLayout, SlotsFollowChannelOrderAndEightViewsAreTheMost)
    {
        std::map<std::string, FramebufferView> views;
        for (auto const* name : { "b", "a", "ab" })
            views[name] = view(name, 0, 0, 1, 1);
        std::vector<std::string> order;
        for (auto const& v : slot_order(views))
            order.push_back(v.channel);
        // Names sort by bytes, so "a" comes before its extension "ab", whatever the order of
        // insertion.
        EXPECT_EQ(order, (std::vector<std::string> { "a", "ab", "b" }));

        std::vector<FramebufferView> eight(8, view("x", 0, 0, 10, 10));
        auto drawn = layout(eight, {}, 100, 100, 1.0, false);
        ASSERT_TRUE(drawn);
        // Each vertex carries the slot of its view, counted from zero, so the last of eight views
        // is slot 7. A ninth view makes the whole layout fail; it is not silently dropped.
        EXPECT_EQ(drawn->vertices.back().channel, 7u);
        eight.push_back(view("y", 0, 0, 10, 10));
        auto refused = layout(eight, {}, 100, 100, 1.0, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "Unable to calculate vertices and metadata, too many views");
    }

    TEST(GpuColours, VideoRangeBlackAndTheThemeColours)
    {
        // Luma 16 of 255 is black in video range and 235 is white, with chroma at its neutral
        // middle. White gets the wider tolerance because the conversion need not land exactly on
        // 1.
        auto black = nv12_colour(16.0f / 255.0f, 0.5f, 0.5f);
        EXPECT_NEAR(black.r, 0.0f, 1e-6);
        EXPECT_NEAR(black.g, 0.0f, 1e-6);
        EXPECT_NEAR(black.b, 0.0f, 1e-6);
        auto white = nv12_colour(235.0f / 255.0f, 0.5f, 0.5f);
        EXPECT_NEAR(white.r, 1.0f, 0.01);
        EXPECT_FLOAT_EQ(clear_colour(true).r, 10.0f / 255.0f);
        EXPECT_FLOAT_EQ(clear_colour(false).g, 1.0f);
        EXPECT_FLOAT_EQ(bar_colour(false).g, 0.973f);
    }

    TEST(FrameChannels, TexturesAreRebuiltOnlyWhenFormatOrSizeChange)
    {
        FrameChannels channels;
        auto id = channels.next_presenter_id();
        // Frames are kept only for a channel that some presenter shows; without this the pushes
        // below would be skipped and no frame could be read back.
        channels.assign_channels(id, { "x" });
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Nv12, 1280, 720)));
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Nv12, 1280, 720)));
        // The generation moves only when the shape changes, the serial with each frame kept: two
        // equal pushes leave generation 1 and serial 2. Whoever holds textures can thus tell a
        // rebuild from a plain upload.
        EXPECT_EQ(channels.frame("x")->generation, 1u);
        EXPECT_EQ(channels.frame("x")->serial, 2u);
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Nv12, 1920, 1080)));
        EXPECT_EQ(channels.frame("x")->generation, 2u);
        EXPECT_EQ(channels.frame("x")->shape, (TextureShape { FrameFormat::Nv12, 1920, 1080, 960, 540 }));
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Nv12, 1279, 719)));
        // Chroma sides are half the luma sides, rounded down: 1279 gives 639 and 719 gives 359.
        EXPECT_EQ(channels.frame("x")->shape, (TextureShape { FrameFormat::Nv12, 1279, 719, 639, 359 }));
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Rgba, 8, 8)));
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Bgra, 8, 8)));
        // The generations so far are 1280 x 720, 1920 x 1080, 1279 x 719, RGBA and BGRA. The last
        // two have equal sizes, so the format alone is enough for a new one.
        EXPECT_EQ(channels.frame("x")->generation, 5u);
    }

    TEST(FrameChannels, ExtentsUpToTheLimitAreKeptAndBeyondRefusedLeavingTheChannel)
    {
        FrameChannels channels;
        channels.assign_channels(0, { "x" });
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Bgra, 2, 2)));

        // 100000 wide, with rows of 100000 bytes in both planes, is the
        // largest frame kept.
        EXPECT_TRUE(channels.push("x", frame(FrameFormat::Nv12, 100000, 2)));
        // A small frame replaces the huge one, and its shape and serial are what the refusals
        // below must leave in place.
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Bgra, 2, 2)));
        auto too_wide = frame(FrameFormat::Bgra, 100001, 1);
        auto refused = channels.push("x", too_wide);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "Sample width or height is too large. Width: 100001, Height: 1");

        struct Case {
            std::string_view name;
            std::function<std::shared_ptr<Frame>()> make;
            std::string_view error;
        };
        // Each row spoils one property of a frame that is otherwise valid, so the message shows
        // which check refused it. The oversized rows come with planes long enough for them: 2 luma
        // rows of 100001 bytes need 200002. The short plane has 63 bytes where 4 rows of 4 pixels
        // at 4 bytes need 64. A 4-wide NV12 frame has 2 chroma pairs in a row, so 4 bytes are
        // needed and 3 are too few.
        Case const cases[] = {
            { "bgra rows over the limit",
                [] {
                    auto f = frame(FrameFormat::Bgra, 4, 1);
                    f->planes[0] = { std::vector<std::uint8_t>(100001), 100001 };
                    return f;
                },
                "Bytes per row is too large. Bytes per row: 100001" },
            { "luminance rows over the limit",
                [] {
                    auto f = frame(FrameFormat::Nv12, 4, 2);
                    f->planes[0] = { std::vector<std::uint8_t>(200002), 100001 };
                    return f;
                },
                "Bytes per row is too large for luminance plane. Bytes per row: 100001" },
            { "chroma rows over the limit",
                [] {
                    auto f = frame(FrameFormat::Nv12, 4, 2);
                    f->planes[1] = { std::vector<std::uint8_t>(100001), 100001 };
                    return f;
                },
                "Bytes per row is too large for chroma plane. Bytes per row: 100001" },
            { "a short plane",
                [] {
                    auto f = frame(FrameFormat::Bgra, 4, 4);
                    f->planes[0].bytes.resize(63);
                    return f;
                },
                "The plane is shorter than its rows. Bytes: 63, needed: 64" },
            { "rows shorter than the pixels",
                [] {
                    auto f = frame(FrameFormat::Nv12, 4, 4);
                    f->planes[1].bytes_per_row = 3;
                    return f;
                },
                "The chroma plane rows are shorter than a row of pixels. Bytes per row: 3, needed: 4" },
            { "one plane for NV12",
                [] {
                    auto f = frame(FrameFormat::Nv12, 4, 4);
                    f->planes.pop_back();
                    return f;
                },
                "The frame has 1 planes, 2 needed" },
            { "zero width", [] { return frame(FrameFormat::Bgra, 0, 4); },
                "The frame size is outside what can be drawn. Width: 0, Height: 4, largest side: 100000" },
            { "zero height", [] { return frame(FrameFormat::Rgba, 4, 0); },
                "The frame size is outside what can be drawn. Width: 4, Height: 0, largest side: 100000" },
        };
        // Copied, not kept as a pointer, so that a push which wrongly changed the stored frame
        // would show as a difference.
        auto before = *channels.frame("x");
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name));
            auto pushed = channels.push("x", c.make());
            ASSERT_FALSE(pushed);
            EXPECT_EQ(pushed.error().message(), c.error);
            EXPECT_EQ(channels.frame("x")->serial, before.serial);
            EXPECT_EQ(channels.frame("x")->shape, before.shape);
        }

        // The device's limit counts too.
        FrameChannels small(4096);
        // The limit given to the constructor is inclusive: 4096 is kept and 4097 refused, although
        // both are far below the general limit.
        small.assign_channels(0, { "x" });
        EXPECT_FALSE(small.push("x", frame(FrameFormat::Bgra, 4097, 1)));
        EXPECT_TRUE(small.push("x", frame(FrameFormat::Bgra, 4096, 1)));
    }

    TEST(FrameChannels, AChannelLivesWhileAPresenterShowsIt)
    {
        FrameChannels channels;
        EXPECT_EQ(channels.next_presenter_id(), 0u);
        EXPECT_EQ(channels.next_presenter_id(), 1u);
        channels.assign_channels(0, { "x" });
        channels.assign_channels(1, { "x" });
        ASSERT_TRUE(channels.push("x", frame(FrameFormat::Bgra, 2, 2)));
        // An assignment replaces the presenter's whole set of channels, so an empty one releases
        // them. The frame survives while presenter 1 still shows the channel and goes with the
        // last one.
        channels.assign_channels(0, {});
        EXPECT_NE(channels.frame("x"), nullptr);
        channels.assign_channels(1, {});
        EXPECT_EQ(channels.frame("x"), nullptr);
        EXPECT_TRUE(channels.empty());

        test_support::CapturedLog log;
        auto unread = frame(FrameFormat::Bgra, 2, 2);
        unread->planes.clear(); // would be refused if it were read
        // Skipping counts as success, and it happens before the frame is looked at: with no planes
        // this one would otherwise fail.
        EXPECT_TRUE(channels.push("x", unread));
        EXPECT_TRUE(log.contains("zevrat_window::gpu: Skipping push for texture 'x', as it's not being used by any surface"));
        EXPECT_EQ(channels.frame("x"), nullptr);
        // A preview's frames keep coming while nobody shows them: 1000 skips
        // leave 10 lines, the last with the count; another channel counts on
        // its own, and a channel shown and hidden again is told at its first
        // skip.
        for (int i = 1; i < 1000; ++i)
            EXPECT_TRUE(channels.push("x", unread));
        // The push above was the first skip and the loop adds 999. Lines appear at skips 1, 2, 4
        // and so on up to 512, which makes 10; the next would be at 1024.
        EXPECT_EQ(log.count("Skipping push for texture 'x'"), 10u);
        EXPECT_EQ(log.count("Skipping push for texture 'x', as it's not being used by any surface (512 failures in a row)"), 1u);
        EXPECT_TRUE(channels.push("y", unread));
        EXPECT_EQ(log.count("Skipping push for texture 'y'"), 1u);
        // Being shown, even briefly and without a frame, ends the run of skips, so the next skip
        // counts as a first one and adds the eleventh line.
        channels.assign_channels(2, { "x" });
        channels.assign_channels(2, {});
        EXPECT_TRUE(channels.push("x", unread));
        EXPECT_EQ(log.count("Skipping push for texture 'x'"), 11u);

        channels.assign_channels(5, { "a", "a" });
        // Naming a channel twice in one assignment registers the presenter once.
        EXPECT_EQ(*channels.presenters("a"), (std::set<std::uint64_t> { 5 }));
    }

}
}
