/*
 * Runs the camera enumeration, format choice and capture sessions against a fake camera preloaded
 * into the test process. A static initializer restarts the executable with the fake in LD_PRELOAD
 * before main runs; tests that need a camera then describe it through environment variables held
 * by FakeCamera. CameraRun wires a session to channels it has already subscribed to, so tests read
 * frames with collect and failures with next_error. The settings must be in place before the
 * camera is looked up, so FakeCamera comes first in a test.
 */
#include <zevrat/capture/camera.hpp>

#include "fakes.hpp"

#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace zevrat::capture {
namespace {

    using namespace std::chrono_literals;

    // The camera code must meet the fake camera in this very process, so the
    // test executable runs itself again with the fake preloaded (the address
    // sanitizer is told not to insist on coming first).
    [[maybe_unused]] bool const preloaded = [] {
        // The mark set below stops the restarted process from restarting again.
        if (std::getenv("ZEVRAT_FAKE_CAMERA_PRELOADED"))
            return true;
        // The fake comes first in the list so that its symbols are found before those of other
        // preloaded libraries.
        std::string preload = ZEVRAT_FAKE_CAMERA_LIBRARY;
        if (char const* previous = std::getenv("LD_PRELOAD"))
            preload += std::string(":") + previous;
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        char const* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(), 1);
        ::setenv("ZEVRAT_FAKE_CAMERA_PRELOADED", "1", 1);
        // main has not run yet, so the arguments are read from /proc, where each one ends with a
        // zero byte; they are passed on unchanged, so a test filter still applies after the
        // restart.
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::string const line((std::istreambuf_iterator<char>(file)), {});
        std::vector<std::string> words;
        for (std::size_t start = 0; start < line.size();) {
            auto const end = line.find('\0', start);
            // Without a closing zero byte end is npos, and the huge count makes substr take the
            // rest.
            words.push_back(line.substr(start, end - start));
            start = end == std::string::npos ? line.size() : end + 1;
        }
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        // execv needs a null pointer after the last argument, and the pointers refer into words,
        // which must outlive the call.
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only if execv fails; the tests then run in this process without the fake.
        return false;
    }();

    constexpr char const* node = "/dev/video9";

    // The fake camera's settings for the life of the value.
    struct FakeCamera {
        // The formats text lists entries split by semicolons, each a pixel format, a size and its
        // rates split by commas.
        explicit FakeCamera(std::string formats, std::vector<std::pair<char const*, std::string>> extra = {})
        {
            m_environment.set("ZEVRAT_FAKE_CAMERA", node);
            m_environment.set("ZEVRAT_FAKE_CAMERA_CARD", "Fake Camera");
            m_environment.set("ZEVRAT_FAKE_CAMERA_FORMATS", formats);
            for (auto& [name, value] : extra)
                m_environment.set(name, value);
        }
        test_support::ScopedEnvironment m_environment;
    };

    // Looks the camera up by its node, so other cameras on the machine do not matter; null when it
    // is not listed.
    std::shared_ptr<NativeCameraSource const> the_camera()
    {
        auto cameras = enumerate_camera_sources();
        EXPECT_TRUE(cameras) << cameras.error().to_string();
        for (auto const& camera : cameras.value())
            if (camera->id() == node)
                return std::dynamic_pointer_cast<NativeCameraSource const>(camera);
        return nullptr;
    }

    // Members are destroyed in reverse order, so the sessions go before the channels they send to.
    // The receivers subscribe before any session exists, so no early packet is missed.
    struct CameraRun {
        rt::BroadcastSender<CapturePacket> frames { capture_channel<CapturePacket>(16) };
        rt::BroadcastSender<CaptureErrorPacket> errors { capture_channel<CaptureErrorPacket>(8) };
        rt::BroadcastReceiver<CapturePacket> received { frames.subscribe() };
        rt::BroadcastReceiver<CaptureErrorPacket> failures { errors.subscribe() };
        Result<Sessions> sessions { Sessions {} };

        CameraRun(CaptureSourcePtr camera, std::vector<sample::VideoSampleFormat> formats,
            std::optional<std::pair<std::int32_t, std::int32_t>> resolution = std::nullopt)
        {
            CaptureOptions options;
            options.video_formats = std::move(formats);
            options.cameras.push_back({ std::move(camera), std::nullopt, resolution });
            auto pool = shared_pool::ProducerPool::create({ .drop_delay_ms = 100, .scope = "camtest" });
            sessions = create_camera_sessions(options, frames, errors, pool.value());
        }

        // Returns as soon as enough frames came, or with fewer at the deadline; an empty result is
        // therefore how tests show that nothing was sent. The short receive lets the loop look at
        // the clock about every 10 ms.
        std::vector<sample::VideoSamplePtr> collect(std::size_t wanted, std::chrono::milliseconds timeout)
        {
            std::vector<sample::VideoSamplePtr> out;
            auto const deadline = std::chrono::steady_clock::now() + timeout;
            while (out.size() < wanted && std::chrono::steady_clock::now() < deadline)
                if (auto packet = testing::receive_within(received, 10ms))
                    out.push_back(std::get<sample::VideoSamplePtr>(packet->sample));
            return out;
        }

        std::optional<CaptureErrorPacket> next_error(std::chrono::milliseconds timeout)
        {
            return testing::receive_within(failures, timeout);
        }
    };

    std::vector<std::uint8_t> bytes_of(std::span<std::byte const> data, std::size_t count)
    {
        std::vector<std::uint8_t> out(count);
        std::memcpy(out.data(), data.data(), count);
        return out;
    }

    constexpr std::uint32_t nv12 = V4L2_PIX_FMT_NV12;
    constexpr std::uint32_t yuyv = V4L2_PIX_FMT_YUYV;
    constexpr std::uint32_t mjpeg = V4L2_PIX_FMT_MJPEG;

}

