// The surface the frames are painted on: this platform has no accelerated
// one, which is said at debug level, the CPU canvas takes over, and
// read-back gives BGRA frames in owned or pooled memory. The built-in cursor pictures decode at their sizes.

#include "video/pipeline/source/still.hpp"
#include "video/pipeline/surface/surface.hpp"

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace zevrat::render {
namespace {

    using test_support::CapturedLog;

    TEST(Surface, FallsBackToTheCpuCanvasAndLogsWhy)
    {
        CapturedLog log;
        auto manager = SurfaceManager::create(64, 36);
        ASSERT_TRUE(manager);
        // This platform has no accelerated path: an expected outcome, not a
        // failure, and nothing at warn or above.
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> {
                "DEBUG zevrat_render::video::pipeline::surface: no accelerated surface on this platform, the renderer "
                "composes on the processor",
            }));

        (*manager)->canvas().fill({ 1, 2, 3 });
        auto frame = (*manager)->read_pixels(nullptr);
        ASSERT_TRUE(frame);
        auto const view = (*frame)->view();
        EXPECT_TRUE(std::holds_alternative<sample::video_format::BGRA>(view.format));
        ASSERT_EQ(view.planes.size(), 1u);
        EXPECT_EQ(view.planes[0].bytes_per_row, 64u * 4);
        EXPECT_EQ(view.planes[0].data.size(), 64u * 36 * 4); // exactly, rows without padding
        EXPECT_EQ(std::to_integer<int>(view.planes[0].data[0]), 3);  // blue first
        EXPECT_EQ(std::to_integer<int>(view.planes[0].data[3]), 255);
        EXPECT_EQ((*frame)->time(), (time::Time { 0, 1000000000 }));
        EXPECT_FALSE((*frame)->shared());

        CapturedLog second;
        auto too_big = SurfaceManager::create(-1, 10);
        ASSERT_FALSE(too_big);
        EXPECT_EQ(too_big.error().to_string(), "Unable to create raster surface with dimensions -1x10");
    }

    TEST(Surface, FramesReadIntoThePoolNameTheirBuffer)
    {
        auto pool = shared_pool::ProducerPool::create();
        ASSERT_TRUE(pool);
        auto shared = std::make_shared<shared_pool::ProducerPool const>(std::move(pool).value());
        auto manager = CpuSurfaceManager::create(8, 4);
        ASSERT_TRUE(manager);
        (*manager)->canvas().fill({ 9, 9, 9 });
        auto frame = (*manager)->read_pixels(shared);
        ASSERT_TRUE(frame);
        auto const data = (*frame)->shared();
        ASSERT_TRUE(data);
        ASSERT_EQ(data->planes.size(), 1u);
        EXPECT_EQ(data->planes[0], (sample::VideoSamplePacketSharedDataPlane { 0, 8 * 4 * 4, 8 * 4 }));
    }

    // Without a pool a frame drawn again as it was is the frame read before;
    // a changed frame is a new one and leaves the old one's bytes alone. A
    // pool's buffers are never handed out twice.
    TEST(Surface, AFrameDrawnAgainIsReadOnceWithoutAPool)
    {
        auto manager = CpuSurfaceManager::create(8, 4);
        ASSERT_TRUE(manager);
        auto& canvas = (*manager)->canvas();
        auto read = [&](std::uint8_t blue, ProducerPoolPtr const& pool = nullptr) {
            canvas.fill({ 0, 0, blue });
            auto frame = (*manager)->read_pixels(pool);
            EXPECT_TRUE(frame);
            return std::move(frame).value();
        };
        auto const first = read(1);
        EXPECT_EQ(read(1), first);
        auto const changed = read(2);
        EXPECT_NE(changed, first);
        EXPECT_EQ(std::to_integer<int>(first->view().planes[0].data[0]), 1);
        EXPECT_EQ(std::to_integer<int>(changed->view().planes[0].data[0]), 2);

        auto pool = shared_pool::ProducerPool::create();
        ASSERT_TRUE(pool);
        auto const shared = std::make_shared<shared_pool::ProducerPool const>(std::move(pool).value());
        auto const pooled = read(2, shared);
        EXPECT_NE(read(2, shared), pooled);
    }

    TEST(CursorPictures, DecodeAtTheirSizesWithTheHotspotOnTheShape)
    {
        struct Case {
            std::uint8_t index;
            std::uint32_t width, height;
            float hotspot_x, hotspot_y;
        };
        Case const cases[] = {
            { 0, 510, 690, 0.2647059f, 0.1608696f },
            { 1, 270, 540, 0.6428571f, 0.5974843f },
            { 2, 555, 549, 0.3297297f, 0.1912568f },
        };
        for (auto const& c : cases) {
            auto picture = load_cursor_picture(c.index);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width, c.width);
            EXPECT_EQ(picture->height, c.height);
            // Premultiplied: no channel above alpha. The hotspot lies on the shape
            // (the arrow's tip, the beam's middle, the fingertip) or right by it.
            auto const* pixels = reinterpret_cast<std::uint32_t const*>(picture->pixels->data());
            for (std::size_t i = 0; i < std::size_t { c.width } * c.height; ++i)
                ASSERT_LE(pixels[i] & 0xff, pixels[i] >> 24);
            auto const hx = static_cast<std::uint32_t>(c.hotspot_x * c.width), hy = static_cast<std::uint32_t>(c.hotspot_y * c.height);
            std::uint32_t opaque = 0;
            for (std::uint32_t y = hy; y < hy + 6; ++y)
                for (std::uint32_t x = hx - 3; x < hx + 3; ++x)
                    opaque += pixels[y * c.width + x] >> 24 == 255;
            EXPECT_GT(opaque, 0u);
            EXPECT_EQ(pixels[0], 0u); // transparent ground
        }
        EXPECT_FALSE(load_cursor_picture(3));
    }

}
}
