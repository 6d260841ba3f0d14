#pragma once

// Screen capture on X: the listing of displays (active RandR monitors) and
// top-level windows, the screen capture session and the samples it makes.
//
// A session runs on its own thread, "screen-capture-<name>" (cut to the
// system's 15 bytes), with its own X connection. X has no "frame arrived"
// event, so the thread takes a frame when DAMAGE reports a change in the
// captured area (or, when the cursor is kept, the pointer moved), at most
// `framerate` times a second and at least once a second. Each frame is read
// through MIT-SHM straight into a buffer of the capture pool (every pool slot
// is attached to the server once), a window through Composite so covered
// parts show too. The image size is fixed by the first frame: a grown window
// is cut, a shrunk one padded with zeros, and a region reaching past the frame
// gets zeros where the frame has no pixels.

#include <zevrat/capture/capture.hpp>
#include <zevrat/capture/screen_source.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zevrat::capture {

// The active monitors, then the kept top-level windows; the first error
// fails the whole listing. A window is kept when it is viewable, not
// override-redirect, not of this process and not a utility, tooltip or dock.
Result<std::vector<CaptureSourcePtr>> list_screen_sources();

// The first of `formats` a screen can deliver (BGRA or RGBA), or "No
// supported color format found for screen capture".
Result<sample::VideoSampleFormat> screen_pixel_format(std::vector<sample::VideoSampleFormat> const& formats);

// Which part of a `frame_width` x `frame_height` frame a region covers, and
// where that part lands in the region-sized image. Nothing when they do not
// meet.
struct RegionCopy {
    std::uint32_t source_x;
    std::uint32_t source_y;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t target_x;
    std::uint32_t target_y;
    bool operator==(RegionCopy const&) const = default;
};
std::optional<RegionCopy> clamp_region(ScreenCaptureRegion const& region, std::uint32_t frame_width, std::uint32_t frame_height);

// Whether a region can be captured from a `frame_width` x `frame_height`
// frame: it has an area, is no larger than the frame and meets it (a part
// outside the frame is delivered black). Else "Invalid capture region: "
// and why, with the region's and the frame's sizes.
Result<void> check_region(ScreenCaptureRegion const& region, std::uint32_t frame_width, std::uint32_t frame_height);

// Spreads the packed `copy.width` x `copy.height` image at the start of
// `image` (4 bytes a pixel) to its place in an `width` x `height` image held
// by the same bytes, and zeroes every pixel outside it. With no copy the
// whole image is zeroed.
void place_region(std::span<std::byte> image, std::uint32_t width, std::uint32_t height, std::optional<RegionCopy> const& copy);

// How a screen frame stands after one of its reads: whether the read was
// clean or found the window set changed under it (one of this program's
// windows may be in it), how many reads it has had, whether the next frame
// is due by now, and whether the frame before was dropped.
struct ScreenFrameRead {
    bool clean;
    int reads;
    bool next_due;
    bool dropped_before;
};
enum class ScreenFrameStep { Deliver, ReadAgain, Drop };
inline constexpr int screen_frame_reads = 4;

// What becomes of the frame then. A clean read is delivered. One found
// unclean is read again while the next frame is not due, so that on busy
// cores the next frame takes its place rather than this one coming late;
// right after a dropped frame it is read again past its time too, so that
// frames are not dropped one after another and the picture never stands
// still for more than about a frame's interval and a read. A frame still
// unclean after `screen_frame_reads` reads is dropped, never delivered.
ScreenFrameStep next_screen_frame_step(ScreenFrameRead const& read);

// When the X server reported a change at `server_ms` (its 32-bit
// millisecond clock, which is the monotonic one), as a time of that clock,
// taken as the middle of its millisecond: the count is unwrapped to the
// nearest of `now`.
time::Time server_change_time(std::uint32_t server_ms, time::Time now);

// The time a screen frame is stamped with: when its picture appeared, not
// when the capture got round to reading it, so that a capture thread woken
// late (busy cores, a server slow to send its reports) or a read taken again
// never stamps the picture later than it showed. That is the last change the
// server reported in the frame's area (`changed`), when it lies after the
// read of the frame before was asked (`previous_asked`) and not after this
// read was asked (`asked`); else (nothing changed since, the frame is a
// repeat, the first frame, or a report on another clock) when the read was
// asked.
time::Time screen_frame_time(
    time::Time asked, std::optional<time::Time> changed, std::optional<time::Time> previous_asked);

// One captured frame in a pool buffer: packed rows of `width` x 4 bytes.
class ScreenVideoSample final : public sample::VideoSample {
public:
    ScreenVideoSample(std::unique_ptr<shared_pool::SharedBuffer> buffer, time::Time time, std::uint32_t width,
        std::uint32_t height, sample::VideoSampleFormat format);

    std::uint32_t width() const override { return m_width; }
    std::uint32_t height() const override { return m_height; }
    time::Time time() const override { return m_time; }
    sample::VideoSampleView view() const override;
    std::optional<sample::VideoSampleSharedData> shared() const override;
    std::uint32_t bytes_per_row() const { return m_width * 4; }

private:
    std::unique_ptr<shared_pool::SharedBuffer> m_buffer;
    time::Time m_time;
    std::uint32_t m_width;
    std::uint32_t m_height;
    sample::VideoSampleFormat m_format;
};

struct ScreenSessionControl;

class ScreenCaptureSession final : public CaptureSession {
public:
    // Checks the source and the formats, starts the thread and waits up to
    // 1 s for it to be set up: a set-up that failed is returned with its
    // reason ("Invalid capture region: ...", say), one that took longer as
    // "Failed to receive thread ID" (the thread then reports its own error
    // on `errors`).
    static Result<std::unique_ptr<ScreenCaptureSession>> create(std::vector<sample::VideoSampleFormat> const& formats,
        ScreenCaptureOptions const& entry, shared_pool::ProducerPool pool, rt::BroadcastSender<CapturePacket> packets,
        rt::BroadcastSender<CaptureErrorPacket> errors);
    // Asks the thread to end and waits (up to 2 s) until it has released
    // its display and frames.
    ~ScreenCaptureSession() override;

    // A second start does nothing.
    Result<void> start() override;
    // Ends the capture and the thread, started or not.
    Result<void> stop() override;

    explicit ScreenCaptureSession(std::shared_ptr<ScreenSessionControl> control);

private:
    std::shared_ptr<ScreenSessionControl> m_control;
};

// One session per entry of `options.screens`, in order, or the first error.
Result<Sessions> create_screen_sessions(CaptureOptions const& options, rt::BroadcastSender<CapturePacket> packets,
    rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool);

}
