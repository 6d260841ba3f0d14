/*
 * Holds the arithmetic and pixel layout of screen capture, apart from any X connection. A session
 * checks its region once with `check_region`, then clamps it for each frame to learn which pixels
 * to read and where they land in the image. Once the pixels are read, `next_screen_frame_step`
 * rules on the frame, `screen_frame_time` picks its stamp and `place_region` spreads the packed
 * rows out. `ScreenVideoSample` then owns the finished buffer.
 */
#include <zevrat/capture/screen/screen.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zevrat::capture {

// The caller's order decides: the first format that isn't NV12 wins, and an empty list is an
// error.
Result<sample::VideoSampleFormat> screen_pixel_format(std::vector<sample::VideoSampleFormat> const& formats)
{
    for (auto const& format : formats)
        if (!std::holds_alternative<sample::video_format::NV12>(format))
            return format;
    return Error("No supported color format found for screen capture");
}

// What is cut off on the left or top becomes the target offset: x = -10 with width 100 on a wide
// frame copies 90 columns from source 0 to target column 10.
std::optional<RegionCopy> clamp_region(ScreenCaptureRegion const& region, std::uint32_t frame_width, std::uint32_t frame_height)
{
    if (region.width <= 0 || region.height <= 0)
        return std::nullopt;
    std::int64_t left = std::max<std::int64_t>(region.x, 0);
    std::int64_t top = std::max<std::int64_t>(region.y, 0);
    // Widened before adding, so an x near the top of its range can't wrap.
    std::int64_t right = std::min<std::int64_t>(std::int64_t { region.x } + region.width, frame_width);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t { region.y } + region.height, frame_height);
    if (left >= right || top >= bottom)
        return std::nullopt;
    return RegionCopy { static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
        static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top),
        static_cast<std::uint32_t>(left - region.x), static_cast<std::uint32_t>(top - region.y) };
}

// A region partly off the screen passes, as long as it is no larger than the screen and overlaps
// it.
Result<void> check_region(ScreenCaptureRegion const& region, std::uint32_t frame_width, std::uint32_t frame_height)
{
    auto fault = [&](std::string_view why) {
        return Error(fmt::format("Invalid capture region: {}x{} at ({}, {}) {} the {}x{} screen", region.width,
            region.height, region.x, region.y, why, frame_width, frame_height));
    };
    if (region.width <= 0 || region.height <= 0)
        return fault("has no area on");
    // The casts rely on the sign check above; a negative width would turn into a huge one.
    if (std::uint32_t(region.width) > frame_width || std::uint32_t(region.height) > frame_height)
        return fault("is larger than");
    if (!clamp_region(region, frame_width, frame_height))
        return fault("lies outside");
    return {};
}

// Extends the server's 32-bit millisecond clock, which wraps after about 49.7 days, to the full
// time nearest `now`.
time::Time server_change_time(std::uint32_t server_ms, time::Time now)
{
    constexpr std::int64_t nanos_per_ms = 1'000'000;
    auto const scale = static_cast<__int128>(std::max(now.timescale, 1));
    auto const now_ms = static_cast<std::int64_t>(static_cast<__int128>(now.value) * 1000 / scale);
    // The signed difference survives the wrap: with `now_ms` = 2^32 + 5 and `server_ms` = 2^32 - 6
    // it is -11.
    auto const ahead = static_cast<std::int32_t>(server_ms - static_cast<std::uint32_t>(now_ms));
    // Half a millisecond is added to land mid-tick, since the server's value has no finer part.
    auto const ns = (static_cast<__int128>(now_ms) + ahead) * nanos_per_ms + nanos_per_ms / 2;
    return time::Time { static_cast<std::int64_t>(ns), static_cast<std::int32_t>(time::nanos_per_second) };
}

time::Time screen_frame_time(time::Time asked, std::optional<time::Time> changed, std::optional<time::Time> previous_asked)
{
    if (!changed || !previous_asked || changed->timescale != asked.timescale
        || previous_asked->timescale != asked.timescale)
        return asked;
    // A change counts only after the previous request and no later than this one, so stamps keep
    // rising.
    if (changed->value <= previous_asked->value || changed->value > asked.value)
        return asked;
    return *changed;
}

ScreenFrameStep next_screen_frame_step(ScreenFrameRead const& read)
{
    if (read.clean)
        return ScreenFrameStep::Deliver;
    // Once the next frame is due, only a drop just before earns another read, so a slow server
    // can't starve the output.
    if (read.reads < screen_frame_reads && (!read.next_due || read.dropped_before))
        return ScreenFrameStep::ReadAgain;
    return ScreenFrameStep::Drop;
}

// Expects the copied rows packed at the start of `image`, and `copy` to fit within `width` and
// `height`.
void place_region(std::span<std::byte> image, std::uint32_t width, std::uint32_t height, std::optional<RegionCopy> const& copy)
{
    std::size_t row_bytes = std::size_t { width } * 4;
    if (!copy) {
        std::memset(image.data(), 0, row_bytes * height);
        return;
    }
    std::size_t packed_row = std::size_t { copy->width } * 4;
    std::size_t left = std::size_t { copy->target_x } * 4;
    // Every row moves to a place at or after its packed one, so going from
    // the last row up never overwrites a row still to move.
    for (std::uint32_t row = copy->height; row-- > 0;) {
        auto* target = image.data() + (std::size_t { copy->target_y } + row) * row_bytes;
        std::memmove(target + left, image.data() + row * packed_row, packed_row);
        // Margins are cleared after the move, as they may overlap the row's packed bytes.
        std::memset(target, 0, left);
        std::memset(target + left + packed_row, 0, row_bytes - left - packed_row);
    }
    // Waits for the loop, because packed rows lay here until then.
    std::memset(image.data(), 0, std::size_t { copy->target_y } * row_bytes);
    auto below = std::size_t { copy->target_y } + copy->height;
    std::memset(image.data() + below * row_bytes, 0, (height - below) * row_bytes);
}

ScreenVideoSample::ScreenVideoSample(std::unique_ptr<shared_pool::SharedBuffer> buffer, time::Time time,
    std::uint32_t width, std::uint32_t height, sample::VideoSampleFormat format)
    : m_buffer(std::move(buffer))
    , m_time(time)
    , m_width(width)
    , m_height(height)
    , m_format(format)
{
}

sample::VideoSampleView ScreenVideoSample::view() const
{
    return { m_format, { { m_buffer->data(), bytes_per_row() } } };
}

std::optional<sample::VideoSampleSharedData> ScreenVideoSample::shared() const
{
    return sample::VideoSampleSharedData { m_buffer->reference(),
        { { 0, static_cast<std::uint32_t>(m_buffer->data().size()), bytes_per_row() } }, m_format };
}

}