// The fake behaves as a driver to a reader we did not write: ffmpeg lists its
// formats and reads red frames from it.
TEST(FakeCamera, FfmpegReadsIt)
{
    FakeCamera fake("YUYV 640x480 30,15;NV12 1280x720 30");
    test_support::TempDir dir("fake-camera");
    auto const listed
        = test_support::run_shell(fmt::format("ffmpeg -hide_banner -f v4l2 -list_formats all -i {} 2>&1", node));
    EXPECT_NE(listed.find("yuyv422 :                 YUYV : 640x480"), std::string::npos) << listed;
    EXPECT_NE(listed.find("nv12 :                 NV12 : 1280x720"), std::string::npos) << listed;
    auto const raw = dir / "frames.raw";
    auto const said = test_support::run_shell(
        fmt::format("ffmpeg -hide_banner -y -f v4l2 -input_format yuyv422 "
                    "-video_size 640x480 -i {} -frames:v 3 -f rawvideo -pix_fmt bgra '{}' 2>&1",
            node, raw.string()));
    auto const frames = test_support::read_file(raw);
    // Three frames of 640x480 at four bytes a pixel make 3,686,400 bytes; on a mismatch the output
    // of ffmpeg is shown.
    ASSERT_EQ(frames.size(), 3u * 640 * 480 * 4) << said;
    // The first pixel in blue, green, red order, with a little room for the conversion from YUV.
    EXPECT_LE(static_cast<std::uint8_t>(frames[0]), 3);
    EXPECT_LE(static_cast<std::uint8_t>(frames[1]), 3);
    EXPECT_GE(static_cast<std::uint8_t>(frames[2]), 250);
}

// A camera is listed under its node with the card's name; its supported
// configurations keep the large, fast modes once each.
TEST(CameraSources, ListsTheFakeCamera)
{
    {
        FakeCamera fake("NV12 1920x1080 30,15;NV12 1280x720 30,1001/30000;YUYV 1280x720 30;YUYV 640x480 30");
        auto camera = the_camera();
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->name(), "Fake Camera");
        EXPECT_EQ(camera->node(), node);
        EXPECT_EQ(camera->kind(), SourceKind(source_kind::Camera {}));
        // All modes are kept in listing order. 1001/30000 is a frame interval of about 29.97
        // frames a second, which is no whole number and is listed as rate 0.
        EXPECT_EQ(camera->modes(),
            (std::vector<CameraMode> { { nv12, 1920, 1080, 30 }, { nv12, 1920, 1080, 15 }, { nv12, 1280, 720, 30 },
                { nv12, 1280, 720, 0 }, { yuyv, 1280, 720, 30 }, { yuyv, 640, 480, 30 } }));
        // Of six modes two remain: 1920x1080 at 15, the rate 0 and 640x480 are left out, and
        // 1280x720 at 30, offered as NV12 and YUYV, appears once.
        EXPECT_EQ(camera->supported_configurations(),
            (std::vector<SupportedSourceConfiguration> { supported_configuration::Camera { { 1920, 1080 }, 30.0f },
                supported_configuration::Camera { { 1280, 720 }, 30.0f } }));
    }
    // The fake's settings ended with the block above, so this expects a machine without a camera
    // of its own.
    auto none = enumerate_camera_sources();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value().empty()) << "no /dev/video* node lists nothing";
}

