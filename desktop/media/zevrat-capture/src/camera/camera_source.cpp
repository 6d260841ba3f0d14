/*
 * Finds the V4L2 cameras of the machine, lists what they can deliver and decides which mode a
 * capture should use. Enumeration probes the numbered video nodes and reads each camera's modes
 * once, into a source object that later answers from that list without touching the device. The
 * choice works on such a list alone: it filters the modes by pixel format, ranks them by distance
 * from the wanted size and rate, and says whether frames need converting.
 */
#include <zevrat/capture/camera.hpp>

#include "device.hpp"

#include <zevrat/base/log.hpp>

#include <linux/videodev2.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace zevrat::capture {

namespace {

    constexpr char const* camera_source_target = "zevrat_capture::capture::camera::source";
    // Inclusive, so the nodes from 0 to 63 are probed.
    constexpr int highest_node = 63;

    // The first character sits in the lowest byte, so shifts of 0, 8, 16 and 24 bits give the text
    // in reading order.
    std::string fourcc_text(std::uint32_t fourcc)
    {
        std::string text(4, ' ');
        for (int i = 0; i < 4; ++i)
            text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        return text;
    }

    // The by-id links naming each node.
    std::map<std::string, std::string> by_id_links()
    {
        std::map<std::string, std::string> links;
        std::error_code error;
        // With the error code passed in, a missing directory gives an empty loop and not an
        // exception; cameras then go by their node path.
        for (auto const& entry : std::filesystem::directory_iterator("/dev/v4l/by-id", error)) {
            auto target = std::filesystem::canonical(entry.path(), error);
            if (!error)
                links.emplace(target.string(), entry.path().string());
        }
        return links;
    }

