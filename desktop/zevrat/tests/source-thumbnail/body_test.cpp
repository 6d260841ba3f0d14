// The source thumbnail task's body against a private X server, its PNGs read
// back by ffprobe and ffmpeg. A test process of its own: the capture
// library keeps its first X connection for the life of the process, so a
// server of another test that ran before in the same process would be the
// one asked.

#include <zevrat/capture/source_manager.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/tasks/source_thumbnail.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace zevrat;

namespace {

struct CloseDisplay {
    void operator()(::Display* d) const { XCloseDisplay(d); }
};

// A fake microphone among the sources.
struct Microphone final : capture::CaptureSource {
    std::string id() const override { return "mic"; }
    std::string name() const override { return "mic"; }
    capture::SourceKind kind() const override { return capture::source_kind::Microphone {}; }
    std::vector<capture::SupportedSourceConfiguration> supported_configurations() const override { return {}; }
};

// The task body against a 1920 x 1080 X server with one window of a known
// colour: half sizes (fractions dropped), red in its place, and the errors.
TEST(SourceThumbnailBody, HalfSizePngsOfTheDisplayAndAWindow)
{
    test_support::VirtualDisplay server;
    server.apply_to_this_process();
    std::unique_ptr<::Display, CloseDisplay> display(XOpenDisplay(server.name().c_str()));
    ASSERT_TRUE(display);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = 0xFF2010; // red 255, green 32, blue 16
    auto window = XCreateWindow(display.get(), DefaultRootWindow(display.get()), 100, 100, 1365, 401, 0,
        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XMapRaised(display.get(), window);
    XSync(display.get(), False);

    auto manager = capture::create_source_manager();
    ASSERT_TRUE(manager) << manager.error().to_string();
    std::vector<capture::CaptureSourcePtr> sources { std::make_shared<Microphone>() };
    std::string display_id;
    for (auto const& entry : (*manager)->sources()) {
        sources.push_back(entry.source);
        auto const kind = entry.source->kind();
        auto const* screen = std::get_if<capture::source_kind::Screen>(&kind);
        if (screen && !screen->is_window)
            display_id = entry.source->id();
    }
    ASSERT_FALSE(display_id.empty());

    test_support::TempDir dir("source-thumbnail");
    struct Case {
        std::string id;
        int width, height;
    };
    for (auto const& c : { Case { display_id, 960, 540 }, Case { std::to_string(window), 682, 200 } }) {
        SCOPED_TRACE(c.id);
        auto png = tasks::source_thumbnail::thumbnail_png(sources, c.id);
        ASSERT_TRUE(png) << png.error().to_string();
        auto file = dir / (c.id + ".png");
        test_support::write_file(file, std::string(png->begin(), png->end()));
        auto probed = media_test_support::probe(file);
        EXPECT_EQ(probed["streams"][0]["codec_name"], "png");
        EXPECT_EQ(probed["streams"][0]["pix_fmt"], "rgb24");
        EXPECT_EQ(probed["streams"][0]["width"], c.width);
        EXPECT_EQ(probed["streams"][0]["height"], c.height);
    }

    // Red, green and blue in their places: the window's picture is all its colour.
    auto raw = dir / "window.raw";
    media_test_support::make_media(
        raw, "-i '" + (dir / (std::to_string(window) + ".png")).string() + "' -f rawvideo -pix_fmt rgb24");
    auto pixels = test_support::read_file(raw);
    ASSERT_EQ(pixels.size(), 682u * 200u * 3u);
    EXPECT_EQ(static_cast<unsigned char>(pixels[0]), 255);
    EXPECT_EQ(static_cast<unsigned char>(pixels[1]), 32);
    EXPECT_EQ(static_cast<unsigned char>(pixels[2]), 16);

    auto unknown = tasks::source_thumbnail::thumbnail_png(sources, "no-such-source");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Source not found");
    auto microphone = tasks::source_thumbnail::thumbnail_png(sources, "mic");
    ASSERT_FALSE(microphone);
    EXPECT_EQ(microphone.error().to_string(), "Source is not a NativeScreenSource");
}

}
