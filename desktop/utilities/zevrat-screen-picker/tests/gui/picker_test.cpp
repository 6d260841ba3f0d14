// The picker's host with its real pages under an X server with two
// monitors: where its windows go, how every page sees every change, and how
// the host answers what a page posts. Each case drives the pages from inside
// the run, running scripts in them as the page's own code would.

#include <zevrat/screen_picker/testing/run.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/screen_picker/state.hpp>
#include <zevrat/test_support/gtk_display.hpp>
#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/test_support/web_processes.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zevrat::screen_picker {
namespace {

    using namespace std::chrono_literals;

    class TwoMonitors final : public ::testing::Environment {
    public:
        void SetUp() override
        {
            m_display = std::make_unique<test_support::VirtualDisplay>(test_support::VirtualDisplay::Options { 3840, 1080 });
            m_display->apply_to_this_process();
            if (std::system("xrandr --setmonitor T-1 1920/508x1080/286+0+0 screen >/dev/null 2>&1 && "
                            "xrandr --setmonitor T-2 1920/508x1080/286+1920+0 none >/dev/null 2>&1")
                != 0)
                throw std::runtime_error("Cannot set the two monitors");
            if (!gtk_init_check(nullptr, nullptr))
                throw std::runtime_error("GTK cannot open the display " + m_display->name());
        }