    // Walks three nested lists of the driver: pixel formats, sizes for each format, intervals for
    // each size. Each list ends at the first index the driver refuses.
    std::vector<CameraMode> read_modes(int fd)
    {
        std::vector<CameraMode> modes;
        v4l2_fmtdesc format {};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        for (format.index = 0; v4l2::call(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
            v4l2_frmsizeenum size {};
            size.pixel_format = format.pixelformat;
            for (size.index = 0; v4l2::call(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    break; // stepwise ranges: the driver scales anything, nothing to list
                v4l2_frmivalenum interval {};
                interval.pixel_format = format.pixelformat;
                interval.width = size.discrete.width;
                interval.height = size.discrete.height;
                for (interval.index = 0; v4l2::call(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
                    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                        break;
                    auto const& fraction = interval.discrete;
                    // An interval is seconds per frame, so 1/30 gives a rate of 30. Any interval
                    // that is not one over a whole number, such as 1001/30000, is stored as 0, and
                    // choose_camera_configuration passes over it.
                    std::uint32_t const rate = fraction.numerator == 1 ? fraction.denominator : 0;
                    modes.push_back({ format.pixelformat, size.discrete.width, size.discrete.height, rate });
                }
            }
        }
        return modes;
    }

    // A camera, or nothing for a node that is not a streaming capture device.
    Result<std::optional<CaptureSourcePtr>> read_camera(
        std::string const& node, std::map<std::string, std::string> const& links)
    {
        ZV_TRY(auto device, v4l2::DeviceFd::open(node));
        v4l2_capability capability {};
        if (v4l2::call(device.get(), VIDIOC_QUERYCAP, &capability) < 0)
            return Error::from_errno("Failed to query the capabilities of " + node, errno);
        // `capabilities` covers the whole physical device, which may have several nodes;
        // `device_caps` covers just this one and is preferred when present. Without that, a
        // camera's metadata node could pass for a capture node.
        auto const caps
            = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
            return std::optional<CaptureSourcePtr> {};
        auto const link = links.find(node);
        // The card name is a fixed-size array, so the length is bounded by the array and not left
        // to a terminator.
        std::string name(reinterpret_cast<char const*>(capability.card),
            strnlen(reinterpret_cast<char const*>(capability.card), sizeof capability.card));
        // The by-id link is preferred as the id because node numbers can change when devices are
        // plugged in again. The node path is kept beside it for opening the device.
        return std::optional<CaptureSourcePtr>(std::make_shared<NativeCameraSource>(
            link != links.end() ? link->second : node, std::move(name), node, read_modes(device.get())));
    }

}

NativeCameraSource::NativeCameraSource(
    std::string id, std::string name, std::string node, std::vector<CameraMode> modes)
    : m_id(std::move(id))
    , m_name(std::move(name))
    , m_node(std::move(node))
    , m_modes(std::move(modes))
{
}

std::vector<SupportedSourceConfiguration> NativeCameraSource::supported_configurations() const
{
    std::vector<SupportedSourceConfiguration> list;
    for (auto const& mode : m_modes) {
        // Both sides must reach 720, so 1280x720 stays and 640x480 goes. The rate limit also
        // removes modes whose rate was stored as 0.
        if (mode.width < 720 || mode.height < 720 || mode.framerate < 24)
            continue;
        SupportedSourceConfiguration entry = supported_configuration::Camera {
            { static_cast<std::int32_t>(mode.width), static_cast<std::int32_t>(mode.height) },
            static_cast<float>(mode.framerate)
        };
        // The entry carries no pixel format, so a size and rate offered both as YUYV and as MJPEG
        // would otherwise be listed twice.
        if (std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(std::move(entry));
    }
    return list;
}

Result<std::vector<CaptureSourcePtr>> enumerate_camera_sources()
{
    auto const links = by_id_links();
    std::vector<CaptureSourcePtr> cameras;
    bool any_node = false;
    for (int number = 0; number <= highest_node; ++number) {
        std::string const node = "/dev/video" + std::to_string(number);
        // Whether the node exists at all, without opening the device.
        int const path = ::open(node.c_str(), O_PATH | O_CLOEXEC);
        // Numbers can have gaps, so a missing node does not end the search.
        if (path < 0)
            continue;
        ::close(path);
        any_node = true;
        auto camera = read_camera(node, links);
        // A node that cannot be read is logged and left out, and the other cameras are still
        // returned. A node that is no capture device is passed over silently.
        if (!camera)
            ZV_ERROR(camera_source_target, "Failed to create camera source: {}", camera.error().to_string());
        else if (*camera)
            cameras.push_back(*std::move(camera).value());
    }
    if (!any_node) {
        static std::atomic<bool> said { false };
        // The exchange lets just one call in the process log this, however often or from however
        // many threads cameras are enumerated.
        if (!said.exchange(true))
            ZV_INFO(camera_source_target, "No cameras: no /dev/video* node");
    }
    return cameras;
}

std::optional<sample::VideoSampleFormat> sample_format_of_fourcc(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
        return sample::video_format::NV12 {};
    // These three store blue, green, red and then a fourth byte, so one sample format serves them
    // all.
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
        return sample::video_format::BGRA {};
    default:
        return std::nullopt;
    }
}

std::string CameraConfiguration::text() const
{
    auto const text = fmt::format("{}x{}@{} {}", mode.width, mode.height, mode.framerate, sample::format_name(output));
    return native ? text : text + " from " + fourcc_text(mode.fourcc);
}

Result<CameraMode> rank_modes(std::vector<CameraMode> const& modes,
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution, std::optional<float> framerate)
{
    if (modes.empty())
        return Error("No configurations available");
    float const width = resolution ? static_cast<float>(resolution->first) : 1920.0f;
    float const height = resolution ? static_cast<float>(resolution->second) : 1080.0f;
    float const rate = framerate.value_or(30.0f);
    // Lower is better, and one frame a second weighs as much as ten pixels. Against the default
    // 1920x1080 at 30, 1280x720 at 30 scores 360 + 640 = 1000 and 1920x1080 at 10 scores 200, so
    // the larger, slower mode wins.
    auto const score = [&](CameraMode const& mode) {
        return (std::fabs(static_cast<float>(mode.height) - height) + std::fabs(static_cast<float>(mode.width) - width))
            + 10.0f * std::fabs(static_cast<float>(mode.framerate) - rate);
    };
    // On a tie the mode listed first wins, so the driver's order matters.
    return *std::min_element(
        modes.begin(), modes.end(), [&](CameraMode const& a, CameraMode const& b) { return score(a) < score(b); });
}

Result<CameraConfiguration> choose_camera_configuration(std::vector<CameraMode> const& modes,
    std::vector<sample::VideoSampleFormat> const& accepted,
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution, std::optional<float> framerate)
{
    std::vector<CameraMode> direct;
    std::vector<CameraMode> convertible;
    for (auto const& mode : modes) {
        if (mode.framerate == 0)
            continue;
        auto const format = sample_format_of_fourcc(mode.fourcc);
        if (format && std::find(accepted.begin(), accepted.end(), *format) != accepted.end())
            direct.push_back(mode);
        if (mode.fourcc == V4L2_PIX_FMT_YUYV || mode.fourcc == V4L2_PIX_FMT_MJPEG)
            convertible.push_back(mode);
    }
    // A mode that needs no conversion wins over any that does, however far its size or rate is
    // from the request. The dereference below holds because `direct` takes only modes with a known
    // sample format.
    if (!direct.empty()) {
        ZV_TRY(auto mode, rank_modes(direct, resolution, framerate));
        return CameraConfiguration { mode, *sample_format_of_fourcc(mode.fourcc), true };
    }
    // The caller's order decides here: the first accepted format that is not RGBA is used, since
    // Converter writes NV12 or BGRA.
    for (auto const& format : accepted) {
        if (std::holds_alternative<sample::video_format::RGBA>(format) || convertible.empty())
            continue;
        ZV_TRY(auto mode, rank_modes(convertible, resolution, framerate));
        return CameraConfiguration { mode, format, false };
    }
    return Error("No compatible format found");
}

}
