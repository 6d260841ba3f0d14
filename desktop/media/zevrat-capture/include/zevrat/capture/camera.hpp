#pragma once

// Cameras: the V4L2 video-capture nodes of the machine and their capture
// sessions. A camera is listed with what its driver offers (formats, sizes and
// frame intervals); a session chooses one of those once, when it is created,
// and then runs on its own thread, "camera-capture-<name>", streaming the
// node's memory-mapped buffers. A frame that already is NV12 or BGRA is
// copied once into a buffer of the capture's pool; YUYV and MJPEG frames are
// converted into the accepted format on the way. Every frame goes out on the
// normal-priority channel; a failed read ends the session with one error
// packet.

#include <zevrat/capture/capture.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::capture {

// One way a camera can deliver frames: a pixel format (a V4L2 fourcc), a
// size and a whole frame rate.
struct CameraMode {
    std::uint32_t fourcc;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t framerate; // 1/N s frames give N; any other interval 0
    bool operator==(CameraMode const&) const = default;
};

class NativeCameraSource final : public CaptureSource {
public:
    NativeCameraSource(std::string id, std::string name, std::string node, std::vector<CameraMode> modes);

    // The node's /dev/v4l/by-id link, else the node itself.
    std::string id() const override { return m_id; }
    // The driver's card name.
    std::string name() const override { return m_name; }
    SourceKind kind() const override { return source_kind::Camera {}; }
    // The modes of at least 720x720 and 24 frames a second, each size and
    // rate once, in the driver's order.
    std::vector<SupportedSourceConfiguration> supported_configurations() const override;

    // The device node, e.g. /dev/video0.
    std::string const& node() const { return m_node; }
    // Every mode the driver lists, in its order.
    std::vector<CameraMode> const& modes() const { return m_modes; }

private:
    std::string m_id;
    std::string m_name;
    std::string m_node;
    std::vector<CameraMode> m_modes;
};

// The cameras: every /dev/video* node that is a streaming video-capture
// device. A node that cannot be opened or asked is left out with a record; no
// node at all lists nothing (logged once per process), not an error.
Result<std::vector<CaptureSourcePtr>> enumerate_camera_sources();

// The sample format a fourcc is delivered as without conversion: NV12, or
// BGRA for the 32-bit layouts with bytes B, G, R then A or padding.
std::optional<sample::VideoSampleFormat> sample_format_of_fourcc(std::uint32_t fourcc);

// What a session streams: the camera's mode, and the format its samples have
// (the mode's own format, or the one YUYV or MJPEG frames are converted into).
struct CameraConfiguration {
    CameraMode mode;
    sample::VideoSampleFormat output;
    bool native; // no conversion
    // "1280x720@30 NV12", or with the camera's fourcc after " from " when converted.
    std::string text() const;
};

// The best mode for a request (1920x1080 at 30 when nothing is asked):
// smallest (|height - H| + |width - W|) + 10 x |rate - F|, the first listed on
// a tie; "No configurations available" for none.
Result<CameraMode> rank_modes(std::vector<CameraMode> const& modes,
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution, std::optional<float> framerate);

// The configuration for a session: the best of the modes whose own format is
// accepted; without one, the best convertible mode (YUYV, MJPEG) converted
// into the first accepted format other than RGBA; else "No compatible format
// found". Modes of rate 0 take no part.
Result<CameraConfiguration> choose_camera_configuration(std::vector<CameraMode> const& modes,
    std::vector<sample::VideoSampleFormat> const& accepted,
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution, std::optional<float> framerate);

// One session per entry of `options.cameras`, in list order, each with its
// device opened, its format set and its buffers mapped, waiting for start;
// or the first error. A session captures from its first start until its stop
// or release; it does not start again.
Result<Sessions> create_camera_sessions(CaptureOptions const& options, rt::BroadcastSender<CapturePacket> frames,
    rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool);

}