    private:
        std::unique_ptr<test_support::VirtualDisplay> m_display;
    };
    [[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new TwoMonitors);

    // The picker's error records, as they are written.
    class Records final : public log::Sink {
    public:
        bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Error; }
        void write(log::Record const& record) override
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::string(record.target) + ": " + std::string(record.message));
        }
        void flush() override {}
        bool has(std::string const& line)
        {
            std::lock_guard lock(m_mutex);
            return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
        }

    private:
        std::mutex m_mutex;
        std::vector<std::string> m_lines;
    };

    // The text a script's value converts to, turning the loop meanwhile;
    // nothing when it fails. The answer's slot outlives a wait that gives
    // up, since the page may still answer after it.
    std::optional<std::string> evaluate(WebKitWebView* view, std::string const& script)
    {
        struct Wait {
            bool done = false;
            std::optional<std::string> text;
        };
        auto wait = std::make_shared<Wait>();
        webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait>*>(data));
                auto& wait = **held;
                GError* error = nullptr;
                if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
                    char* text = jsc_value_to_string(value);
                    wait.text = text;
                    g_free(text);
                    g_object_unref(value);
                }
                if (error)
                    g_error_free(error);
                wait.done = true;
            },
            new std::shared_ptr<Wait>(wait));
        test_support::spin_until([&] { return wait->done; }, 20s);
        return wait->text;
    }

    // Turns the loop until the script gives `expected` in the page (a hang
    // guard bounds it).
    bool shows(WebKitWebView* view, std::string const& script, std::string const& expected)
    {
        std::optional<std::string> last;
        bool seen = test_support::spin_until(
            [&] {
                last = evaluate(view, script);
                return last == expected;
            },
            30s);
        if (!seen)
            ADD_FAILURE() << script << " gave " << last.value_or("(failed)") << ", not " << expected;
        return seen;
    }

    // The page's app has taken a state and shows the region editor.
    constexpr char app_shows_editor[] = "String(!!document.querySelector('#root .region-editor'))";

    // Records each state a page receives from now on.
    constexpr char watch_states[] = "window.seen = window.seen || [];"
                                    "window.stateManager.addStateListener(s => window.seen.push(s)); 'ok'";
    constexpr char last_region[]
        = "JSON.stringify(window.seen.length ? window.seen[window.seen.length - 1].current_region : 'none')";

    void post(WebKitWebView* view, std::string const& text)
    {
        evaluate(view, "window.ipc.postMessage(" + text + "); 'ok'");
    }

    // Runs the picker, calling `scenario` from its loop once every page has
    // its document and shows its editor. A run still open a minute after the
    // scenario is a failure, ended by a Cancel, so a lost key or message does
    // not hang the executable.
    Result<std::optional<ScreenPickerSelection>> drive(
        ScreenPickerMode mode, std::function<void(std::vector<PickerPage> const&)> scenario)
    {
        struct Start {
            std::vector<PickerPage> pages;
            std::function<void(std::vector<PickerPage> const&)>* scenario;
            guint guard = 0;
        } start { {}, &scenario };
        auto result = run_picker(mode, [&](std::vector<PickerPage> const& pages) {
            start.pages = pages;
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    auto& start = *static_cast<Start*>(data);
                    // The page's own app first: it takes the states that came
                    // before it (the first listener gets them) and holds the
                    // Escape and Enter keys once it shows the editor.
                    for (auto const& page : start.pages)
                        shows(page.view, app_shows_editor, "true");
                    for (auto const& page : start.pages)
                        evaluate(page.view, watch_states);
                    (*start.scenario)(start.pages);
                    // A failed case would leave the picker open for good.
                    if (::testing::Test::HasFailure())
                        post(start.pages.front().view, R"('{"kind":"Cancel"}')");
                    start.guard = g_timeout_add_seconds(
                        60,
                        [](gpointer data) -> gboolean {
                            auto& start = *static_cast<Start*>(data);
                            start.guard = 0;
                            ADD_FAILURE() << "The picker is still open a minute after the case";
                            post(start.pages.front().view, R"('{"kind":"Cancel"}')");
                            return G_SOURCE_REMOVE;
                        },
                        data);
                    return G_SOURCE_REMOVE;
                },
                &start, nullptr);
        });
        if (start.guard)
            g_source_remove(start.guard);
        return result;
    }

    class ScreenPickerHost : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_previous = log::sink();
            log::set_sink(m_records);
        }
        void TearDown() override { log::set_sink(m_previous); }

        std::shared_ptr<Records> m_records = std::make_shared<Records>();
        std::shared_ptr<log::Sink> m_previous;
    };

    // Whether the window carries the mark this program's captures leave out.
    bool marked_ours(GtkWidget* window)
    {
        GdkAtom type {};
        int format = 0;
        int length = 0;
        guchar* data = nullptr;
        if (!gdk_property_get(gtk_widget_get_window(window), gdk_atom_intern_static_string("_ZEVRAT_EXCLUDE_FROM_CAPTURE"),
                GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data))
            return false;
        bool one = format == 32 && length > 0 && *reinterpret_cast<long*>(data) == 1;
        g_free(data);
        return one;
    }

    TEST_F(ScreenPickerHost, WindowPerMonitorAndEveryPageSeesEveryChange)
    {
        auto result = drive(mode::Region {}, [](std::vector<PickerPage> const& pages) {
            ASSERT_EQ(pages.size(), 2u);
            int const expected_x[] = { 0, 1920 };
            for (std::size_t i = 0; i < pages.size(); ++i) {
                int x = -1, y = -1;
                gdk_window_get_origin(gtk_widget_get_window(pages[i].window), &x, &y);
                EXPECT_EQ(x, expected_x[i]);
                EXPECT_EQ(y, 0);
                EXPECT_EQ(gtk_widget_get_allocated_width(pages[i].window), 1920);
                EXPECT_EQ(gtk_widget_get_allocated_height(pages[i].window), 1080);
                EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(pages[i].window))), "Zevrat Screen Picker");
                EXPECT_TRUE(marked_ours(pages[i].window)) << "a picker window is not left out of captures";
                shows(pages[i].view, "String(window.WINDOW_ID) + ' ' + window.UNIT_MODE", std::to_string(i) + " physical");
            }
            post(pages[1].view,
                R"('{"kind":"UpdateRegion","region":{"window_id":1,"x":2000,"y":10,"width":300,"height":200}}')");
            std::string region = R"({"window_id":1,"x":2000,"y":10,"width":300,"height":200})";
            for (auto const& page : pages)
                shows(page.view, last_region, region);
            post(pages[0].view, R"('{"kind":"Confirm"}')");
        });
        ASSERT_TRUE(result) << result.error().to_string();
        ASSERT_TRUE(result.value());
        EXPECT_EQ(std::get<RegionSelection>(*result.value()),
            (RegionSelection { "T-2", 80, 10, 300, 200, 2000, 10, 80, 10, 300, 200, 2000, 10 }));
    }

    TEST_F(ScreenPickerHost, UnknownWindowAndMalformedMessagesAreLoggedAndTheRunGoesOn)
    {
        auto result = drive(mode::Region {}, [this](std::vector<PickerPage> const& pages) {
            post(pages[0].view, "'hello'");
            post(pages[0].view,
                R"('{"kind":"UpdateRegion","region":{"window_id":7,"x":1,"y":2,"width":300,"height":200}}')");
            post(pages[0].view, R"('{"kind":"Confirm"}')");
            ASSERT_TRUE(test_support::spin_until(
                [&] { return m_records->has("zevrat_screen_picker::picker: Unable to find matching window for 7"); }, 30s));
            EXPECT_TRUE(m_records->has(
                "zevrat_screen_picker::picker: Error parsing IPC message: expected value at line 1 column 1"));
            // Still open: the page's Escape key ends it.
            shows(pages[1].view, last_region, R"({"window_id":7,"x":1,"y":2,"width":300,"height":200})");
            evaluate(pages[1].view, "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); 'ok'");
        });
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_FALSE(result.value());
    }

    TEST_F(ScreenPickerHost, PageErrorEndsTheRunWithIt)
    {
        auto result = drive(mode::Region {}, [](std::vector<PickerPage> const& pages) {
            post(pages[0].view,
                R"('{"kind":"UpdateRegion","region":{"window_id":0,"x":1,"y":2,"width":300,"height":200}}')");
            post(pages[1].view, R"('{"kind":"Error","error":"TypeError: boom"}')");
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "UI Error: TypeError: boom");
    }

    TEST_F(ScreenPickerHost, ClosingAWindowCancelsEvenWithARegion)
    {
        auto result = drive(mode::Region {}, [](std::vector<PickerPage> const& pages) {
            post(pages[0].view,
                R"('{"kind":"UpdateRegion","region":{"window_id":0,"x":1,"y":2,"width":300,"height":200}}')");
            shows(pages[0].view, last_region, R"({"window_id":0,"x":1,"y":2,"width":300,"height":200})");
            GdkEvent* close = gdk_event_new(GDK_DELETE);
            close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(pages[1].window)));
            gtk_main_do_event(close);
            gdk_event_free(close);
        });
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_FALSE(result.value());
    }

    // A page's process that ends while the picker is up (killed, or ended
    // by the host) leaves a page that shows nothing and takes no key: the
    // run ends as a Cancel ends it, whatever region was drawn, its windows
    // gone.
    TEST_F(ScreenPickerHost, APageWhoseProcessEndsCancelsTheRun)
    {
        enum class Ending { KillOne, KillEvery, HostEndsOne };
        struct Case {
            char const* name;
            Ending ending;
        } const cases[] = {
            { "one page's process killed", Ending::KillOne },
            { "every page's process killed", Ending::KillEvery },
            { "one page's process ended by the host", Ending::HostEndsOne },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto result = drive(mode::Region {}, [&](std::vector<PickerPage> const& pages) {
                post(pages[0].view,
                    R"('{"kind":"UpdateRegion","region":{"window_id":0,"x":1,"y":2,"width":300,"height":200}}')");
                shows(pages[1].view, last_region, R"({"window_id":0,"x":1,"y":2,"width":300,"height":200})");
                if (c.ending == Ending::HostEndsOne) {
                    webkit_web_view_terminate_web_process(pages[1].view);
                    return;
                }
                auto processes = test_support::web_processes_below(::getpid());
                ASSERT_FALSE(processes.empty());
                if (c.ending == Ending::KillOne)
                    processes.resize(1);
                for (auto pid : processes)
                    ASSERT_EQ(::kill(pid, SIGKILL), 0);
            });
            ASSERT_TRUE(result) << result.error().to_string();
            EXPECT_FALSE(result.value());
        }
    }

    // Last: the compositing manager it starts stays out of the cases above.
    TEST_F(ScreenPickerHost, SeeThroughUnderACompositingManager)
    {
        // A coloured window below the picker's, and a compositing manager that
        // draws windows with alpha over what lies below them.
        auto* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(below), FALSE);
        gtk_window_move(GTK_WINDOW(below), 0, 0);
        gtk_widget_set_size_request(below, 3840, 1080);
        auto* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: rgb(200,100,50); }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(below), GTK_STYLE_PROVIDER(css),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        gtk_widget_show_all(below);
        // xcompmgr can stop composing after an X error of its own ("error
        // 140: BadRegion" on a loaded machine), leaving the screen as it was
        // or without the windows mapped since: the picker is then judged
        // under a new one, started over its windows once the last one has
        // let the screen go (until the server has seen it gone, a second
        // compositing manager is refused the screen and ends). A failure
        // still seen after that names what the page holds (its visibility
        // and the dimmed strips it laid out), to tell a page that did not lay
        // out the region from one whose picture did not reach the screen.
        auto composited = [] { return bool(gdk_screen_is_composited(gdk_screen_get_default())); };
        auto compositor = platform::Process::spawn("/usr/bin/xcompmgr", {});
        ASSERT_TRUE(compositor) << compositor.error().to_string();
        ASSERT_TRUE(test_support::spin_until(composited, 15s)) << "xcompmgr never took the screen";

        // A pixel of the screen, or of a window's own picture (its pixmap,
        // once a compositing manager redirects it).
        auto pixel_of = [](GdkWindow* window, int x, int y) -> std::array<int, 3> {
            auto* pixbuf = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
            if (!pixbuf)
                return { -1, -1, -1 };
            auto const* p = gdk_pixbuf_get_pixels(pixbuf);
            std::array<int, 3> out { p[0], p[1], p[2] };
            g_object_unref(pixbuf);
            return out;
        };
        auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(a[i] - b[i]) > 8)
                    return false;
            return true;
        };
        auto pixel = [&](int x, int y) { return pixel_of(gdk_get_default_root_window(), x, y); };
        // A compositing manager that starts over mapped windows gives each a
        // pixmap holding what the screen showed there, and nothing asks the
        // windows to draw again: one started over a black screen leaves them
        // black. Each start is followed by drawing the windows anew, until
        // the coloured one's own picture holds its colour.
        std::vector<GtkWidget*> drawn { below };
        auto draw_again = [&] {
            return test_support::spin_until(
                [&] {
                    for (auto* widget : drawn)
                        gtk_widget_queue_draw(widget);
                    return near(pixel_of(gtk_widget_get_window(below), 2100, 200), { 200, 100, 50 });
                },
                10s);
        };
        ASSERT_TRUE(draw_again()) << "the window below never showed its colour";
        auto restart_compositor = [&] {
            if (compositor) {
                (void)compositor.value()->kill();
                compositor.value()->wait();
            }
            if (!test_support::spin_until([&] { return !composited(); }, 15s))
                return false;
            compositor = platform::Process::spawn("/usr/bin/xcompmgr", {});
            return compositor && test_support::spin_until(composited, 15s) && draw_again();
        };
        auto result = drive(mode::Region {}, [&](std::vector<PickerPage> const& pages) {
            post(pages[1].view,
                R"('{"kind":"UpdateRegion","region":{"window_id":1,"x":2020,"y":100,"width":400,"height":300}}')");
            // The page has the region before its pixels are looked at, so a
            // failure below is one of drawing, not of delivery.
            shows(pages[1].view, last_region, R"({"window_id":1,"x":2020,"y":100,"width":400,"height":300})");
            for (auto const& page : pages)
                drawn.push_back(page.window);
            std::array<int, 3> inside {}, dimmed {};
            auto see_through = [&] {
                inside = pixel(2100, 200);
                dimmed = pixel(3000, 800);
                return near(inside, { 200, 100, 50 }) && near(dimmed, { 100, 50, 25 });
            };
            bool composed = test_support::spin_until(see_through, 10s);
            for (int restarts = 0; !composed && restarts < 3; ++restarts)
                composed = restart_compositor() && test_support::spin_until(see_through, 10s);
            EXPECT_TRUE(composed) << "inside " << inside[0] << "," << inside[1] << "," << inside[2] << "; dimmed "
                                  << dimmed[0] << "," << dimmed[1] << "," << dimmed[2] << "; the window below's own "
                                  << pixel_of(gtk_widget_get_window(below), 2100, 200)[0] << "; page: "
                                  << evaluate(pages[1].view,
                                         "JSON.stringify([document.visibilityState, document.hasFocus(), "
                                         "Array.from(document.querySelectorAll('.dark-background'), e => "
                                         "[e.getBoundingClientRect().x, e.getBoundingClientRect().y, "
                                         "e.getBoundingClientRect().width, e.getBoundingClientRect().height])])")
                                         .value_or("(failed)");
            post(pages[0].view, R"('{"kind":"Cancel"}')");
        });
        if (compositor) {
            (void)compositor.value()->kill();
            compositor.value()->wait();
        }
        gtk_widget_destroy(below);
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_FALSE(result.value());
    }

}
}
