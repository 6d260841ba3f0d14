#pragma once

// The capture facade: the one object through which the local capture service
// runs a set of sources in one process. It makes one producer pool for every
// frame and audio buffer (scope "capture-" and the execution scope), one
// session per listed source through the back-ends it is given, and the cursor
// capture, and hands out the five broadcast channels everything captured
// arrives on: high priority (microphone audio), normal (camera video), low
// (screen video), extras (cursor packets, 100) and errors (8). The facade's
// own operations are called from one task and take no lock.

#include <zevrat/capture/source.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zevrat::capture {

struct MicrophoneCaptureOptions {
    CaptureSourcePtr source;
};

struct CameraCaptureOptions {
    CaptureSourcePtr source;
    std::optional<float> framerate;
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution;
};

struct ScreenCaptureOptions {
    CaptureSourcePtr source;
    std::optional<ScreenCaptureRegion> region;
    // Frames a second at most (a change on screen is taken at once up to
    // this rate; at least one frame a second goes out).
    std::uint32_t framerate { 60 };
    // X frames never hold the cursor: true draws it in.
    bool preserve_original_cursor { true };
    bool use_modern_capture { true };
    bool use_legacy_capture { false };
};

struct CaptureOptions {
    std::uint64_t pool_drop_delay_ms { 500 };
    // The pixel formats camera and screen sessions may deliver, by preference.
    std::vector<sample::VideoSampleFormat> video_formats { sample::video_format::BGRA {} };
    std::vector<MicrophoneCaptureOptions> microphones;
    std::vector<CameraCaptureOptions> cameras;
    std::vector<ScreenCaptureOptions> screens;
    // Each at least 1.
    std::size_t high_priority_capacity { 20 };
    std::size_t normal_priority_capacity { 6 };
    std::size_t low_priority_capacity { 4 };
};

// A running capture of one source, or the cursor capture: created stopped.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    virtual Result<void> start() = 0;
    virtual Result<void> stop() = 0;
};
using Sessions = std::vector<std::unique_ptr<CaptureSession>>;

// A source whose session could not be set up (a region no frame fills, a
// camera that has no such mode): its start sends `failure` on the capture's
// error channel, once, when the capture's owner listens, and the other
// sources capture on instead of the whole capture failing.
std::unique_ptr<CaptureSession> failed_session(
    rt::BroadcastSender<CaptureErrorPacket> errors, CaptureErrorPacket failure);

// The session `made` holds, or the failed session that tells its error as
// `source`'s.
template<typename Session>
std::unique_ptr<CaptureSession> session_or_failed(Result<std::unique_ptr<Session>> made,
    rt::BroadcastSender<CaptureErrorPacket> const& errors, CaptureSourcePtr const& source)
{
    if (made)
        return std::move(made).value();
    return failed_session(errors, CaptureErrorPacket { std::make_shared<Error const>(made.error()), source });
}

// The sessions of one kind: one per entry of the kind's list, in list order
// (a failed session for a screen or camera that could not be set up), or the
// first error.
using SessionFactory = std::function<Result<Sessions>(CaptureOptions const&, rt::BroadcastSender<CapturePacket>,
    rt::BroadcastSender<CaptureErrorPacket>, shared_pool::ProducerPool)>;
using CursorFactory
    = std::function<Result<std::unique_ptr<CaptureSession>>(CaptureOptions const&, rt::BroadcastSender<CursorPacket>)>;

struct CaptureBackends {
    SessionFactory microphones;
    SessionFactory cameras;
    SessionFactory screens;
    CursorFactory cursor;
};

// The back-ends of this platform: the X cursor capture and screen sessions;
// the camera and microphone sessions are added as they are written.
CaptureBackends platform_backends();

class Capture {
public:
    // Channels, the pool, then the microphone, camera and screen sessions and
    // the cursor capture; a failure releases what was made.
    static Result<std::unique_ptr<Capture>> create(CaptureOptions options, CaptureBackends const& backends);
    // Releases the microphone, camera and screen sessions and the cursor
    // capture in this order, then the channels' sending ends.
    ~Capture();

    // Microphones, cameras, screens, then the cursor; the first failure is
    // returned and the parts after it are not asked.
    Result<void> start();
    Result<void> stop();

    rt::BroadcastReceiver<CapturePacket> subscribe_high_priority() const { return m_high.subscribe(); }
    rt::BroadcastReceiver<CapturePacket> subscribe_normal_priority() const { return m_normal.subscribe(); }
    rt::BroadcastReceiver<CapturePacket> subscribe_low_priority() const { return m_low.subscribe(); }
    rt::BroadcastReceiver<CursorPacket> subscribe_extras() const { return m_extras.subscribe(); }
    rt::BroadcastReceiver<CaptureErrorPacket> subscribe_errors() const { return m_errors.subscribe(); }

    // "capture-prod", "capture-dev" or "capture-sidekick".
    static std::string pool_scope();

    Capture(rt::BroadcastSender<CapturePacket> high, rt::BroadcastSender<CapturePacket> normal,
        rt::BroadcastSender<CapturePacket> low, rt::BroadcastSender<CursorPacket> extras,
        rt::BroadcastSender<CaptureErrorPacket> errors);

private:
    template<typename F> Result<void> each_part(F const& action);

    Sessions m_microphones;
    Sessions m_cameras;
    Sessions m_screens;
    std::unique_ptr<CaptureSession> m_cursor;
    rt::BroadcastSender<CapturePacket> m_high;
    rt::BroadcastSender<CapturePacket> m_normal;
    rt::BroadcastSender<CapturePacket> m_low;
    rt::BroadcastSender<CursorPacket> m_extras;
    rt::BroadcastSender<CaptureErrorPacket> m_errors;
};

}