// Checks the choice on plain mode lists, without a camera. Modes are scored by their distance from
// the wanted size and rate, with 1920x1080 at 30 as the default; the closest wins among those that
// can be delivered.
TEST(CameraSession, FormatChoice)
{
    using namespace sample::video_format;
    std::vector<sample::VideoSampleFormat> const all { NV12 {}, BGRA {}, RGBA {} };
    using Resolution = std::optional<std::pair<std::int32_t, std::int32_t>>;
    struct Case {
        char const* name;
        std::vector<CameraMode> modes;
        std::vector<sample::VideoSampleFormat> accepted;
        Resolution resolution;
        std::optional<float> framerate;
        std::string expected; // the configuration's text or the error
    };
    // In the second case 1280x720 misses the rate by 30, which costs 300 at ten a frame, while
    // 1920x1080 is off by 640 in width and 360 in height, so the smaller mode wins. In the tie, 25
    // and 35 are both 5 away from 30. In the conversion case the output is the first accepted
    // format, BGRA, and the MJPEG mode wins because 1280x720 is closer to 1920x1080. A mode with
    // rate 0 is not usable.
    Case const cases[] = {
        { "no request takes 1920x1080 at 30",
            { { nv12, 1920, 1080, 30 }, { nv12, 1280, 720, 30 }, { nv12, 640, 480, 30 } }, all, {}, {},
            "1920x1080@30 NV12" },
        { "a frame a second weighs ten pixels", { { nv12, 1280, 720, 30 }, { nv12, 1920, 1080, 60 } }, all,
            std::pair { 1280, 720 }, 60.0f, "1280x720@30 NV12" },
        { "a tie goes to the first listed", { { nv12, 1920, 1080, 25 }, { nv12, 1920, 1080, 35 } }, all, {}, {},
            "1920x1080@25 NV12" },
        { "BGRA and NV12 compete on score alone", { { nv12, 640, 480, 30 }, { V4L2_PIX_FMT_XBGR32, 1920, 1080, 30 } },
            all, {}, {}, "1920x1080@30 BGRA" },
        { "YUYV only is converted into the first accepted format", { { yuyv, 640, 480, 30 }, { mjpeg, 1280, 720, 30 } },
            { BGRA {}, NV12 {} }, {}, {}, "1280x720@30 BGRA from MJPG" },
        { "fractional rates only", { { nv12, 1920, 1080, 0 } }, all, {}, {}, "No compatible format found" },
        { "RGBA alone is never delivered", { { nv12, 1920, 1080, 30 }, { yuyv, 640, 480, 30 } }, { RGBA {} }, {}, {},
            "No compatible format found" },
        { "no modes", {}, all, {}, {}, "No compatible format found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choose_camera_configuration(c.modes, c.accepted, c.resolution, c.framerate);
        EXPECT_EQ(chosen ? chosen.value().text() : chosen.error().to_string(), c.expected);
    }
    // With no modes at all rank_modes has its own message, while choose_camera_configuration
    // reports no compatible format, as in the last row.
    EXPECT_EQ(rank_modes({}, {}, {}).error().to_string(), "No configurations available");
}

// NV12 frames go out as the camera wrote them: a luma plane and a chroma
// plane of half its size, both in one pool buffer, stamped on the monotonic
// clock.
TEST(CameraSession, Nv12FramesAsTheCameraWroteThem)
{
    FakeCamera fake("NV12 1280x720 30");
    auto camera = the_camera();
    ASSERT_NE(camera, nullptr);
    CameraRun run(camera, { sample::video_format::NV12 {}, sample::video_format::BGRA {} });
    ASSERT_TRUE(run.sessions) << run.sessions.error().to_string();
    EXPECT_TRUE(run.collect(1, 150ms).empty()) << "frames before start";
    ASSERT_TRUE(run.sessions.value()[0]->start());
    auto frames = run.collect(3, 2000ms);
    ASSERT_EQ(frames.size(), 3u);
    for (auto const& frame : frames) {
        EXPECT_EQ(frame->width(), 1280u);
        EXPECT_EQ(frame->height(), 720u);
        auto const age = time::difference(time::now().value(), frame->time()).value().value;
        EXPECT_GE(age, 0);
        // Read after all three arrived, on a machine that may be busy: the
        // bound tells the monotonic clock from any other, not the latency.
        EXPECT_LT(age, 2'000'000'000);
        auto const view = frame->view();
        ASSERT_EQ(view.planes.size(), 2u);
        // 1280 * 720 is 921600 luma bytes; the chroma plane has 360 rows of 1280 bytes, 460800 in
        // all.
        EXPECT_EQ(view.planes[0].data.size(), 921600u);
        EXPECT_EQ(view.planes[1].data.size(), 460800u);
        EXPECT_EQ(view.planes[0].bytes_per_row, 1280u);
        // Cb comes before Cr in NV12; these are the values of red, so a swapped pair would fail.
        EXPECT_EQ(bytes_of(view.planes[1].data, 2), (std::vector<std::uint8_t> { 90, 240 }));
        auto const shared = frame->shared();
        ASSERT_TRUE(shared);
        // Offset, size and row length: the chroma starts at 921600, just where the luma ends.
        EXPECT_EQ(shared->planes,
            (std::vector<sample::VideoSamplePacketSharedDataPlane> { { 0, 921600, 1280 }, { 921600, 460800, 1280 } }));
    }
    EXPECT_LT(frames[0]->time().value, frames[1]->time().value);
    ASSERT_TRUE(run.sessions.value()[0]->stop());
    ASSERT_TRUE(testing::wait_until_ended(*run.sessions.value()[0]));
    run.collect(10, 50ms); // what was sent before the stop was seen
    EXPECT_TRUE(run.collect(1, 150ms).empty()) << "frames after stop";
    EXPECT_FALSE(run.next_error(0ms));
    EXPECT_EQ(run.sessions.value()[0]->start().error().to_string(), "Failed to send start signal");
}

// YUYV and MJPEG frames reach the samples converted: the fake's red.
TEST(CameraSession, ConvertedFrames)
{
    test_support::TempDir dir("camera-jpeg");
    // The fake is handed this file for its MJPEG frames, so its size matches the 320x240 of the
    // MJPG case.
    auto const jpeg = dir / "red.jpg";
    test_support::run_shell(fmt::format(
        "ffmpeg -loglevel error -y -f lavfi -i color=red:s=320x240 -frames:v 1 -f mjpeg '{}'", jpeg.string()));
    struct Case {
        char const* formats;
        sample::VideoSampleFormat output;
        std::uint32_t width;
    };
    Case const cases[] = {
        { "YUYV 640x480 30", sample::video_format::BGRA {}, 640 },
        { "MJPG 320x240 30", sample::video_format::BGRA {}, 320 },
        { "YUYV 640x480 30", sample::video_format::NV12 {}, 640 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.formats) + " to " + sample::format_name(c.output));
        // Declared before run so that the settings outlive the sessions using them.
        FakeCamera fake(c.formats, { { "ZEVRAT_FAKE_CAMERA_MJPEG", jpeg.string() } });
        CameraRun run(the_camera(), { c.output });
        ASSERT_TRUE(run.sessions) << run.sessions.error().to_string();
        ASSERT_TRUE(run.sessions.value()[0]->start());
        auto frames = run.collect(2, 2000ms);
        ASSERT_EQ(frames.size(), 2u);
        auto const view = frames[1]->view();
        EXPECT_EQ(frames[1]->width(), c.width);
        EXPECT_EQ(view.format, c.output);
        auto const pixel = bytes_of(view.planes[0].data, 4);
        if (std::holds_alternative<sample::video_format::BGRA>(c.output)) {
            EXPECT_EQ(view.planes[0].bytes_per_row, c.width * 4);
            EXPECT_LE(pixel[0], 8);
            EXPECT_LE(pixel[1], 8);
            EXPECT_GE(pixel[2], 245);
        } else {
            ASSERT_EQ(view.planes.size(), 2u);
            // Red is about Y 81, Cb 90, Cr 240 in limited-range BT.601; the margin allows for
            // rounding in the conversion.
            EXPECT_NEAR(pixel[0], 81, 3);
            auto const chroma = bytes_of(view.planes[1].data, 2);
            EXPECT_NEAR(chroma[0], 90, 3);
            EXPECT_NEAR(chroma[1], 240, 3);
        }
    }
}

// A camera that goes away while streaming ends its session with one error packet.
TEST(CameraSession, DeviceGoneAtDequeue)
{
    // The failure is set for the third dequeue, so two frames arrive before it.
    FakeCamera fake("NV12 1280x720 30", { { "ZEVRAT_FAKE_CAMERA_FAIL", "ENODEV 3" } });
    auto camera = the_camera();
    CameraRun run(camera, { sample::video_format::NV12 {} });
    ASSERT_TRUE(run.sessions);
    ASSERT_TRUE(run.sessions.value()[0]->start());
    auto error = run.next_error(2000ms);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error->to_string(), "Failed to read frame: Failed to read sample: No such device (os error 19)");
    EXPECT_EQ(error->source, camera);
    // The two good frames are still queued in the receiver although the error was read first.
    EXPECT_EQ(run.collect(10, 100ms).size(), 2u);
    EXPECT_FALSE(run.next_error(100ms));
}

