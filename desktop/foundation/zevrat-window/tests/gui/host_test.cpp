#include "gui_environment.hpp"
#include "native_window.hpp"

#include <zevrat/menu/menu.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/window/ipc.hpp>
#include <zevrat/window/start.hpp>
#include <zevrat/window/testing/memory_frame.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace zevrat::window {
namespace {

    using namespace std::chrono_literals;

    // The reader the window actor gives the host, for the one control
    // request these tests need: the page's frame views.
    PageRead read_views(WindowId window, std::string_view text)
    {
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (message.is_discarded() || message.value("type", "") != "control")
            return page_read::Forward {};
        auto const& request = message["message"];
        if (request.value("type", "") != "update-framebuffer-views")
            return page_read::Dropped {};
        std::vector<FramebufferView> views;
        for (auto const& update : request["updates"])
            views.push_back({ update["channel"], update["x"], update["y"], update["width"], update["height"] });
        return page_read::Control { packet::UpdateFramebufferViews { window, std::move(views) } };
    }

    // The whole host on the test's main loop: packets posted through the
    // handle, the GTK windows, the test page from the bundle.
    class HostTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            auto host = start(UiTarget::Bundled, "0.9.3", read_views);
            ASSERT_TRUE(host) << host.error().to_string();
            m_host.emplace(std::move(host.value()));
            m_events = m_host->handle.subscribe_events();
            m_messages = m_host->handle.take_page_messages();
        }
        void TearDown() override
        {
            m_host->handle.post(packet::Exit {});
            gui_test::spin_until([&] { return m_host->manager->exit_requested(); });
            m_host->manager->end();
            gui_test::spin_for(50ms);
        }

        WindowId create(WindowOptions options)
        {
            auto [sender, receiver] = rt::oneshot<Result<WindowId>>();
            m_host->handle.post(packet::CreateWindow { std::move(options), std::move(sender) });
            std::optional<Result<Result<WindowId>>> answer;
            gui_test::spin_until([&] { return (answer = receiver.try_recv()).has_value(); });
            EXPECT_TRUE(answer && *answer && **answer);
            return answer && *answer && **answer ? ***answer : 0;
        }

        // Waits for an event that `match` accepts, skipping others.
        template<typename E> std::optional<E> next_event(std::function<bool(E const&)> match = {})
        {
            std::optional<E> found;
            gui_test::spin_until([&] {
                while (auto received = m_events.try_recv()) {
                    if (auto* value = std::get_if<WindowManagerEvent>(&*received))
                        if (auto* e = std::get_if<E>(value); e && (!match || match(*e))) {
                            found = *e;
                            return true;
                        }
                }
                return false;
            });
            return found;
        }

        std::optional<WindowHost> m_host;
        rt::BroadcastReceiver<WindowManagerEvent> m_events;
        rt::UnboundedReceiver<PageMessage> m_messages;
    };

    WindowOptions main_window()
    {
        WindowOptions options;
        options.title.reset();
        options.root = "main";
        options.location = UiLocation { ui_location::App { gui_test::test_page_folder() } };
        options.size = WindowSize { 640, 480 };
        options.position = position::Anchored { WindowAnchor::TopRight };
        return options;
    }

    TEST_F(HostTest, PageMessagesArriveWithTheirWindow)
    {
        auto id = create(main_window());
        EXPECT_EQ(id, 1u);
        auto moved = next_event<event::WindowMoved>();
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->window, id);
        EXPECT_EQ(moved->x, 1920 - 640 - 40);
        EXPECT_EQ(moved->y, 40);

        // The page answers the first event forwarded to it with a command.
        // Events sent before its document has `window.zevrat` are lost, so
        // the event is sent again until the answer comes.
        std::optional<PageMessage> message;
        gui_test::spin_until([&] {
            if (auto received = m_messages.try_recv())
                message = std::move(received);
            if (!message) {
                m_host->handle.post(packet::SendIpcMessage {
                    id, IpcPayload(R"({"kind":"HistoryUpdate","project_id":"p","redo":0,"undo":2})") });
                gui_test::spin_for(50ms);
            }
            return message.has_value();
        });
        ASSERT_TRUE(message);
        EXPECT_EQ(message->window, id);
        // As the page wrote it: the host reads no command.
        EXPECT_EQ(message->text, R"({"type":"ipc","message":{"kind":{"kind":"request.event.track","name":"test_page_ready"}}})");
    }

    TEST_F(HostTest, WindowLifecycleRaisesItsEvents)
    {
        auto id = create(main_window());
        auto resized = next_event<event::WindowResized>();
        ASSERT_TRUE(resized);
        EXPECT_EQ(resized->width, 640u);
        EXPECT_EQ(resized->height, 480u);

        m_host->handle.post(packet::SetSize { id, 500, 300 });
        auto again = next_event<event::WindowResized>([](auto const& e) { return e.width == 500; });
        ASSERT_TRUE(again);
        EXPECT_EQ(again->height, 300u);

        m_host->handle.post(packet::Hide { id });
        auto hidden = next_event<event::WindowVisibilityChanged>();
        ASSERT_TRUE(hidden);
        EXPECT_FALSE(hidden->visible);
        m_host->handle.post(packet::Show { id });
        auto shown = next_event<event::WindowVisibilityChanged>();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->visible);

        m_host->handle.post(packet::Close { id });
        auto closed = next_event<event::WindowClosed>();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->window, id);
        EXPECT_EQ(m_host->manager->window_count(), 0u);

        // A second window gets the next id; ids are never reused.
        EXPECT_EQ(create(main_window()), 2u);
    }

    // The only toplevel titled `title`.
    GtkWindow* toplevel(std::string_view title)
    {
        GtkWindow* found = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it; it = it->next) {
            auto* window = GTK_WINDOW(it->data);
            if (gtk_window_get_title(window) && gtk_window_get_title(window) == title)
                found = window;
        }
        g_list_free(all);
        return found;
    }

    TEST_F(HostTest, CreationFollowsTheOptions)
    {
        test_support::CapturedLog log;
        // The defaults: decorated, titled "Window", 800 x 600, the page "content".
        create(WindowOptions {});
        auto* plain = toplevel("Window");
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(gtk_window_get_decorated(plain));
        EXPECT_TRUE(gui_test::spin_until([&] { return native::outer_size(plain) == PixelSize { 800, 600 }; }));

        auto options = main_window();
        options.transparency = 0.5;
        options.exclude_from_capture = true;
        options.position = position::Absolute { 1921, 500 };
        create(options);
        auto* undecorated = toplevel("Zevrat");
        ASSERT_NE(undecorated, nullptr);
        EXPECT_FALSE(gtk_window_get_decorated(undecorated));
        EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(GTK_WIDGET(undecorated)), 127 / 255.0);
        EXPECT_TRUE(gui_test::spin_until(
            [&] { return native::outer_position(undecorated) == PixelPoint { 1920 / 2 - 320, 1080 / 2 - 240 }; }));
        EXPECT_TRUE(log.contains("WARN zevrat_window::window: Window position is outside of any display, repositioning it..."));
        GdkAtom type {};
        int format = 0;
        int length = 0;
        guchar* data = nullptr;
        EXPECT_TRUE(gdk_property_get(gtk_widget_get_window(GTK_WIDGET(undecorated)),
            gdk_atom_intern_static_string("_ZEVRAT_EXCLUDE_FROM_CAPTURE"), GDK_NONE, 0, 1, FALSE, &type, &format,
            &length, &data));
        g_free(data);
        // The presenter, the page and the resize border.
        auto* overlay = gtk_bin_get_child(GTK_BIN(undecorated));
        GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
        EXPECT_EQ(g_list_length(children), 3u);
        g_list_free(children);
    }

    bool marked_ours(GtkWidget* widget)
    {
        auto* gdk = gtk_widget_get_window(widget);
        GdkAtom type {};
        int format = 0;
        int length = 0;
        guchar* data = nullptr;
        if (!gdk
            || !gdk_property_get(gdk, gdk_atom_intern_static_string("_ZEVRAT_EXCLUDE_FROM_CAPTURE"), GDK_NONE, 0, 1,
                FALSE, &type, &format, &length, &data))
            return false;
        bool one = format == 32 && length > 0 && *reinterpret_cast<long*>(data) == 1;
        g_free(data);
        return one;
    }

    // Windows the host never made, shown in its process: a context menu's
    // pop-up, a dialog, a tooltip's window. Each is marked by the time it
    // is mapped.
    TEST_F(HostTest, EveryWindowOfTheProcessIsLeftOutOfCaptures)
    {
        auto* owner = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show_all(GTK_WIDGET(owner));
        ASSERT_TRUE(gui_test::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(owner)); }));
        EXPECT_TRUE(marked_ours(GTK_WIDGET(owner)));

        std::optional<menu::Menu> root(std::in_place);
        ASSERT_TRUE(root->append(menu::MenuItem::create("Open", true, std::nullopt, "open")));
        auto* popup = root->native_menu();
        root->show_context_menu_for_window(owner);
        root.reset();
        ASSERT_TRUE(gui_test::spin_until([&] { return gtk_widget_get_mapped(popup); }));
        EXPECT_TRUE(marked_ours(gtk_widget_get_toplevel(popup))) << "the context menu";
        gtk_menu_popdown(GTK_MENU(popup));

        auto* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", "Saved");
        gtk_widget_show_all(dialog);
        auto* tip = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_type_hint(GTK_WINDOW(tip), GDK_WINDOW_TYPE_HINT_TOOLTIP);
        gtk_widget_show_all(tip);
        ASSERT_TRUE(gui_test::spin_until([&] { return gtk_widget_get_mapped(dialog) && gtk_widget_get_mapped(tip); }));
        EXPECT_TRUE(marked_ours(dialog)) << "the dialog";
        EXPECT_TRUE(marked_ours(tip)) << "the tooltip";
        gtk_widget_destroy(tip);
        gtk_widget_destroy(dialog);
        gtk_widget_destroy(GTK_WIDGET(owner));
    }

    // The test page's hole (320 x 240 at (200, 150)) is the view of the
    // channel "test": the clear colour shows around it through the
    // transparent page, the bars and the centred placeholder in it, then each
    // pushed frame, fitted; the dark theme changes the clear and bar colours.
    TEST_F(HostTest, FramesShowThroughThePageHole)
    {
        create(main_window());
        auto* window = toplevel("Zevrat");
        ASSERT_NE(window, nullptr);
        auto shows = [&](int x, int y, gui_test::Pixel expected) {
            gui_test::Pixel last {};
            bool shown = gui_test::spin_until([&] {
                auto picture = gui_test::read_back(GTK_WIDGET(window), x, y, 1, 1);
                if (picture.pixels.empty())
                    return false;
                last = picture.at(0, 0);
                return gui_test::near(last, expected);
            }, 10s);
            if (!shown)
                ADD_FAILURE() << "(" << x << ", " << y << ") shows " << last.r << " " << last.g << " " << last.b;
        };
        gui_test::Pixel const white { 255, 255, 255 }, bar { 246, 248, 246 }, black { 0, 0, 0 };
        // Before any frame: a 240 x 240 square of zeros from x = 240.
        shows(360, 270, black);
        shows(220, 270, bar);
        shows(600, 440, white);

        // The loop drops a push that waited more than 100 ms, as a busy
        // machine may make it: the frame is pushed until it shows.
        auto push = [&](SharedVideoSample frame, int x, int y, gui_test::Pixel expected) {
            gui_test::spin_until([&] {
                m_host->handle.post(packet::PushChannelData { { ChannelFrame { "test", frame } } });
                gui_test::spin_for(100ms);
                auto picture = gui_test::read_back(GTK_WIDGET(window), x, y, 1, 1);
                return !picture.pixels.empty() && gui_test::near(picture.at(0, 0), expected);
            }, 10s);
        };
        // 16:9 fills the hole's width, from y = 180 to 360.
        push(testing::bgra_frame(160, 90, [](auto, auto) { return testing::Rgb { 0x20, 0x80, 0xe0 }; }), 360, 270,
            { 0x20, 0x80, 0xe0 });
        shows(360, 270, { 0x20, 0x80, 0xe0 });
        shows(220, 270, { 0x20, 0x80, 0xe0 });
        shows(360, 165, bar);
        shows(600, 440, white);

        push(testing::nv12_frame(160, 90, [](auto, auto) { return 16; }, [](auto, auto) {
            return std::pair<std::uint8_t, std::uint8_t> { 128, 128 };
        }), 360, 270, black);
        shows(360, 270, black);
        auto* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(window)));
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
        shows(360, 165, { 23, 23, 23 });
        shows(600, 440, { 10, 10, 10 });
        shows(360, 270, black);
        g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    }

    TEST_F(HostTest, ShortcutsChooseMenuItems)
    {
        WindowMenuAccelerator undo_key { "KeyZ" };
        undo_key.cmd_or_control = true;
        m_host->handle.post(packet::UpdateAppMenu { { menu_item::Item { "undo", "Undo", true, true, false, undo_key } } });
        m_host->handle.post(packet::Shortcut { "KeyZ", true, false, false, false });
        auto clicked = next_event<event::MenuClicked>();
        ASSERT_TRUE(clicked);
        EXPECT_EQ(clicked->id, "undo");
    }

    // An entry chosen over one of the host's windows keeps its turn among
    // that window's page texts: it is on the page-message queue, with the
    // window's id, as soon as it is chosen. One chosen over no window of the
    // host comes as a `MenuClicked`.
    TEST_F(HostTest, MenuChoicesOverAWindowComeInItsTurn)
    {
        auto id = create(main_window());
        ASSERT_TRUE(next_event<event::WindowMoved>());
        GtkWindow* native = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* at = toplevels; at; at = at->next)
            if (gtk_window_get_window_type(GTK_WINDOW(at->data)) == GTK_WINDOW_TOPLEVEL)
                native = GTK_WINDOW(at->data);
        g_list_free(toplevels);
        ASSERT_TRUE(native);

        menu::Menu root;
        auto item = menu::MenuItem::create("Undo", true, std::nullopt, std::string("undo"));
        ASSERT_TRUE(root.append(item));
        ASSERT_TRUE(root.activate_command(item.native_id(), native));
        // Taken there and then: no turn of the loop in between.
        std::optional<PageMessage> chosen;
        while (auto received = m_messages.try_recv())
            if (received->menu_item)
                chosen = std::move(received);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->window, id);
        EXPECT_EQ(*chosen->menu_item, "undo");
        EXPECT_TRUE(chosen->text.empty());

        ASSERT_TRUE(root.activate_command(item.native_id(), nullptr));
        auto clicked = next_event<event::MenuClicked>();
        ASSERT_TRUE(clicked);
        EXPECT_EQ(clicked->id, "undo");
    }

    // A packet posted from another thread while nothing turns the loop waits
    // for the loop: it is never handled on the posting thread, where GTK and
    // WebKit must not be called.
    TEST_F(HostTest, PacketsFromOtherThreadsWaitForTheLoop)
    {
        auto [sender, receiver] = rt::oneshot<Result<WindowId>>();
        std::thread poster([&, sender = std::move(sender)]() mutable {
            m_host->handle.post(packet::CreateWindow { WindowOptions {}, std::move(sender) });
        });
        poster.join();
        EXPECT_FALSE(receiver.try_recv().has_value());
        std::optional<Result<Result<WindowId>>> answer;
        gui_test::spin_until([&] { return (answer = receiver.try_recv()).has_value(); });
        ASSERT_TRUE(answer && *answer && **answer);
    }

    // Every post that finds the queue empty wakes the loop again: the wake-up
    // is re-armed by each drain, never used up by the first.
    TEST_F(HostTest, EachPostFromAnotherThreadWakesTheLoopAgain)
    {
        for (WindowId window = 1; window <= 3; ++window) {
            SCOPED_TRACE(window);
            std::thread poster([&] { m_host->handle.post(packet::StaleSnapshot { window }); });
            poster.join();
            auto stale = next_event<event::StaleSnapshot>();
            ASSERT_TRUE(stale);
            EXPECT_EQ(stale->window, window);
        }
    }

    TEST_F(HostTest, PostsAfterTheLoopEndedAreRefused)
    {
        test_support::CapturedLog log;
        m_host->handle.post(packet::Exit {});
        gui_test::spin_until([&] { return m_host->manager->exit_requested(); });
        m_host->manager->end();
        m_host->handle.post(packet::Show { 1 });
        m_host->handle.post(packet::Show { 1 });
        EXPECT_EQ(log.count("failed to send packet to window manager event loop: "), 2u);
    }

}
}
