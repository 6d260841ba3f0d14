// A real window asked by its page for sizes no display shows: it gets the
// monitor's work area instead, and the process lives on (32767 x 32767 and
// larger crashed the software rasteriser).

#include "gui_environment.hpp"
#include "native_window.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/window/start.hpp>

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    TEST(SizeClampGui, AHugeRequestGetsTheWorkArea)
    {
        test_support::CapturedLog log;
        auto host = start(UiTarget::Bundled, "0.9.3", {});
        ASSERT_TRUE(host) << host.error().to_string();
        // Subscribed before the window is asked for, since an event sent earlier does not reach a
        // later receiver.
        auto events = host->handle.subscribe_events();
        auto [sender, receiver] = rt::oneshot<Result<WindowId>>();
        WindowOptions options;
        options.title.reset();
        options.size = WindowSize { 640, 480 };
        host->handle.post(packet::CreateWindow { std::move(options), std::move(sender) });
        // Empty until an answer arrives; then the outer Result is the channel's own and the inner
        // one the window creation's, hence the three dereferences for the id.
        std::optional<Result<Result<WindowId>>> answer;
        ASSERT_TRUE(gui_test::spin_until([&] { return (answer = receiver.try_recv()).has_value(); }));
        ASSERT_TRUE(*answer && **answer);
        auto id = ***answer;

        GtkWindow* native = nullptr;
        // The caller owns the list but not the windows in it, so only the list is freed. The loop
        // keeps the last visible toplevel, which relies on this window being the only one showing.
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it; it = it->next)
            if (gtk_widget_get_visible(GTK_WIDGET(it->data)))
                native = GTK_WINDOW(it->data);
        g_list_free(all);
        ASSERT_NE(native, nullptr);
        auto area = native::work_area(native);
        ASSERT_TRUE(area);
        EXPECT_LE(area->width, 3840u);
        EXPECT_LE(area->height, 1080u);

        // The last size each request led to, once the server has it.
        auto resized_to = [&](WindowSize expected) {
            // Starts empty on every call, so each request needs a resize event of its own. Each
            // poll drains the queue and keeps the newest size, passing over intermediate ones; on
            // a timeout the last size seen, or a zero one, goes back for the caller's comparison
            // to report.
            std::optional<event::WindowResized> last;
            gui_test::spin_until([&] {
                while (auto received = events.try_recv())
                    if (auto* value = std::get_if<WindowManagerEvent>(&*received))
                        if (auto* resized = std::get_if<event::WindowResized>(value))
                            last = *resized;
                return last && last->width == expected.width && last->height == expected.height;
            });
            return last ? WindowSize { last->width, last->height } : WindowSize {};
        };
        host->handle.post(packet::SetSize { id, 32767, 32767 });
        EXPECT_EQ(resized_to(*area), *area);
        // Shrinks the window again, so that the minimum size below has to cause a new resize.
        host->handle.post(packet::SetSize { id, 640, 480 });
        EXPECT_EQ(resized_to({ 640, 480 }), (WindowSize { 640, 480 }));
        host->handle.post(packet::SetMinSize { id, 2147483647, 2147483647 });
        EXPECT_EQ(resized_to(*area), *area);
        // One line for each oversized request, the size and the minimum size; 640 x 480 adds none.
        EXPECT_EQ(log.count("is larger than the display can show"), 2u);

        host->handle.post(packet::Exit {});
        gui_test::spin_until([&] { return host->manager->exit_requested(); });
        host->manager->end();
        gui_test::spin_for(std::chrono::milliseconds(50));
    }

}
}
