#pragma once

// What every part of the capture back-end speaks of: a capture source (a
// display or window, a camera, a microphone), the packet that carries one
// captured sample with its source, the error packet of a failed capture, and
// the broadcast channels both travel on. Sources are immutable and shared by
// counted references; any thread may hold them.

#include <zevrat/sample/capture.hpp>
#include <zevrat/sample/samples.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/cursor/track.hpp>
#include <zevrat/rt/broadcast.hpp>

#include <bit>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::capture {

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Matches sources of successive listings.
    virtual std::string id() const = 0;
    // The display name, used in thread names and log lines.
    virtual std::string name() const = 0;
    virtual SourceKind kind() const = 0;
    virtual std::vector<SupportedSourceConfiguration> supported_configurations() const = 0;
};

using CaptureSourcePtr = std::shared_ptr<CaptureSource const>;

// The native type `T` of a source, or "Failed to downcast source to <name>".
template<typename T> Result<std::shared_ptr<T const>> downcast(CaptureSourcePtr const& source, char const* name)
{
    if (auto native = std::dynamic_pointer_cast<T const>(source))
        return native;
    return Error(std::string("Failed to downcast source to ") + name);
}

using CaptureSample = std::variant<sample::VideoSamplePtr, sample::AudioSamplePtr>;

struct CapturePacket {
    CaptureSample sample;
    CaptureSourcePtr source;
};

struct CaptureErrorPacket {
    std::shared_ptr<Error const> error;
    CaptureSourcePtr source;
};

// One mouse event over a captured screen, in the form the cursor track
// records it (the position relative to the screen's or region's top-left
// corner, the area's size, the shape, the time it was read), and that screen.
struct CursorPacket {
    cursor::CursorEvent event;
    CaptureSourcePtr source;
};

// A capture channel: a broadcast of `capacity` rounded up to a power of two,
// of which only the sending end is kept; sending without a receiver fails.
template<typename T> rt::BroadcastSender<T> capture_channel(std::size_t capacity)
{
    return rt::broadcast<T>(std::bit_ceil(capacity)).first;
}

}