// An NV12 frame shorter than its planes is dropped, not sent with a plane
// reaching past what the camera wrote.
TEST(CameraSession, ShortNv12FrameDropped)
{
    // A full frame takes 921600 + 460800 = 1,382,400 bytes. 1,000,000 covers the luma but only
    // 78,400 bytes of the chroma.
    FakeCamera fake("NV12 1280x720 30", { { "ZEVRAT_FAKE_CAMERA_BYTESUSED", "1000000" } });
    CameraRun run(the_camera(), { sample::video_format::NV12 {} });
    ASSERT_TRUE(run.sessions);
    ASSERT_TRUE(run.sessions.value()[0]->start());
    EXPECT_TRUE(run.collect(1, 300ms).empty());
    // A dropped frame is not reported as an error.
    EXPECT_FALSE(run.next_error(0ms));
}

// A camera that cannot be set up is a session of its own that tells why at
// its start, once, so the other sources of the capture go on.
TEST(CameraSession, CreationErrors)
{
    CaptureOptions options;
    // This source is of another type, so the downcast fails; create_camera_sessions still succeeds
    // and returns one session.
    options.cameras.push_back({ testing::camera("not-native"), {}, {} });
    auto pool = shared_pool::ProducerPool::create({ .scope = "camtest" });
    auto errors = capture_channel<CaptureErrorPacket>(4);
    rt::BroadcastReceiver<CaptureErrorPacket> failures { errors.subscribe() };
    auto made = create_camera_sessions(options, capture_channel<CapturePacket>(4), errors, pool.value());
    ASSERT_TRUE(made);
    ASSERT_EQ(made.value().size(), 1u);
    ASSERT_TRUE(made.value()[0]->start());
    // The second start succeeds as well but must send nothing more.
    ASSERT_TRUE(made.value()[0]->start());
    auto told = testing::receive_within(failures, 100ms);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->error->to_string(), "Failed to downcast source to NativeCameraSource");
    EXPECT_FALSE(testing::receive_within(failures, 50ms));

    // The only rate is fractional and is listed as 0, so no mode is left to choose.
    FakeCamera fake("NV12 1280x720 1001/30000");
    CameraRun run(the_camera(), { sample::video_format::NV12 {} });
    ASSERT_TRUE(run.sessions);
    ASSERT_TRUE(run.sessions.value()[0]->start());
    auto error = run.next_error(100ms);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error->to_string(),
        "Failed to create camera from source: Fake Camera: Failed to configure "
        "format for camera. This may be due to the camera not supporting the requested format: No compatible format "
        "found");
}

}
