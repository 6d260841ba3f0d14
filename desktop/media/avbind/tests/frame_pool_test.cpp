#include <zevrat/avbind/frame.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

using namespace zevrat::avbind;

namespace {

struct Shape {
    Pixel format;
    std::uint32_t width;
    std::uint32_t height;
};

}

// A pooled frame is laid out as FFmpeg lays out a frame's own buffers, so the
// scaler and the encoder take either alike, and every plane lies inside the
// pooled buffer: the last row of the last plane can be written without
// running past it.
TEST(AvbindVideoPool, FramesAreLaidOutAsFFmpegsOwnInsideTheirBuffer)
{
    constexpr Shape shapes[] = {
        { Pixel::RGBA, 1920, 1080 },
        { Pixel::RGBA, 100, 60 },
        { Pixel::YUV420P, 1281, 721 },
        { Pixel::NV12, 64, 64 },
    };
    for (auto const& shape : shapes) {
        SCOPED_TRACE(std::string(pixel_name(shape.format)) + " " + std::to_string(shape.width) + "x"
            + std::to_string(shape.height));
        frame::VideoPool pool(shape.format, shape.width, shape.height);
        auto pooled = pool.get();
        ASSERT_TRUE(pooled.has_buffer());
        EXPECT_EQ(pooled.format(), shape.format);
        EXPECT_EQ(pooled.width(), shape.width);
        EXPECT_EQ(pooled.height(), shape.height);

        auto own = frame::Video::empty();
        own.raw()->format = to_ffmpeg(shape.format);
        own.raw()->width = static_cast<int>(shape.width);
        own.raw()->height = static_cast<int>(shape.height);
        ASSERT_EQ(av_frame_get_buffer(own.raw(), 32), 0);
        ASSERT_EQ(pooled.planes(), own.planes());

        AVBufferRef const* buffer = pooled.raw()->buf[0];
        ASSERT_NE(buffer, nullptr);
        for (int i = 0; i < pooled.planes(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pooled.line_size(i), own.line_size(i));
            auto const plane = pooled.plane(i);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plane.data()) % 32, 0u);
            ASSERT_GE(plane.data(), buffer->data);
            ASSERT_LE(plane.data() + plane.size(), buffer->data + buffer->size);
            std::memset(plane.data(), 0x5a, plane.size());
        }
    }
}

// A buffer goes back to the pool only when the last frame holding it goes,
// and frames may outlive their pool.
TEST(AvbindVideoPool, BuffersComeBackOnlyOnceReleased)
{
    auto pool = std::make_unique<frame::VideoPool>(Pixel::RGBA, 64, 32);
    auto first = pool->get();
    auto second = pool->get();
    ASSERT_TRUE(first.has_buffer() && second.has_buffer());
    EXPECT_NE(first.plane(0).data(), second.plane(0).data());

    auto* const released = first.plane(0).data();
    first = frame::Video::empty();
    auto third = pool->get();
    EXPECT_EQ(third.plane(0).data(), released);

    pool.reset();
    std::memset(second.plane(0).data(), 0x11, second.plane(0).size());
    std::memset(third.plane(0).data(), 0x22, third.plane(0).size());
}

// Shapes FFmpeg cannot lay out give frames without buffers, which the scaler
// then fills itself.
TEST(AvbindVideoPool, ShapesWithoutALayoutGiveFramesWithoutBuffers)
{
    constexpr Shape shapes[] = {
        { Pixel::None, 64, 64 },
        { Pixel::RGBA, 0, 64 },
        { Pixel::RGBA, 64, 0 },
        { Pixel::RGBA, 0x7fffffff, 2 },
    };
    for (auto const& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        frame::VideoPool pool(shape.format, shape.width, shape.height);
        EXPECT_FALSE(pool.get().has_buffer());
    }
}
