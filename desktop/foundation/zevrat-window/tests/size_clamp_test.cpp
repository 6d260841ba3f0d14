// A page's size requests are cut down to what the display can show: a
// surface of 32767 x 32767 crashed the software rasteriser, and one of
// 16384 x 16384 took gigabytes, though neither can ever be seen whole.

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/window/manager.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace zevrat::window {
namespace {

    // The largest value a 32-bit side can hold, 4294967295. It stands for a request with no
    // sensible bound, and the log text checked further down spells it out.
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();

    // Calls clamp_window_size directly, with no manager or window. Each side comes out as the
    // smallest of the request, the work area's side and the GL limit, and a limit that is not
    // known takes no part.
    TEST(SizeClamp, EachSideIsAtMostTheWorkAreaAndTheGlLimit)
    {
        struct Case {
            char const* name;
            WindowSize requested;
            DisplayLimits limits;
            WindowSize expected;
        };
        // The GL limit of 16384 exceeds both sides of this work area, so in the rows that use it
        // only the work area can cut. Rows that test the GL limit bring their own limits.
        DisplayLimits const monitor { WindowSize { 3840, 1080 }, 16384 };
        // The sides are cut separately and the shape is not kept: 400x5000 becomes 400x1080, not a
        // narrower window. With a 10000x10000 work area and a GL limit of 8192, 9000x9000 becomes
        // 8192x8192.
        Case const cases[] = {
            { "fits", { 1200, 800 }, monitor, { 1200, 800 } },
            { "the work area exactly", { 3840, 1080 }, monitor, { 3840, 1080 } },
            { "as large as a page may ask", { 32767, 32767 }, monitor, { 3840, 1080 } },
            { "2^31 - 1 a side", { 2147483647, 2147483647 }, monitor, { 3840, 1080 } },
            { "2^32 - 1 a side", { most, most }, monitor, { 3840, 1080 } },
            { "only too tall", { 400, 5000 }, monitor, { 400, 1080 } },
            { "a GL smaller than the monitor", { 9000, 9000 }, { WindowSize { 10000, 10000 }, 8192 }, { 8192, 8192 } },
            { "no GL", { 9000, 100 }, { WindowSize { 3840, 1080 }, std::nullopt }, { 3840, 100 } },
            { "no monitor", { 20000, 100 }, { std::nullopt, 16384 }, { 16384, 100 } },
            { "nothing known", { most, most }, {}, { most, most } },
            { "zero stays zero", { 0, 0 }, monitor, { 0, 0 } },
        };
        for (auto const& c : cases) {
            // Names the row in a failure message, since the expectation below is the same line for
            // every row and the loop goes on after a failure.
            SCOPED_TRACE(c.name);
            EXPECT_EQ(clamp_window_size(c.requested, c.limits), c.expected);
        }
    }

    // A window that writes down the sizes it is given.
    struct SizedWindow final : ManagedWindow {
        Result<void> fit_page() override { return {}; }
        PixelSize outer_size() const override { return {}; }
        PixelPoint outer_position() const override { return {}; }
        Result<void> refresh_theme() override { return {}; }
        void toggle_maximize() override { }
        void minimize() override { }
        void show() override { }
        void hide() override { }
        Result<void> start_dragging() override { return {}; }
        // Both setters write to one list with their own prefix, so a single comparison checks the
        // values, which setter was called and the order of the calls.
        void set_min_size(std::uint32_t w, std::uint32_t h) override { sizes.push_back(fmt::format("min {}x{}", w, h)); }
        void set_size(std::uint32_t w, std::uint32_t h) override { sizes.push_back(fmt::format("size {}x{}", w, h)); }
        void set_transparency(double) override { }
        void activate() override { }
        void request_redraw() override { }
        Result<void> update_framebuffer_views(std::vector<FramebufferView>) override { return {}; }
        Result<void> evaluate(std::string const&) override { return {}; }
        // The object's own address serves as its identity, which lets the test compare what the
        // display recorded with its window pointer.
        void const* native() const override { return this; }

        std::vector<std::string> sizes;
    };

    // The limits it reports, and which windows asked.
    struct FakeDisplay final : WindowDisplay {
        DisplayLimits reported;
        // Mutable because limits() is const yet has to record its caller.
        mutable std::vector<void const*> asked;
        DisplayLimits limits(ManagedWindow const& window) const override
        {
            asked.push_back(window.native());
            return reported;
        }
    };

    // The manager asks the display about the window the request is for and
    // passes the clamped size on, with one warning per request it cut down;
    // a size that fits passes unchanged and silently.
    TEST(SizeClamp, TheManagerClampsThePagesRequests)
    {
        test_support::CapturedLog log;
        // The test keeps its own share, so it can still read `asked` after the parts have moved
        // into the manager.
        auto display = std::make_shared<FakeDisplay>();
        display->reported = { WindowSize { 1920, 1080 }, 16384 };
        // Not an owner: the factory below fills it in, and the window itself is handed over in the
        // factory's result.
        SizedWindow* window = nullptr;
        auto [handle, queue] = WindowManagerHandle::create();
        WindowManagerParts parts;
        parts.display = display;
        parts.create_window = [&](WindowOptions, WindowId, PageMessageContext) -> Result<std::unique_ptr<ManagedWindow>> {
            auto made = std::make_unique<SizedWindow>();
            // Taken before the move below, which leaves `made` null.
            window = made.get();
            return std::unique_ptr<ManagedWindow>(std::move(made));
        };
        WindowManager manager(handle, std::move(queue), std::move(parts));
        // Hands the packet straight to the manager instead of going through the queue, so the
        // expectations can follow without waiting.
        auto post = [&](WindowManagerPacket packet) {
            manager.handle(PacketEnvelope { std::move(packet), std::chrono::steady_clock::now() });
        };
        post(packet::CreateWindow { WindowOptions {}, std::nullopt });
        // Stops the test here if the factory never ran, as the checks below dereference the
        // pointer.
        ASSERT_NE(window, nullptr);

        // The 1 in these packets addresses the window just created.
        post(packet::SetSize { 1, 32767, 32767 });
        post(packet::SetMinSize { 1, most, most });
        post(packet::SetSize { 1, 800, 600 });
        post(packet::SetMinSize { 1, 3000, 200 });
        EXPECT_EQ(window->sizes,
            (std::vector<std::string> { "size 1920x1080", "min 1920x1080", "size 800x600", "min 1920x200" }));
        // Four entries for four requests: the display is asked even when the size fits, and
        // creating the window did not ask it.
        EXPECT_EQ(display->asked, (std::vector<void const*>(4, window)));
        EXPECT_EQ(log.count("WARN zevrat_window::manager: Requested window size 32767x32767 is larger than the "
                            "display can show, using 1920x1080"),
            1u);
        EXPECT_EQ(log.count("WARN zevrat_window::manager: Requested minimum window size 4294967295x4294967295 is "
                            "larger than the display can show, using 1920x1080"),
            1u);
        EXPECT_EQ(log.count("WARN zevrat_window::manager: Requested minimum window size 3000x200 is larger than the "
                            "display can show, using 1920x200"),
            1u);
        // Counts the wording shared by both kinds of warning. A total of 3 shows that 800x600
        // logged none.
        EXPECT_EQ(log.count("is larger than the display can show"), 3u);
    }

}
}
