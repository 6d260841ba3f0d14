// Source thumbnails: the resource handler over the task actor with scripted
// workers, and the task body against a private X server, its PNGs read back
// by ffprobe and ffmpeg.

#include "fixture.hpp"

#include "process/main/runtime/actors/source_thumbnail/source_thumbnail_actor.hpp"

#include <zevrat/capture/source_manager.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/source_thumbnail.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include <X11/Xlib.h>

using namespace zevrat;
using namespace zevrat::recording_testing;
using process::main::runtime::actors::source_thumbnail::SourceThumbnailActor;

namespace {

std::string answer_text(zevrat::window::ResourceAnswer const& answer)
{
    if (auto const* error = std::get_if<zevrat::window::ResourceError>(&answer))
        return std::to_string(error->status()) + " " + error->message();
    auto const& response = std::get<zevrat::window::ResourceResponse>(answer);
    auto const& bytes = std::get<zevrat::window::ResourceBody::Bytes>(response.body.value).bytes;
    return response.content_type + " " + std::string(bytes.begin(), bytes.end());
}

zevrat::window::ResourceRequest thumbnail_of(std::string id)
{
    return { "source_thumbnail", { std::move(id) } };
}

struct SourceThumbnailHandlerTest : ::testing::Test {
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
    std::shared_ptr<ScriptedTasks> tasks = std::make_shared<ScriptedTasks>();
    rt::CancellationToken gate;
    int pictures = 0;

    SourceThumbnailHandlerTest()
    {
        gate.cancel();
        tasks->script = [this](zevrat::task::SharedTaskRequest request) -> asio::awaitable<zevrat::task::TaskOutcome> {
            auto const& args = dynamic_cast<tasks::SourceThumbnailTaskArgs const&>(*request->args);
            co_await gate.cancelled();
            if (args.source_id != "T-1")
                co_return zevrat::task::TaskError::other("Source not found");
            std::string picture = "png " + std::to_string(++pictures);
            co_return result_of<tasks::SourceThumbnailTaskResult>(
                tasks::forms::SourceThumbnailTaskResult { { picture.begin(), picture.end() } });
        };
    }

    void run(std::function<asio::awaitable<void>(std::shared_ptr<SourceThumbnailActor>)> body)
    {
        runtime->block_on([](SourceThumbnailHandlerTest* t,
                              std::function<asio::awaitable<void>(std::shared_ptr<SourceThumbnailActor>)> body)
                              -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            co_await body(std::make_shared<SourceThumbnailActor>(scripted_task_actor(ex, t->tasks)));
        }(this, std::move(body)));
    }
};

TEST_F(SourceThumbnailHandlerTest, AnswersByTagAndSourceId)
{
    struct Case {
        std::string tag;
        std::vector<std::string> params;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "source_thumbnail", {}, "400 Missing 'source_id' parameter" },
        { "source_thumbnail", { "T-1" }, "image/png png 1" },
        // Pieces after the id change nothing.
        { "source_thumbnail", { "T-1", "more", "" }, "image/png png 2" },
        // An empty id reaches the task, which knows no such source.
        { "source_thumbnail", { "" }, "500 other Source not found" },
        { "source_thumbnail", { "T-9" }, "500 other Source not found" },
        { "thumbnail", { "T-1" }, "400 Unhandled service request: thumbnail" },
    };
    run([&](std::shared_ptr<SourceThumbnailActor> handler) -> asio::awaitable<void> {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.expected);
            zevrat::window::ResourceRequest request { c.tag, c.params };
            EXPECT_EQ(answer_text(co_await handler->handle(std::move(request))), c.expected);
        }
        EXPECT_TRUE(handler->matches({ "source_thumbnail", {} }));
        EXPECT_FALSE(handler->matches({ "Source_thumbnail", {} }));
        EXPECT_FALSE(handler->matches({ "source_thumbnails", {} }));
    });
}

// Two requests for one source in flight share one run; a later one takes a
// new picture.
TEST_F(SourceThumbnailHandlerTest, TwoAtOnceShareOneRun)
{
    gate = rt::CancellationToken();
    run([this](std::shared_ptr<SourceThumbnailActor> handler) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto first = rt::spawn(ex, "first", handler->handle(thumbnail_of("T-1")));
        auto second = rt::spawn(ex, "second", handler->handle(thumbnail_of("T-1")));
        co_await rt::sleep(std::chrono::milliseconds(1));
        gate.cancel();
        EXPECT_EQ(answer_text((co_await first.join()).value()), "image/png png 1");
        EXPECT_EQ(answer_text((co_await second.join()).value()), "image/png png 1");
        EXPECT_EQ(tasks->runs_of("source_thumbnail"), 1);
        EXPECT_EQ(answer_text(co_await handler->handle(thumbnail_of("T-1"))), "image/png png 2");
        EXPECT_EQ(tasks->runs_of("source_thumbnail"), 2);
    });
}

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
