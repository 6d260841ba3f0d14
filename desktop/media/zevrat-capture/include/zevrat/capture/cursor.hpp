#pragma once

// The cursor capture: mouse presses, releases and moves over the captured
// screens, as cursor packets on the extras channel. It runs on its own
// thread, "cursor-capture", with its own X connection, and listens to the
// server's raw input on the root window, so it sees the mouse wherever it is
// and whatever holds a grab. Pointer moves that no input device makes
// (warps, absolute moves of test or remote-desktop input) come with no raw
// input: the thread also looks at the pointer's place every 30 ms, and a
// place unlike the last event's is a move, so the place where a move the
// throttle held back ended goes out too. A move to the place of the last
// event is none. Moves are cut to one event per 30 ms; presses and releases
// of the left and right buttons always go out. An event goes to the first
// screen in the list whose area (edges included) holds the cursor.

#include <zevrat/capture/capture.hpp>
#include <zevrat/capture/screen_source.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/platform/wake_event.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace zevrat::capture {

// A screen's area in desktop coordinates: the region's part of the source's
// bounds (a region counts in physical pixels, so it is divided by the display's
// scale), or the whole bounds without a region. Nothing for a region whose
// width or height is 0 or less.
struct CursorArea {
    float x;
    float y;
    float width;
    float height;
    bool operator==(CursorArea const&) const = default;
    bool contains(float px, float py) const { return px >= x && px <= x + width && py >= y && py <= y + height; }
};
std::optional<CursorArea> cursor_area(SourceBounds const& bounds, std::optional<ScreenCaptureRegion> const& region, float scale);

// The shape of an X cursor name: "left_ptr" Arrow, "xterm" IBeam, "hand2"
// PointingHand, "watch" Wait and so on; Arrow for a name it does not know.
cursor::CursorShape cursor_shape(std::string_view name);

class CursorCapture final : public CaptureSession {
public:
    // Connects to the X server and starts the thread, which waits for `start`.
    static Result<std::unique_ptr<CursorCapture>> create(
        CaptureOptions const& options, rt::BroadcastSender<CursorPacket> events);
    // Stops the thread at once.
    ~CursorCapture() override;

    // Starts listening and returns once the thread listens; a second start
    // does nothing.
    Result<void> start() override;
    // Ends listening and the thread at once, input or not; it cannot start again.
    Result<void> stop() override;
    // Whether the thread has ended.
    bool ended() const { return m_ended.load(); }

    struct Screen {
        CaptureSourcePtr source;
        std::optional<ScreenCaptureRegion> region;
    };
    CursorCapture(std::vector<Screen> screens, rt::BroadcastSender<CursorPacket> events, platform::WakeEvent wake);

private:
    void run(void* display);
    // Sends the event at `position`, or (without) where the pointer is now.
    void handle(void* display, cursor::CursorEventKind kind, std::optional<std::pair<int, int>> position = {});

    std::vector<Screen> m_screens;
    rt::BroadcastSender<CursorPacket> m_events;
    platform::WakeEvent m_wake; // raised by stop
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started { false };
    bool m_stopping { false };
    bool m_listening { false };
    std::atomic<bool> m_ended { false };
    std::optional<std::chrono::nanoseconds> m_last_move; // the last sent move's time
    std::optional<std::pair<int, int>> m_last_position;  // the pointer's place at the last event or the start
    std::thread m_thread;
};

}
