/*
 * Builds pictures as unpadded four-byte pixels behind a shared pointer and wraps them as video
 * samples. Copies of a picture and the samples made from them share one immutable byte block,
 * which lives as long as its last holder.
 */
#include "video/pipeline/source/still.hpp"
#include "video/pipeline/source/cursor_pictures.hpp"

#include <fmt/format.h>

#include <cstring>

namespace zevrat::render {

namespace {

    class ImageSample final : public sample::VideoSample {
    public:
        explicit ImageSample(StillImage image)
            : m_image(std::move(image))
        {
        }
        std::uint32_t width() const override { return m_image.width; }
        std::uint32_t height() const override { return m_image.height; }
        time::Time time() const override { return time::Time { 0, 1000000000 }; }
        sample::VideoSampleView view() const override
        {
            // The view borrows the bytes that this sample's picture keeps alive. The row stride is
            // width x 4 because rows carry no padding.
            return { m_image.format, { { *m_image.pixels, m_image.width * 4 } } };
        }
        std::optional<sample::VideoSampleSharedData> shared() const override { return std::nullopt; }

    private:
        StillImage m_image;
    };

}

StillImage black_image(std::uint32_t width, std::uint32_t height)
{
    return { std::make_shared<std::vector<std::byte> const>(std::size_t { width } * height * 4), width, height };
}

Result<StillImage> load_cursor_picture(std::uint8_t index)
{
    if (index > 2)
        return Error(fmt::format("Invalid cursor picture index {}", index));
    auto const& encoded = encoded_cursor_picture(index);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t { encoded.width } * encoded.height);
    // Each run repeats one pixel value: runs with counts 3 and 2 append five pixels.
    for (std::size_t i = 0; i < encoded.run_count; ++i)
        pixels.insert(pixels.end(), encoded.runs[i].count, encoded.runs[i].pixel);
    // With fewer pixels than width x height, a sample's view would describe rows past the end of
    // the bytes, so only an exact total is accepted.
    if (pixels.size() != std::size_t { encoded.width } * encoded.height)
        return Error(fmt::format("Cursor picture {} is damaged", index));
    std::vector<std::byte> bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size()); // BGRA in memory on a little-endian machine
    return StillImage { std::make_shared<std::vector<std::byte> const>(std::move(bytes)), encoded.width, encoded.height,
        sample::video_format::BGRA {} };
}

sample::VideoSamplePtr image_sample(StillImage const& image) { return std::make_shared<ImageSample>(image); }

}
