#include <zevrat/encode/encoder.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include "frame_difference.hpp"
#include "screen_session.hpp"
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Our windows kept out of the frames on desktops as users run them: window
// managers that put our window in frames of their own and draw panels and
// backgrounds of their own, and compositing managers that redirect every
// window and paint the finished screen, with a program beneath ours that
// draws in a child window and only when exposed (xlogo), and another window
// moving all along. Outside ours each frame must be the screen as it shows,
// beneath ours the desktop as the screen showed it before ours came.

namespace zevrat::capture {
namespace {
namespace on_desktops {

    using namespace testing;
    using namespace std::chrono_literals;

    constexpr unsigned long ours = 0xFF00FF;
    constexpr unsigned long menu_colour = 0xFF8000;
    constexpr unsigned long mover_colour = 0x00E0E0;
    constexpr unsigned long desktop = 0x405060;
    constexpr char const* redirected = "Leaving this program's windows out of screen capture T-1";

    std::array<int, 3> bgr(unsigned long rgb)
    {
        return { int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF) };
    }

    struct Rect {
        int x {};
        int y {};
        int width {};
        int height {};
        bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
        Rect clipped(Rect const& other) const
        {
            int left = std::max(x, other.x);
            int upper = std::max(y, other.y);
            int right = std::min(x + width, other.x + other.width);
            int lower = std::min(y + height, other.y + other.height);
            return { left, upper, std::max(0, right - left), std::max(0, lower - upper) };
        }
    };

    // Waits up to 30 s for `ready`, polling.
    bool eventually(std::function<bool()> const& ready)
    {
        for (int i = 0; i < 3000; ++i) {
            if (ready())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A program of the desktop, ended with the test. Its home holds the
    // private runtime folder a login session has, where its sound and bus
    // clients keep their files (without one they make theirs in /tmp); it
    // is killed and reaped before its home goes.
    class Program {
    public:
        explicit Program(std::string const& command)
        {
            auto const home = m_dir.path().string();
            std::filesystem::create_directory(m_dir.path() / "run");
            std::filesystem::permissions(m_dir.path() / "run", std::filesystem::perms::owner_all);
            auto process = platform::Process::spawn("/bin/sh",
                { "-c", "HOME='" + home + "' XDG_RUNTIME_DIR='" + home + "/run' exec " + command },
                { .input = "/dev/null", .output = m_dir.path() / "out", .error = m_dir.path() / "err" });
            EXPECT_TRUE(process) << command;
            if (process)
                m_process = std::move(*process);
        }
        ~Program()
        {
            if (m_process)
                (void)m_process->kill();
        }
        // Stops the program for `stopped`, as a machine that gives it no time.
        void stall(std::chrono::milliseconds stopped, std::function<void()> const& meanwhile) const
        {
            ASSERT_TRUE(m_process);
            ASSERT_EQ(::kill(m_process->pid(), SIGSTOP), 0) << std::strerror(errno);
            auto until = std::chrono::steady_clock::now() + stopped;
            while (std::chrono::steady_clock::now() < until && !::testing::Test::HasFatalFailure())
                meanwhile();
            ASSERT_EQ(::kill(m_process->pid(), SIGCONT), 0) << std::strerror(errno);
        }
        Program(Program const&) = delete;
        Program& operator=(Program const&) = delete;

    private:
        test_support::TempDir m_dir { "zevrat-desktop" };
        std::unique_ptr<platform::Process> m_process;
    };

    // The inside of `window` in root coordinates.
    Rect inside_of(::Display* display, ::Window window)
    {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, window, &attributes))
            return {};
        int x = 0;
        int y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return { x, y, attributes.width, attributes.height };
    }

    // The child of the root that holds `window`: a window manager's frame
    // around it, or the window itself; none once it is gone.
    ::Window holder_of(::Display* display, ::Window window)
    {
        auto root = DefaultRootWindow(display);
        for (;;) {
            ::Window up = 0;
            ::Window unused = 0;
            ::Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, window, &unused, &up, &children, &count))
                return 0;
            if (children)
                XFree(children);
            if (up == root)
                return window;
            window = up;
        }
    }

    // The outside (border included) of the child of the root that holds
    // `window`.
    Rect outside_of(::Display* display, ::Window window)
    {
        window = holder_of(display, window);
        if (!window)
            return {};
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        ::Window unused = 0;
        XGetGeometry(display, window, &unused, &x, &y, &width, &height, &border, &depth);
        return { x, y, int(width + 2 * border), int(height + 2 * border) };
    }

    bool viewable(::Display* display, ::Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // The children of the root the screen shows now.
    std::vector<::Window> shown_top_levels(::Display* display)
    {
        std::vector<::Window> shown;
        ::Window unused = 0;
        ::Window up = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &unused, &up, &children, &count))
            return shown;
        for (unsigned i = 0; i < count; ++i)
            if (viewable(display, children[i]))
                shown.push_back(children[i]);
        if (children)
            XFree(children);
        return shown;
    }

    // Whether the window manager says the window is minimized (WM_STATE).
    bool iconic(::Display* display, ::Window window)
    {
        auto state = XInternAtom(display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, state, 0, 1, False, state, &type, &format, &count, &after, &data) != Success)
            return false;
        bool minimized = data && format == 32 && count == 1 && *reinterpret_cast<long*>(data) == IconicState;
        XFree(data);
        return minimized;
    }

    // Asks the window manager to bring the window to the front, restoring
    // it, as a pager or task bar does.
    void activate(::Display* display, ::Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    // The first window below `parent`, at any depth, of the class `name`.
    ::Window find_class(::Display* display, ::Window parent, char const* name)
    {
        ::Window root = 0;
        ::Window up = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count))
            return 0;
        ::Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint {};
            if (XGetClassHint(display, children[i], &hint)) {
                if (hint.res_class && std::string(hint.res_class) == name)
                    found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            if (!found)
                found = find_class(display, children[i], name);
        }
        if (children)
            XFree(children);
        return found;
    }

    // What the screen shows over `area`, read from the root as this client.
    struct Screen {
        Rect area;
        std::vector<std::uint32_t> pixels; // as the server gives them, row by row
        std::uint32_t operator()(int x, int y) const
        {
            return pixels[std::size_t(y - area.y) * std::size_t(area.width) + std::size_t(x - area.x)] & 0xFFFFFF;
        }
    };

    // The same colour, up to the dithering of a compositing manager that
    // paints the desktop anew (`by` levels).
    bool close(std::uint32_t a, std::uint32_t b, int by = 2)
    {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > by)
                return false;
        return true;
    }

    Screen screen_of(::Display* display, Rect const& area)
    {
        Screen screen { area, std::vector<std::uint32_t>(std::size_t(area.width) * std::size_t(area.height)) };
        std::unique_ptr<XImage, int (*)(XImage*)> image(XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                                                            unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap),
            [](XImage* image) { return XDestroyImage(image); });
        EXPECT_TRUE(image);
        EXPECT_EQ(image ? image->bits_per_pixel : 0, 32);
        if (image && image->bits_per_pixel == 32)
            for (int y = 0; y < area.height; ++y) {
                auto const* row = reinterpret_cast<std::uint32_t const*>(image->data + std::size_t(y) * std::size_t(image->bytes_per_line));
                auto* out = screen.pixels.data() + std::size_t(y) * std::size_t(area.width);
                std::memcpy(out, row, std::size_t(area.width) * 4);
            }
        return screen;
    }

    testing::Box box_of(Rect const& r)
    {
        return { r.x, r.y, r.width, r.height };
    }

    std::string hex(std::uint32_t rgb)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%06X", unsigned(rgb));
        return text;
    }

    Rect grown(Rect const& rect, int by)
    {
        return { rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by };
    }

    // One of this program's windows as the window host makes it: a managed
    // window with the position it asks for, marked before it is mapped.
    ::Window our_window(::Display* display, int x, int y, unsigned width = 150, unsigned height = 100)
    {
        XSetWindowAttributes attributes {};
        attributes.background_pixel = ours;
        auto window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWBackPixel, &attributes);
        XSizeHints hints {};
        hints.flags = USPosition | PPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(display, window, &hints);
        set_cardinal(display, window, "_ZEVRAT_EXCLUDE_FROM_CAPTURE", 1);
        XSync(display, False);
        return window;
    }

    // One of our pop-ups as the toolkit makes them, override-redirect and
    // marked before it is mapped: a menu, or, `alpha` below 255, a window of
    // 32 bits that shows the screen through it, as the region picker's.
    ::Window our_popup(::Display* display, Rect const& at, unsigned long rgb, unsigned alpha = 255, char const* type = nullptr)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = rgb;
        unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
        int depth = CopyFromParent;
        Visual* visual = CopyFromParent;
        XVisualInfo info {};
        if (alpha < 255 && XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info)) {
            attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), info.visual, AllocNone);
            mask |= CWColormap;
            depth = 32;
            visual = info.visual;
            auto premultiplied = [&](int shift) { return ((rgb >> shift & 0xFF) * alpha / 255) << shift; };
            attributes.background_pixel = std::uint32_t(alpha) << 24 | premultiplied(16) | premultiplied(8) | premultiplied(0);
        }
        auto window = XCreateWindow(display, DefaultRootWindow(display), at.x, at.y, unsigned(at.width),
            unsigned(at.height), 0, depth, InputOutput, visual, mask, &attributes);
        set_cardinal(display, window, "_ZEVRAT_EXCLUDE_FROM_CAPTURE", 1);
        if (type) {
            auto kind = XInternAtom(display, type, False);
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                PropModeReplace, reinterpret_cast<unsigned char const*>(&kind), 1);
        }
        XMapRaised(display, window);
        XSync(display, False);
        return window;
    }

    // The teleprompter as the window host makes it: one of our managed
    // windows kept above the others, seen through (`opacity` of 1) where a
    // compositing manager draws it so.
    ::Window our_teleprompter(::Display* display, Rect const& at, double opacity)
    {
        auto window = our_window(display, at.x, at.y, unsigned(at.width), unsigned(at.height));
        auto above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(&above), 1);
        set_cardinal(display, window, "_NET_WM_WINDOW_OPACITY", static_cast<unsigned long>(opacity * 0xFFFFFFFFu));
        XMapRaised(display, window);
        XSync(display, False);
        return window;
    }

    // When the screen changed (damage to the root, as another client is
    // told it), on the clock of the frames' times, in order.
    class ScreenChanges {
    public:
        // Only changes that reach into `area` count.
        explicit ScreenChanges(Rect const& area)
            : m_area(area)
        {
            XSync(m_display.get(), False);
        }
        ~ScreenChanges()
        {
            m_stop = true;
            m_thread.join();
        }
        ScreenChanges(ScreenChanges const&) = delete;
        ScreenChanges& operator=(ScreenChanges const&) = delete;
        std::vector<std::int64_t> times()
        {
            std::lock_guard lock(m_mutex);
            return m_times;
        }

    private:
        Rect m_area;
        DisplayPtr m_display = client();
        std::atomic<bool> m_stop { false };
        std::mutex m_mutex;
        std::vector<std::int64_t> m_times;
        std::thread m_thread { [this] {
            auto* display = m_display.get();
            int event_base = 0;
            int error_base = 0;
            if (!XDamageQueryExtension(display, &event_base, &error_base))
                return;
            auto damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
            XSync(display, False);
            while (!m_stop) {
                while (XPending(display)) {
                    XEvent event;
                    XNextEvent(display, &event);
                    timespec now {};
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    auto const& drawn = reinterpret_cast<XDamageNotifyEvent const&>(event).area;
                    auto part = m_area.clipped({ drawn.x, drawn.y, drawn.width, drawn.height });
                    if (event.type == event_base + XDamageNotify && part.width > 0 && part.height > 0) {
                        std::lock_guard lock(m_mutex);
                        m_times.push_back(std::int64_t { now.tv_sec } * 1'000'000'000 + now.tv_nsec);
                    }
                }
                std::this_thread::sleep_for(2ms);
            }
            XDamageDestroy(display, damage);
            XSync(display, False);
        } };
    };

    // A window another client moves back and forth along y 780..840.
    struct Mover {
        DisplayPtr display = client();
        ::Window window = solid_window(display.get(), 150, 780, 60, 60, mover_colour);
        std::atomic<bool> stop { false };
        std::thread thread { [this] {
            for (int step = 0; !stop; ++step) {
                XMoveWindow(display.get(), window, 150 + (step * 9) % 400, 780);
                XSync(display.get(), False);
                std::this_thread::sleep_for(8ms);
            }
        } };
        ~Mover()
        {
            stop = true;
            thread.join();
            XDestroyWindow(display.get(), window);
            XSync(display.get(), False);
        }
    };

    struct Desktop {
        char const* name;
        char const* window_manager;   // nothing: none
        char const* compositor;       // nothing: none
        bool wallpaper;               // the background named on the root as well
        bool composites = false;      // the window manager is a compositing manager too
        bool shaped = false;          // a window of another shape than its rectangle (xeyes) where ours comes
        bool outlines = false;        // draws a minimize animation in a window of its own, gone when done
        int cycles = 0;               // minimize cycles of a take: 5 where the window manager composites, else 1
        int busy = 0;                 // the take's cores, each kept busy by a loop beside it
        bool gaps = false;            // frames keep coming while ours map: no wait of more than 150 ms
    };

    class ScreenExclusionDesktop : public ::testing::TestWithParam<Desktop> { };

    // The band the mover moves in, which changes between any two pictures.
    constexpr int moving_from = 730; // with a shadow a compositing manager may draw
    constexpr int moving_to = 890;
    bool moving(int y)
    {
        return y >= moving_from && y < moving_to;
    }

    // Whether two pictures of the same area show the same but where the
    // mover moves.
    bool same_but_moving(Screen const& a, Screen const& b)
    {
        for (int y = a.area.y; y < a.area.y + a.area.height; ++y) {
            auto row = std::size_t(y - a.area.y) * std::size_t(a.area.width);
            if (!moving(y) && std::memcmp(&a.pixels[row], &b.pixels[row], std::size_t(a.area.width) * 4) != 0)
                return false;
        }
        return true;
    }

    // How far around our window a compositing manager may draw its shadow.
    constexpr int shadow = 48;

    // The frames of one session and what they must show: nothing of ours
    // over our client, the program beneath as it was drawn before our window
    // came, the desktop as the screen showed it where our window lies over no
    // other, the mover, and the screen as it shows elsewhere.
    struct Checker {
        ::Display* display;
        Running& running;
        Rect area;
        Rect logo;
        // The logo with its border or window manager's frame; the frame and
        // the shadow a compositing manager draws around it change as the
        // focus passes between it and ours.
        Rect logo_frame;
        std::vector<std::array<int, 3>> reference; // the whole logo's pixels, row by row
        Screen const* before = nullptr; // the screen before ours was mapped
        std::vector<Screen> screens {};  // the screen after each of the last frames
        Rect previous {};                // where ours lay at the previous check
        std::vector<Rect> others {};     // the other top-levels with their shadows, at the check

        // The top-levels but the one that holds `window`, with a margin
        // for their shadows.
        void find_others(::Window window)
        {
            others.clear();
            auto holder = outside_of(display, window);
            ::Window unused = 0;
            ::Window up = 0;
            ::Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, DefaultRootWindow(display), &unused, &up, &children, &count))
                return;
            for (unsigned i = 0; i < count; ++i) {
                // Not a window manager's windows that cover the screen
                // without drawing (mutter's guard window, a compositing
                // manager's overlay).
                XWindowAttributes attributes {};
                if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
                    || attributes.c_class != InputOutput || (attributes.width >= 1920 && attributes.height >= 1080))
                    continue;
                auto at = outside_of(display, children[i]);
                if (at.x != holder.x || at.y != holder.y || at.width != holder.width || at.height != holder.height)
                    others.push_back(grown(at, shadow));
            }
            if (children)
                XFree(children);
        }

        // One frame's pixels, read in root coordinates.
        struct Pixels {
            std::uint8_t const* data;
            std::size_t bytes_per_row;
            Rect area;
            std::array<int, 3> operator()(int x, int y) const
            {
                auto const* p = data + std::size_t(y - area.y) * bytes_per_row + std::size_t(x - area.x) * 4;
                return { int(p[0]), int(p[1]), int(p[2]) };
            }
        };
        Pixels pixels_of(sample::VideoSample const& image) const
        {
            auto plane = image.view().planes.at(0);
            return { reinterpret_cast<std::uint8_t const*>(plane.data.data()), plane.bytes_per_row, area };
        }

        // The logo's pixels inside the area, of `image` or (without) of the reference.
        std::vector<std::array<int, 3>> logo_of(sample::VideoSample const* image) const
        {
            std::vector<std::array<int, 3>> seen;
            auto shown = logo.clipped(area);
            seen.reserve(std::size_t(shown.width * shown.height));
            std::optional<Pixels> at;
            if (image)
                at = pixels_of(*image);
            for (int y = shown.y; y < shown.y + shown.height; ++y)
                for (int x = shown.x; x < shown.x + shown.width; ++x)
                    seen.push_back(at ? (*at)(x, y)
                                      : reference[std::size_t((y - logo.y) * logo.width + (x - logo.x))]);
            return seen;
        }

        // Whether `seen`, the whole logo, shows it as xlogo draws it: black on
        // white, at its full size. A compositing manager may show a window
        // only some frames after it was mapped, the desktop there until then,
        // and fade or grow it into place (mutter).
        bool drawn(std::vector<std::array<int, 3>> const& seen) const
        {
            std::array<int, 3> const white { 255, 255, 255 };
            auto width = std::size_t(logo.width);
            if (seen.empty() || seen.size() != width * std::size_t(logo.height))
                return false;
            auto const corners = { std::size_t { 0 }, width - 1, seen.size() - width, seen.size() - 1 };
            return std::all_of(corners.begin(), corners.end(), [&](std::size_t at) { return seen[at] == white; })
                && std::find(seen.begin(), seen.end(), std::array<int, 3> {}) != seen.end();
        }

        // Takes frames (of an area that holds the whole logo) until the logo
        // is drawn and looks the same in three in a row.
        void take_reference()
        {
            std::vector<std::array<int, 3>> last;
            int same = 0;
            for (int i = 0; i < 200 && same < 2; ++i) {
                auto image = frame(running);
                ASSERT_TRUE(image);
                auto seen = logo_of(image.get());
                same = drawn(seen) && seen == last ? same + 1 : 0;
                last = std::move(seen);
            }
            ASSERT_EQ(same, 2) << "the logo was not drawn, or did not settle";
            reference = std::move(last);
        }

        // Checks `count` frames; with `settling`, the first frames may still
        // wait for the logo to be drawn again (none of ours in them), until
        // one shows it.
        // Whether `image` equals one of the last pictures of the screen
        // everywhere but where ours lies or lay and where the mover moves.
        // Whether `image` shows, at each pixel but where ours lies or lay and
        // where the mover moves, what one of the last pictures of the screen
        // showed there: a frame made while a panel or a frame changed
        // shows some of it before and some after.
        void check_outside(sample::VideoSample const& image, Rect const& now, int frame)
        {
            screens.push_back(screen_of(display, area));
            if (screens.size() > 8)
                screens.erase(screens.begin());
            auto const& latest = screens.back();
            auto plane = image.view().planes.at(0);
            std::size_t wrong = 0;
            std::string first;
            for (int y = area.y; y < area.y + area.height; ++y) {
                if (moving(y))
                    continue;
                auto const* row = reinterpret_cast<std::uint32_t const*>(
                    plane.data.data() + std::size_t(y - area.y) * plane.bytes_per_row);
                if (std::memcmp(row, &latest.pixels[std::size_t(y - area.y) * std::size_t(area.width)],
                        std::size_t(area.width) * 4)
                    == 0)
                    continue;
                for (int x = area.x; x < area.x + area.width; ++x) {
                    auto seen = row[x - area.x];
                    if (close(seen, latest(x, y)) || grown(now, shadow).contains(x, y)
                        || grown(previous, shadow).contains(x, y))
                        continue;
                    if (std::any_of(screens.begin(), screens.end(), [&](Screen const& s) { return close(seen, s(x, y)); }))
                        continue;
                    // Where the screen changed over the last pictures a
                    // frame may catch it midway. The other programs' windows
                    // but the logo (frames, panels, their shadows) are
                    // repainted as the focus passes between them and ours,
                    // now and then between two pictures, and while a
                    // compositing manager may animate ours they show as they
                    // were: there only our colour is wrong.
                    if (std::any_of(screens.begin(), screens.end(), [&](Screen const& s) { return !close(s(x, y), latest(x, y)); }))
                        continue;
                    if (!logo.contains(x, y) && !close(seen, ours)
                        && std::any_of(others.begin(), others.end(), [&](Rect const& r) { return r.contains(x, y); }))
                        continue;
                    if (wrong++ == 0)
                        first = std::to_string(x) + "," + std::to_string(y) + ": " + hex(seen & 0xFFFFFF)
                            + " where the screen shows " + hex(latest(x, y));
                }
            }
            ASSERT_EQ(wrong, 0u) << "pixels outside ours differ from the screen in frame " << frame << ", the first at "
                                 << first;
        }

        // Waits (up to 2 s) until the screen stays the same for 100 ms but
        // where the mover moves, and takes the frames queued then.
        std::vector<sample::VideoSamplePtr> settle()
        {
            auto last = screen_of(display, area);
            for (int i = 0; i < 20; ++i) {
                std::this_thread::sleep_for(100ms);
                auto next = screen_of(display, area);
                bool same = same_but_moving(last, next);
                last = std::move(next);
                if (same)
                    break;
            }
            std::vector<sample::VideoSamplePtr> queued;
            while (auto got = running.packets.try_recv())
                if (auto* packet = std::get_if<CapturePacket>(&*got))
                    queued.push_back(std::get<sample::VideoSamplePtr>(packet->sample));
            return queued;
        }

        // Where ours lies partly over the shaped window, and around ours,
        // frames made now show that window's client as the screen showed it
        // before ours came: the window within its shape, the desktop beyond.
        void check_shaped(::Window window)
        {
            auto eyes = find_class(display, DefaultRootWindow(display), "XEyes");
            ASSERT_TRUE(eyes);
            auto ours_now = outside_of(display, window);
            // Its client only: the title of a frame changes with the focus.
            auto shaped = inside_of(display, eyes).clipped(grown(ours_now, shadow)).clipped(area);
            ASSERT_GT(shaped.width, 0) << "ours lies away from the shaped window";
            (void)settle();
            for (int i = 0; i < 8; ++i) {
                auto image = frame(running);
                ASSERT_TRUE(image);
                auto at = pixels_of(*image);
                std::size_t wrong = 0;
                std::string first;
                for (int y = shaped.y; y < shaped.y + shaped.height; ++y)
                    for (int x = shaped.x; x < shaped.x + shaped.width; ++x) {
                        auto seen = at(x, y);
                        auto rgb = std::uint32_t(seen[0] | seen[1] << 8 | seen[2] << 16);
                        // Along the shape's edge a compositing manager
                        // blends a few levels apart from the server.
                        if (!close(rgb, (*before)(x, y), 8) && wrong++ == 0)
                            first = std::to_string(x) + "," + std::to_string(y) + ": " + hex(rgb) + " where it showed "
                                + hex((*before)(x, y));
                    }
                ASSERT_EQ(wrong, 0u) << "pixels by the shaped window differ in frame " << i << ", the first at " << first;
            }
        }

        void check(::Window window, int count, bool settling = false)
        {
            auto client_area = inside_of(display, window).clipped(area);
            auto ours_now = outside_of(display, window);
            auto beneath = ours_now.clipped(area);
            auto expected = logo_of(nullptr);
            // Frames made before the change or while the desktop still
            // answers it (frames, panels) are checked but against the screen
            // and the desktop where ours lies now.
            auto queued = settle();
            find_others(window);
            int taken = 0;
            for (int i = 0; i < 300 && taken < count; ++i) {
                bool current = std::size_t(i) >= queued.size();
                auto image = current ? frame(running) : queued[std::size_t(i)];
                ASSERT_TRUE(image);
                auto at = pixels_of(*image);
                for (int y = client_area.y; y < client_area.y + client_area.height; ++y)
                    for (int x = client_area.x; x < client_area.x + client_area.width; ++x)
                        ASSERT_NE(at(x, y), bgr(ours)) << "ours at " << x << "," << y << " in frame " << i;
                if (!settling && current)
                    for (int y = beneath.y; y < beneath.y + beneath.height; ++y)
                        for (int x = beneath.x; x < beneath.x + beneath.width; ++x)
                            if (!grown(logo_frame, shadow).contains(x, y)) {
                                auto seen = at(x, y);
                                auto rgb = std::uint32_t(seen[0] | seen[1] << 8 | seen[2] << 16);
                                ASSERT_TRUE(close(rgb, (*before)(x, y)))
                                    << "not the desktop at " << x << "," << y << " in frame " << i << ": " << hex(rgb)
                                    << " where it showed " << hex((*before)(x, y));
                            }
                if (current)
                    ASSERT_NO_FATAL_FAILURE(check_outside(*image, ours_now, i));
                auto seen = logo_of(image.get());
                if (settling && seen != expected)
                    continue;
                settling = false;
                if (seen != expected) {
                    std::size_t wrong = 0;
                    std::size_t first = seen.size();
                    for (std::size_t p = 0; p < seen.size(); ++p)
                        if (seen[p] != expected[p]) {
                            ++wrong;
                            first = std::min(first, p);
                        }
                    auto width = std::size_t(logo.clipped(area).width);
                    FAIL() << wrong << " pixels of the logo differ in frame " << i << ", the first at "
                           << logo.clipped(area).x + int(first % width) << "," << logo.clipped(area).y + int(first / width)
                           << ": " << seen[first][2] << "," << seen[first][1] << "," << seen[first][0]
                           << " where the logo showed " << expected[first][2] << "," << expected[first][1] << ","
                           << expected[first][0];
                }
                bool mover = false;
                for (int x = area.x; x < area.x + area.width && !mover; ++x)
                    mover = at(x, 810) == bgr(mover_colour);
                ASSERT_TRUE(mover) << "the moving window is missing in frame " << i;
                ++taken;
            }
            ASSERT_EQ(taken, count) << "the logo was not drawn again";
            previous = ours_now;
        }
    };

    void move_and_wait(::Display* display, ::Window window, int x, int y)
    {
        auto before = inside_of(display, window);
        XMoveWindow(display, window, x, y);
        XSync(display, False);
        ASSERT_TRUE(eventually([&] {
            auto now = inside_of(display, window);
            return now.x != before.x || now.y != before.y;
        }));
    }

    // Holds this process, and every process it starts from now on, to the
    // first `count` cores it may run on.
    void hold_to_cores(int count)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0) << std::strerror(errno);
        cpu_set_t held;
        CPU_ZERO(&held);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &held);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof held, &held), 0) << std::strerror(errno);
    }

    // Each desktop on a server of its own: this process runs the current test
    // again for it, and the child starts the server. False in the parent,
    // which has checked how the child ended.
    bool on_a_server_of_its_own()
    {
        if (std::getenv("ZEVRAT_TEST_DESKTOP"))
            return true;
        auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        auto command = "ZEVRAT_TEST_DESKTOP=1 '" + self + "' '--gtest_filter=" + info->test_suite_name() + "."
            + info->name() + "'";
        expect_passed_on_its_own(std::system(command.c_str()));
        return false;
    }

    // A desktop as `start` brings it up: the background, the window manager
    // and compositing manager, xlogo and the mover.
    struct Scene {
        DisplayPtr program = client();
        ::Display* own = program.get();
        ::Window root = DefaultRootWindow(own);
        test_support::CapturedLog log;
        std::optional<Program> manager;
        std::optional<Program> compositor;
        std::optional<Program> logo_program;
        std::optional<Program> eyes_program;
        ::Window logo = 0;
        std::optional<Mover> mover;

        void start(Desktop const& desk)
        {
            // Windows of other clients go away while this one looks at them.
            XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });

            // The server draws the pointer into the screen, which a read through
            // shared memory shows and a plain read does not: it stays on T-2.
            XWarpPointer(own, 0, root, 0, 0, 0, 0, 3800, 1000);
            XSetWindowBackground(own, root, desktop);
            if (desk.wallpaper) {
                auto depth = static_cast<unsigned>(DefaultDepth(own, DefaultScreen(own)));
                auto pixmap = XCreatePixmap(own, root, 3840, 1080, depth);
                auto gc = XCreateGC(own, pixmap, 0, nullptr);
                XSetForeground(own, gc, desktop);
                XFillRectangle(own, pixmap, gc, 0, 0, 3840, 1080);
                XFreeGC(own, gc);
                XSetWindowBackgroundPixmap(own, root, pixmap);
                XChangeProperty(own, root, XInternAtom(own, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&pixmap), 1);
            }
            XClearWindow(own, root);
            XSync(own, False);

            if (desk.window_manager) {
                manager.emplace(desk.window_manager);
                // Ready once it frames a window; one that comes up may miss a map
                // request made while it starts, so the request is made again.
                auto probe = solid_window(own, 0, 0, 50, 50, desktop, false);
                int tries = 0;
                ASSERT_TRUE(eventually([&] {
                    ::Window unused = 0;
                    ::Window up = 0;
                    ::Window* children = nullptr;
                    unsigned count = 0;
                    XQueryTree(own, probe, &unused, &up, &children, &count);
                    if (children)
                        XFree(children);
                    if (up == root && ++tries % 50 == 0) {
                        XMapWindow(own, probe);
                        XSync(own, False);
                    }
                    return up != root;
                })) << "the window manager did not start";
                XDestroyWindow(own, probe);
                XSync(own, False);
            }
            if (desk.compositor)
                compositor.emplace(desk.compositor);
            if (desk.compositor || desk.composites) {
                auto selection = XInternAtom(own, "_NET_WM_CM_S0", False);
                ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(own, selection) != 0; }))
                    << "the compositing manager did not start";
            }

            logo_program.emplace("xlogo -geometry 400x240+200+150");
            ASSERT_TRUE(eventually([&] {
                logo = find_class(own, root, "XLogo");
                return logo && viewable(own, logo);
            })) << "xlogo did not come";
            // The logo is drawn in the toolkit's child window, which fills the shell.
            mover.emplace();
            if (desk.shaped) {
                // Right of the logo, where ours moves partly over it: beyond
                // its shape the desktop shows, beneath ours too. The pointer
                // stays on T-2, so the eyes look there all along.
                eyes_program.emplace("xeyes -geometry 70x110+680+215");
                ASSERT_TRUE(eventually([&] {
                    auto eyes = find_class(own, root, "XEyes");
                    return eyes && viewable(own, eyes);
                })) << "xeyes did not come";
            }
            // A compositing manager fades or grows a new window into place
            // (mutter): the desktop is what the screen shows once no window
            // changes any more but the mover.
            ASSERT_TRUE(still({ 0, 0, 1920, 1080 })) << "the desktop did not settle";
        }

        // Whether the screen over `area` stays the same for 200 ms but where
        // the mover moves, within 10 s.
        bool still(Rect const& area) const
        {
            auto last = screen_of(own, area);
            for (int i = 0, same = 0; i < 100; ++i) {
                std::this_thread::sleep_for(100ms);
                auto next = screen_of(own, area);
                same = same_but_moving(last, next) ? same + 1 : 0;
                last = std::move(next);
                if (same == 2)
                    return true;
            }
            return false;
        }
    };

    TEST_P(ScreenExclusionDesktop, OurWindowIsLeftOutAndTheWindowsBeneathShowTrue)
    {
        if (!on_a_server_of_its_own())
            return;
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(scene.start(GetParam()));
        auto* own = scene.own;
        auto logo = scene.logo;
        auto& log = scene.log;

        auto window = our_window(own, 0, 0);
        struct {
            Rect logo;
            std::vector<std::array<int, 3>> reference;
        } reference;
        Screen desktop_picture;
        {
            SCOPED_TRACE("the whole monitor");
            auto running = run({ listed("T-1") });
            Checker checker { own, running, { 0, 0, 1920, 1080 }, inside_of(own, logo), outside_of(own, logo), {} };
            ASSERT_NO_FATAL_FAILURE(checker.take_reference());
            // Ours exists (marked, not mapped yet): every window is redirected
            // before it comes.
            ASSERT_TRUE(eventually([&] { return log.contains(redirected); }));
            desktop_picture = screen_of(own, checker.area);
            checker.before = &desktop_picture;
            // A frame may be older than the first picture taken after it.
            checker.screens.push_back(desktop_picture);
            auto place = checker.logo;
            XMoveWindow(own, window, place.x + 100, place.y + 60);
            XMapRaised(own, window);
            XSync(own, False);
            ASSERT_TRUE(eventually([&] { return viewable(own, window); }));
            ASSERT_TRUE(eventually([&] { return checker.logo.clipped(inside_of(own, window)).width > 0; }));
            SCOPED_TRACE("mapped over the logo");
            ASSERT_NO_FATAL_FAILURE(checker.check(window, 8));
            ASSERT_NO_FATAL_FAILURE(move_and_wait(own, window, place.x + 360, place.y + 90));
            SCOPED_TRACE("moved");
            ASSERT_NO_FATAL_FAILURE(checker.check(window, 8));
            if (GetParam().shaped)
                ASSERT_NO_FATAL_FAILURE(checker.check_shaped(window));
            XLowerWindow(own, window);
            XSync(own, False);
            SCOPED_TRACE("lowered");
            ASSERT_NO_FATAL_FAILURE(checker.check(window, 8));
            XRaiseWindow(own, window);
            XSync(own, False);
            SCOPED_TRACE("raised");
            ASSERT_NO_FATAL_FAILURE(checker.check(window, 8));
            ASSERT_NO_FATAL_FAILURE(move_and_wait(own, window, 1920 - 75, 560));
            SCOPED_TRACE("partly off the monitor");
            ASSERT_NO_FATAL_FAILURE(checker.check(window, 8));
            reference = { checker.logo, checker.reference };
        }
        {
            // Started with ours already over the logo, partly off the region:
            // the logo's pixmap starts with ours in it, until xlogo draws it
            // again.
            SCOPED_TRACE("a region");
            Rect const region { 150, 100, 500, 760 };
            ASSERT_NO_FATAL_FAILURE(move_and_wait(own, window, reference.logo.x + 330, reference.logo.y + 100));
            auto running = run({ listed("T-1"), ScreenCaptureRegion { region.x, region.y, region.width, region.height } });
            Checker checker { own, running, region, reference.logo, outside_of(own, logo), reference.reference,
                &desktop_picture };
            ASSERT_NO_FATAL_FAILURE(checker.check(window, 8, true));
            ASSERT_NO_FATAL_FAILURE(move_and_wait(own, window, reference.logo.x + 150, reference.logo.y + 100));
            SCOPED_TRACE("moved inside");
            ASSERT_NO_FATAL_FAILURE(checker.check(window, 8));
        }
        XDestroyWindow(own, window);
        XSync(own, False);
    }

    // The smallest rectangle that holds both.
    Rect span(Rect const& a, Rect const& b)
    {
        int left = std::min(a.x, b.x);
        int upper = std::min(a.y, b.y);
        return { left, upper, std::max(a.x + a.width, b.x + b.width) - left, std::max(a.y + a.height, b.y + b.height) - upper };
    }

    // A take of a region of the screen (on a busy machine of the whole
    // monitor) as the local capture service records one: the
    // session's frames, each as it comes, into an encoder with the options of
    // a take's screen track, while ours is mapped over the logo, moved off it,
    // lowered beneath it, raised and moved back over it, the region picker
    // and one of our menus are shown, another program's window lies undrawn
    // over ours, and (where a window manager runs) ours is minimized and
    // restored, five times where the window manager composites. ffmpeg
    // decodes every frame of the file again, which must show no pixel of our
    // windows' colours anywhere, the screen outside ours, and beneath ours the
    // logo and the desktop as they were.
    class ScreenExclusionTake : public ScreenExclusionDesktop { };

    TEST_P(ScreenExclusionTake, EveryFrameShowsTheScreenWithoutOurs)
    {
        if (!on_a_server_of_its_own())
            return;
        // A machine busy with other work: the take, the X server and the
        // window manager run on two cores, each of which a busy loop keeps
        // busy too, so that they get the cores in turn with these.
        if (GetParam().busy)
            ASSERT_NO_FATAL_FAILURE(hold_to_cores(GetParam().busy));
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(scene.start(GetParam()));
        std::vector<std::unique_ptr<Program>> busy;
        for (int i = 0; i < GetParam().busy; ++i)
            busy.push_back(std::make_unique<Program>("sh -c 'while :; do :; done'"));
        auto* own = scene.own;
        auto window = our_window(own, 0, 0);
        // A region around the logo and every place ours takes keeps the
        // encoding within seconds. On a busy machine the whole monitor is
        // taken, as a user records it: a manager animates ours towards its
        // corner, away from any place ours takes. Its frames, at most 20 a
        // second, as many as such a machine records, keep the encoding and
        // the check of each frame within a minute.
        Rect const area = GetParam().busy ? Rect { 0, 0, 1920, 1080 } : Rect { 100, 60, 720, 480 };
        auto running = run({ listed("T-1"), ScreenCaptureRegion { area.x, area.y, area.width, area.height },
            GetParam().busy ? 20u : 60u });
        Checker checker { own, running, area, inside_of(own, scene.logo), outside_of(own, scene.logo), {} };
        ASSERT_NO_FATAL_FAILURE(checker.take_reference());
        ASSERT_TRUE(eventually([&] { return scene.log.contains(redirected); }));
        auto const desktop_picture = screen_of(own, area);
        while (running.packets.try_recv()) { }

        test_support::TempDir dir { "zevrat-take" };
        auto const path = dir.path() / "take.mp4";
        auto made = encode::create_encoder({ .output_path = path, .has_video = true, .fragmented = true, .quality = 2 });
        ASSERT_TRUE(made) << made.error().to_string();
        auto encoder = std::move(*made);

        // What one frame of the take must show: where ours lies, and the
        // screen as it showed once it settled after the step; none for a
        // frame made while the desktop still answered the step.
        struct Shown {
            char const* step;
            Rect client;
            Rect ours;
            std::shared_ptr<Screen const> screen;
        };
        std::vector<Shown> shown;
        auto record = [&](sample::VideoSamplePtr image, Shown const& what) {
            auto encoded = encoder->encode_video(std::move(image));
            ASSERT_TRUE(encoded) << encoded.error().to_string();
            shown.push_back(what);
        };
        auto record_queued = [&](Shown const& what) {
            while (auto got = running.packets.try_recv())
                if (auto* packet = std::get_if<CapturePacket>(&*got))
                    ASSERT_NO_FATAL_FAILURE(record(std::get<sample::VideoSamplePtr>(packet->sample), what));
        };
        // Frames until the screen, and where ours lies, stay the same for
        // 100 ms (up to 2 s) but where the mover moves, then the screen's
        // picture and frames made after it. A window manager may still move
        // ours once it is where it was asked to be: openbox shows a restored
        // window there, then draws its frame rising from the bottom of the
        // monitor, mostly beyond the area, and puts it back.
        // `left`: where ours lay before it left the screen, which a frame
        // of the step must show without it all the same. Without `compare`
        // the frames are only searched for our colours (a step repeated).
        // `over`: whether the window manager is done with the step, which a
        // still screen does not tell of one the machine gives no time (up
        // to 30 s, a set-up failure beyond).
        auto step = [&](char const* what, std::optional<Shown> left = std::nullopt, bool compare = true,
                        std::function<bool()> const& over = nullptr) {
            SCOPED_TRACE(what);
            auto lies = [&] {
                return left ? *left : Shown { what, inside_of(own, window).clipped(area), outside_of(own, window), nullptr };
            };
            auto same_place = [](Shown const& a, Shown const& b) {
                return a.ours.x == b.ours.x && a.ours.y == b.ours.y && a.ours.width == b.ours.width
                    && a.ours.height == b.ours.height;
            };
            Shown now = lies();
            now.step = what;
            auto last = screen_of(own, area);
            bool done = !over;
            for (int i = 0; i < 20 || (!done && i < 300); ++i) {
                ASSERT_NO_FATAL_FAILURE(record_queued(now));
                std::this_thread::sleep_for(100ms);
                // Asked before the picture, which then shows the screen
                // after the window manager was done.
                done = !over || over();
                auto next = screen_of(own, area);
                auto place = lies();
                place.step = what;
                bool same = done && same_but_moving(last, next) && same_place(now, place);
                last = std::move(next);
                now = place;
                if (same)
                    break;
            }
            ASSERT_TRUE(done) << "the window manager was not done with the step within 30 s";
            ASSERT_NO_FATAL_FAILURE(record_queued(now));
            if (compare)
                now.screen = std::make_shared<Screen const>(std::move(last));
            for (int i = 0; i < 4; ++i) {
                auto image = frame(running);
                ASSERT_TRUE(image);
                ASSERT_NO_FATAL_FAILURE(record(std::move(image), now));
            }
        };

        auto const place = checker.logo;
        XMoveWindow(own, window, place.x + 100, place.y + 60);
        XMapRaised(own, window);
        XSync(own, False);
        ASSERT_TRUE(eventually([&] { return viewable(own, window); }));
        ASSERT_TRUE(eventually([&] { return place.clipped(inside_of(own, window)).width > 0; }));
        ASSERT_NO_FATAL_FAILURE(step("mapped over the logo"));
        ASSERT_NO_FATAL_FAILURE(move_and_wait(own, window, place.x + 360, place.y + 90));
        ASSERT_NO_FATAL_FAILURE(step("moved partly off it"));
        XLowerWindow(own, window);
        XSync(own, False);
        ASSERT_NO_FATAL_FAILURE(step("lowered"));
        XRaiseWindow(own, window);
        XSync(own, False);
        ASSERT_NO_FATAL_FAILURE(step("raised"));
        ASSERT_NO_FATAL_FAILURE(move_and_wait(own, window, place.x + 40, place.y + 40));
        ASSERT_NO_FATAL_FAILURE(step("moved back over it"));

        // The region picker over the whole monitor, see-through as it is,
        // then one of our menus beside ours: the frames show what lies
        // beneath them and ours, the logo and the desktop, as it was.
        Shown const beneath_all { "", inside_of(own, window).clipped(area), area, nullptr };
        auto picker = our_popup(own, { 0, 0, 1920, 1080 }, 0xFFC000, 0x80);
        ASSERT_NO_FATAL_FAILURE(step("the region picker open", beneath_all));
        XDestroyWindow(own, picker);
        auto menu = our_popup(own, { 420, 200, 160, 240 }, menu_colour);
        ASSERT_NO_FATAL_FAILURE(step("our menu shown", beneath_all));
        XDestroyWindow(own, menu);
        XSync(own, False);
        ASSERT_NO_FATAL_FAILURE(step("our menu closed"));

        // The countdown before a take, drawn in ours as its page counts down.
        auto gc = XCreateGC(own, window, 0, nullptr);
        XSetForeground(own, gc, menu_colour);
        for (int count = 3; count > 0; --count) {
            XClearWindow(own, window);
            XFillRectangle(own, window, gc, 75 - count * 15, 20, unsigned(count * 30), 60);
            XSync(own, False);
            ASSERT_NO_FATAL_FAILURE(step("the countdown", std::nullopt, count == 3));
        }
        XFreeGC(own, gc);
        XClearWindow(own, window);
        XSync(own, False);

        // A tooltip of ours beneath it, seen through a little where a
        // compositing manager runs, shown, then hidden as the toolkit does.
        auto at = outside_of(own, window);
        auto tooltip = our_popup(own, { at.x + 60, at.y + at.height + 4, 200, 30 }, menu_colour, 0xE8,
            "_NET_WM_WINDOW_TYPE_TOOLTIP");
        ASSERT_NO_FATAL_FAILURE(step("a tooltip shown", beneath_all));
        XUnmapWindow(own, tooltip);
        XSync(own, False);
        ASSERT_NO_FATAL_FAILURE(step("the tooltip hidden", beneath_all));
        XDestroyWindow(own, tooltip);

        // A take that held its frames back while ours animate would wait
        // seconds; a sanitized take on two cores of a loaded machine waits
        // up to about 220 ms for its next frame on its own.
#if defined(ZEVRAT_SANITIZE_ADDRESS) || defined(ZEVRAT_SANITIZE_THREAD)
        constexpr std::int64_t longest_wait = 500'000'000;
#else
        constexpr std::int64_t longest_wait = 150'000'000;
#endif

        // The full recorder window at the top centre of the monitor, over
        // ours and the logo, then closed mid-take (a window manager's frame
        // and what a compositing manager draws as it closes); then the
        // teleprompter kept above the others and seen through.
        // While one of ours maps, frames keep coming as the screen changes
        // (the mover moves all along): over the next 1.5 s, the widest gap
        // between two frames, and the longest wait of a change of the
        // screen within the area for the next frame.
        auto widest_gap = [&](char const* what) {
            ScreenChanges changes(area);
            std::vector<std::int64_t> frames;
            auto until = std::chrono::steady_clock::now() + 1500ms;
            while (std::chrono::steady_clock::now() < until) {
                while (auto got = running.packets.try_recv())
                    if (auto* packet = std::get_if<CapturePacket>(&*got)) {
                        auto image = std::get<sample::VideoSamplePtr>(packet->sample);
                        frames.push_back(image->time().value);
                        ASSERT_NO_FATAL_FAILURE(record(std::move(image), { what, {}, {}, nullptr }));
                    }
                std::this_thread::sleep_for(5ms);
            }
            auto changed = changes.times();
            ASSERT_GE(frames.size(), 2u) << what;
            std::int64_t widest = 0;
            std::int64_t waited = 0;
            for (std::size_t i = 1; i < frames.size(); ++i) {
                widest = std::max(widest, frames[i] - frames[i - 1]);
                // The first change after the frame before.
                auto first = std::upper_bound(changed.begin(), changed.end(), frames[i - 1]);
                if (first != changed.end() && *first < frames[i])
                    waited = std::max(waited, frames[i] - *first);
            }
            std::printf("%s: the widest gap between frames %.0f ms, a change of the screen waited %.0f ms at most\n",
                what, double(widest) / 1e6, double(waited) / 1e6);
            if (GetParam().gaps)
                EXPECT_LE(waited, longest_wait) << what << ": no frame for " << double(waited) / 1e6
                                                << " ms after the screen changed";
        };
        auto full = our_window(own, 460, 0, 1000, 700);
        ASSERT_NO_FATAL_FAILURE(record_queued({ "before the full recorder window", {}, {}, nullptr }));
        XMapRaised(own, full);
        XSync(own, False);
        ASSERT_NO_FATAL_FAILURE(widest_gap("the full recorder window opening"));
        ASSERT_TRUE(eventually([&] { return viewable(own, full); }));
        ASSERT_NO_FATAL_FAILURE(step("the full recorder window open", beneath_all));
        XDestroyWindow(own, full);
        XSync(own, False);
        ASSERT_NO_FATAL_FAILURE(step("the full recorder window closed", beneath_all));
        ASSERT_NO_FATAL_FAILURE(record_queued({ "before the teleprompter", {}, {}, nullptr }));
        auto prompter = our_teleprompter(own, { place.x + 150, place.y + 20, 400, 400 }, 0.6);
        ASSERT_NO_FATAL_FAILURE(widest_gap("the teleprompter opening"));
        ASSERT_TRUE(eventually([&] { return viewable(own, prompter); }));
        ASSERT_NO_FATAL_FAILURE(step("the teleprompter open", beneath_all));
        XDestroyWindow(own, prompter);
        XSync(own, False);
        ASSERT_NO_FATAL_FAILURE(step("the teleprompter closed", beneath_all));

        {
            // Another program's window without a background, mapped partly
            // over ours and drawing nothing for 1.5 s: its pixmap starts as
            // a copy of the screen there, ours in it.
            auto other = client();
            XSetWindowAttributes attributes {};
            attributes.override_redirect = True;
            attributes.background_pixmap = None;
            auto at = outside_of(own, window);
            Rect const over { at.x + 40, at.y + 30, at.width, at.height };
            auto undrawn = XCreateWindow(other.get(), DefaultRootWindow(other.get()), over.x, over.y, unsigned(over.width),
                unsigned(over.height), 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect,
                &attributes);
            XMapRaised(other.get(), undrawn);
            XSync(other.get(), False);
            auto until = std::chrono::steady_clock::now() + 1500ms;
            Shown const beneath_both { "", inside_of(own, window).clipped(area), span(at, over), nullptr };
            ASSERT_NO_FATAL_FAILURE(step("an undrawn window over ours", beneath_both));
            while (std::chrono::steady_clock::now() < until)
                ASSERT_NO_FATAL_FAILURE(step("an undrawn window over ours", beneath_both, false));
            ASSERT_NO_FATAL_FAILURE(step("an undrawn window over ours for 1.5 s", beneath_both));
            XDestroyWindow(other.get(), undrawn);
            XSync(other.get(), False);
            ASSERT_NO_FATAL_FAILURE(step("the undrawn window gone"));
        }

        // Minimized as a click on the title bar's button does it, ours goes
        // while the window manager draws its animation (an outline on the
        // screen itself where nothing composites, a shrinking picture of ours
        // flying off under a compositing manager), and restored it comes
        // back over the logo, framed where it was. An outline drawn in a
        // window of the manager's own, mapped where ours lay once ours is
        // gone, may stand still there for as long as the machine gives the
        // manager no time: a step is over only once every top-level the
        // screen shows was shown before it, or holds ours.
        auto only_shown_before = [&](std::vector<::Window> const& before) -> std::function<bool()> {
            if (!GetParam().outlines)
                return nullptr;
            return [&, before] {
                auto ours_now = holder_of(own, window);
                auto shown = shown_top_levels(own);
                return std::all_of(shown.begin(), shown.end(), [&](::Window top) {
                    return top == ours_now || std::find(before.begin(), before.end(), top) != before.end();
                });
            };
        };
        auto cycles = GetParam().cycles ? GetParam().cycles : GetParam().composites ? 5 : 1;
        int stalls = 0;
        for (int cycle = 0; GetParam().window_manager && cycle < cycles; ++cycle) {
            Shown const left { "", inside_of(own, window).clipped(area), outside_of(own, window), nullptr };
            auto before = shown_top_levels(own);
            XIconifyWindow(own, window, DefaultScreen(own));
            XSync(own, False);
            // A machine that busy gives the manager no time now and then:
            // it stands still for 1.5 s with its picture of ours on the way
            // to the corner, far from where ours lay.
            if (GetParam().busy && GetParam().composites) {
                auto flying = [&] {
                    auto screen = screen_of(own, area);
                    auto near = grown(left.ours, shadow);
                    for (int y = area.y; y < area.y + area.height; ++y)
                        for (int x = area.x; x < area.x + area.width; ++x)
                            if (!near.contains(x, y) && close(screen(x, y), ours, Difference::far_off))
                                return true;
                    return false;
                };
                Shown const meanwhile { "the manager standing still", {}, {}, nullptr };
                auto until = std::chrono::steady_clock::now() + 2s;
                bool caught = false;
                while (!caught && std::chrono::steady_clock::now() < until) {
                    ASSERT_NO_FATAL_FAILURE(record_queued(meanwhile));
                    caught = flying();
                }
                if (caught) {
                    ++stalls;
                    ASSERT_NO_FATAL_FAILURE(scene.manager->stall(1500ms, [&] {
                        ASSERT_NO_FATAL_FAILURE(record_queued(meanwhile));
                        std::this_thread::sleep_for(5ms);
                    }));
                }
            }
            ASSERT_TRUE(eventually([&] { return iconic(own, window); })) << "ours was not minimized";
            // Outlines left in the recording would pile up cycle after cycle:
            // each cycle is compared with the screen where they are drawn.
            bool compare = cycle == 0 || GetParam().outlines;
            ASSERT_NO_FATAL_FAILURE(step("minimized", left, compare, only_shown_before(before)));
            before = shown_top_levels(own);
            // A compositing manager keeps a minimized window mapped: it is
            // restored as a task bar does it.
            if (viewable(own, window))
                activate(own, window);
            else
                XMapRaised(own, window);
            XSync(own, False);
            ASSERT_TRUE(eventually([&] {
                auto now = outside_of(own, window);
                return viewable(own, window) && !iconic(own, window) && now.x == left.ours.x && now.y == left.ours.y
                    && now.width == left.ours.width && now.height == left.ours.height;
            })) << "ours was not restored where it was";
            ASSERT_NO_FATAL_FAILURE(step("restored", std::nullopt, compare, only_shown_before(before)));
        }
        if (GetParam().busy && GetParam().composites)
            std::printf("the manager stood still with ours on the way in %d of %d cycles\n", stalls, cycles);
        auto finished = encoder->finalize();
        ASSERT_TRUE(finished) << finished.error().to_string();
        encoder.reset();
        running.session.reset();

        auto command = "ffmpeg -v error -i '" + path.string() + "' -fps_mode passthrough -f rawvideo -pix_fmt bgra -";
        std::unique_ptr<FILE, int (*)(FILE*)> decoded(::popen(command.c_str(), "r"), ::pclose);
        ASSERT_TRUE(decoded);
        auto const bytes_per_row = std::size_t(area.width) * 4;
        std::vector<std::uint8_t> picture(bytes_per_row * std::size_t(area.height));
        auto logo_frame = grown(checker.logo_frame, shadow);
        std::size_t count = 0;
        for (; std::fread(picture.data(), 1, picture.size(), decoded.get()) == picture.size(); ++count) {
            ASSERT_LT(count, shown.size()) << "the take holds more frames than were recorded";
            auto const& what = shown[count];
            testing::Bgra const decoded { picture.data(), bytes_per_row, { area.x, area.y, area.width, area.height } };
            // Anywhere: a compositing manager draws its animations of ours
            // away from where ours lies.
            auto const of_ours = testing::pixels_of_colours(decoded, { ours, menu_colour });
            auto const& where = of_ours.where;
            ASSERT_EQ(of_ours.count, 0u) << "pixels of our windows' colours in frame " << count << " (" << what.step
                                         << "), within " << where.width << "x" << where.height << "+" << where.x << "+"
                                         << where.y;
            if (!what.screen)
                continue;
            auto box = box_of;
            auto rgb = [&](Screen const& s) { return testing::Rgb { s.pixels.data(), box(s.area) }; };
            auto const [outside, logo, desktop_beneath] = testing::differences(decoded,
                { rgb(*what.screen), box(grown(what.ours, shadow)), box(what.ours.clipped(area)), box(checker.logo),
                    &checker.reference, box(logo_frame), rgb(desktop_picture), moving_from, moving_to });
            EXPECT_TRUE(outside.fits()) << "outside ours, frame " << count << " (" << what.step << ")" << " differs from the screen: " << outside;
            EXPECT_TRUE(logo.fits()) << "beneath ours, frame " << count << " (" << what.step << ")" << " differs from the logo: " << logo;
            EXPECT_TRUE(desktop_beneath.fits())
                << "beneath ours, frame " << count << " (" << what.step << ")" << " differs from the desktop: " << desktop_beneath;
            ASSERT_FALSE(HasFailure());
        }
        EXPECT_EQ(count, shown.size()) << "frames of the take were not decoded";
        XDestroyWindow(own, window);
        XSync(own, False);
    }

    // twm places windows that ask for no place where the pointer says
    // unless told otherwise, and needs fonts that Xvfb has.
    constexpr char const* twm = R"(sh -c 'printf "%s\n" RandomPlacement "TitleFont \"fixed\"" "ResizeFont \"fixed\"" )"
                                R"("MenuFont \"fixed\"" "IconFont \"fixed\"" "IconManagerFont \"fixed\"" > "$HOME/.twmrc" )"
                                R"(&& LC_ALL=C exec twm')";

    Desktop const desktops[] = {
        { "none", nullptr, nullptr, false, false, true },
        { "fvwm", "fvwm -f /dev/null", nullptr, false },
        { "openbox", "openbox --sm-disable", nullptr, true, false, false, false, 0, 0, true },
        { "twm", twm, nullptr, false },
        // Compositing managers over the plainest window manager.
        { "xcompmgr", twm, "xcompmgr -n", true },
        { "picom", twm, "picom --backend xrender --no-fading-openclose --shadow-opacity 0", true },
        // As it starts by default, over a desktop with no wallpaper named
        // (xsetroot -solid): it paints the bare desktop a grey of its own.
        { "picom_no_wallpaper", twm, "picom", false },
        { "compton", twm, "compton", false },
        // Desktops that draw their own background over the root's, or none:
        // no background pixmap is named on the root.
        { "mutter", "mutter --x11 --replace", nullptr, false, true, true, false, 0, 0, true },
        // Ours minimized and restored ten times while the machine is busy:
        // the manager, short of time, shows pictures of ours mid-animation
        // long after they began. Its gaps while ours map are printed, not
        // bounded: on two cores shared with two busy loops, how soon the X
        // server, the manager and the take run again is the machine's.
        { "mutter_loaded", "mutter --x11 --replace", nullptr, false, true, false, false, 10, 2 },
        { "marco", "marco --composite --replace", nullptr, false, true, true },
        // As it starts by default, compositing: its minimize animation draws
        // outlines of ours.
        { "metacity_compositing", "metacity --replace", nullptr, false, true, false, true, 10 },
        // Without compositing, these draw the minimize animation on the
        // screen as an outline where ours was.
        { "metacity", "metacity --no-composite --replace", nullptr, false, false, false, true },
        { "marco_no_compositing", "marco --no-composite --replace", nullptr, false, false, false, true },
        // icewm's task bar graphs the machine's load and shows the seconds,
        // redrawn every half second: while the tests beside it load the
        // machine and the pictures of the screen come slowly, the screen
        // never stays the same long enough to settle. Without them only the
        // mover moves, as on the other desktops.
        { "icewm",
            R"(sh -c 'mkdir -p "$HOME/.icewm" && printf "%s\n" TaskBarShowCPUStatus=0 TaskBarShowMEMStatus=0 )"
            R"(TaskBarShowNetStatus=0 TaskBarShowClock=0 TaskBarShowMailboxStatus=0 > "$HOME/.icewm/preferences" )"
            R"(&& exec icewm')",
            nullptr, false },
        // fluxbox's style paints a background of its own through a program
        // it starts, seconds later on a loaded machine (and that program
        // shows its failure in a window of its own): the overlay keeps it off
        // the root.
        { "fluxbox",
            R"(sh -c 'mkdir -p "$HOME/.fluxbox" && echo "background: none" > "$HOME/.fluxbox/overlay" && exec fluxbox')",
            nullptr, false },
    };

    std::string name_of(::testing::TestParamInfo<Desktop> const& info)
    {
        return info.param.name;
    }

    INSTANTIATE_TEST_SUITE_P(Desktops, ScreenExclusionDesktop, ::testing::ValuesIn(desktops), name_of);

    INSTANTIATE_TEST_SUITE_P(Desktops, ScreenExclusionTake, ::testing::ValuesIn(desktops), name_of);

    // A take started while ours already lies over the bare desktop, where
    // this process never saw the desktop yet, then ours moved away over the
    // bare desktop again: beneath ours and where it lay, every frame shows
    // the desktop as the screen shows it where none of ours lies, never
    // black, and nothing of ours anywhere.
    class ScreenExclusionStartedOver : public ScreenExclusionDesktop { };

    TEST_P(ScreenExclusionStartedOver, TheBareDesktopIsWhatTheScreenShows)
    {
        if (!on_a_server_of_its_own())
            return;
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(scene.start(GetParam()));
        auto* own = scene.own;
        // With the mover in it, which keeps frames coming.
        Rect const area { 100, 200, 1700, 700 };
        auto window = our_window(own, 950, 250, 300, 200);
        XMapRaised(own, window);
        XSync(own, False);
        ASSERT_TRUE(eventually([&] { return viewable(own, window); }));
        ASSERT_TRUE(scene.still(area)) << "ours did not settle";
        // Where ours goes, the bare desktop as the screen shows it now; where
        // ours lies, as the screen shows it once ours is gone.
        auto const first = outside_of(own, window);
        Rect const second { 1450, 650, first.width, first.height };
        auto const bare_second = screen_of(own, grown(second, 20));
        auto running = run({ listed("T-1"), ScreenCaptureRegion { area.x, area.y, area.width, area.height } });
        Checker checker { own, running, area, {}, {}, {} };
        auto take = [&](int count) {
            std::vector<sample::VideoSamplePtr> frames;
            for (int i = 0; i < count; ++i)
                if (auto image = frame(running))
                    frames.push_back(std::move(image));
            return frames;
        };
        auto over_first = take(10);
        ASSERT_NO_FATAL_FAILURE(move_and_wait(own, window, second.x, second.y));
        auto moved_away = take(30);
        ASSERT_TRUE(scene.still(area)) << "the desktop did not settle";
        auto const bare_first = screen_of(own, grown(first, 20));
        // Each spot shrunk by what a compositing manager draws around ours
        // (its shadow, its frame's edge).
        auto check = [&](char const* what, std::vector<sample::VideoSamplePtr> const& frames,
                         std::vector<Screen const*> const& spots) {
            SCOPED_TRACE(what);
            ASSERT_FALSE(frames.empty());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                auto at = checker.pixels_of(*frames[i]);
                for (auto const* spot : spots) {
                    std::size_t wrong = 0;
                    std::string first_wrong;
                    auto inner = grown(spot->area, -shadow).clipped(area);
                    for (int y = inner.y; y < inner.y + inner.height; ++y)
                        for (int x = inner.x; x < inner.x + inner.width; ++x) {
                            auto seen = at(x, y);
                            auto rgb = std::uint32_t(seen[0] | seen[1] << 8 | seen[2] << 16);
                            if (!close(rgb, (*spot)(x, y), 8) && wrong++ == 0)
                                first_wrong = std::to_string(x) + "," + std::to_string(y) + ": " + hex(rgb)
                                    + " where the screen shows " + hex((*spot)(x, y));
                        }
                    ASSERT_EQ(wrong, 0u) << "not the bare desktop in frame " << i << ", the first at " << first_wrong;
                }
            }
        };
        ASSERT_NO_FATAL_FAILURE(check("started over ours", over_first, { &bare_first, &bare_second }));
        ASSERT_NO_FATAL_FAILURE(check("moved away", moved_away, { &bare_first, &bare_second }));
        XDestroyWindow(own, window);
        XSync(own, False);
    }

    Desktop named(std::string const& name)
    {
        return *std::find_if(std::begin(desktops), std::end(desktops), [&](Desktop const& d) { return d.name == name; });
    }

    // A wallpaper tool named a pixmap on the root before mutter started,
    // which paints a background of its own over it: the desktop beneath ours
    // is mutter's, as the screen shows it, not the pixmap's.
    Desktop const mutter_over_a_wallpaper { "mutter_over_a_wallpaper", "mutter --x11 --replace", nullptr, true, true };

    INSTANTIATE_TEST_SUITE_P(Desktops, ScreenExclusionStartedOver,
        ::testing::Values(named("picom_no_wallpaper"), named("mutter"), named("twm"), mutter_over_a_wallpaper), name_of);

    // Our main window hidden as the recorder opens, on a machine whose two
    // cores busy loops share with the take, the X server and the managers:
    // a compositing manager fades it out (and its shadow), late and slowly,
    // or shows it on for as long as it is given no time. Where it lay (and
    // where the recorder lies) every frame shows the desktop as the screen
    // showed it before ours came, faded or whole picture of ours nowhere.
    // The cases: hidden as the take starts (the manager's fade on the screen
    // when the take first reads it), and hidden while the take runs, then
    // brought back by the user while the recorder opens, and hidden again.
    struct Hiding {
        char const* name;
        Desktop desktop;
    };

    void PrintTo(Hiding const& hiding, std::ostream* out)
    {
        *out << hiding.desktop.name << ", " << hiding.name;
    }

    class ScreenExclusionHidden : public ::testing::TestWithParam<Hiding> { };

    TEST_P(ScreenExclusionHidden, NoPictureOfOursWhereItLay)
    {
        if (!on_a_server_of_its_own())
            return;
        ASSERT_NO_FATAL_FAILURE(hold_to_cores(2));
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(scene.start(GetParam().desktop));
        auto* own = scene.own;
        Rect const area { 0, 0, 1920, 1080 };
        auto const desktop_picture = screen_of(own, area);
        // The other programs' windows, with their frames and shadows, which
        // change as the focus passes between them and ours.
        std::vector<Rect> others;
        for (auto top : shown_top_levels(own)) {
            auto at = outside_of(own, top);
            if (at.width < 1920 || at.height < 1080)
                others.push_back(grown(at, shadow));
        }
        std::vector<testing::Box> skipped;
        for (auto const& other : others)
            skipped.push_back(box_of(other));
        testing::Rgb const desktop_rgb { desktop_picture.pixels.data(), box_of(desktop_picture.area) };
        std::vector<std::unique_ptr<Program>> busy;
        for (int i = 0; i < 2; ++i)
            busy.push_back(std::make_unique<Program>("sh -c 'while :; do :; done'"));

        // One of the program's windows exists (not shown) while the desktop
        // is previewed: the process has seen the desktop where ours will lie.
        {
            auto unshown = our_window(own, 0, 0, 1, 1);
            auto preview = run({ listed("T-1"), std::nullopt, 20u });
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(frame(preview));
            XDestroyWindow(own, unshown);
        }
        auto main = our_window(own, 760, 100, 1000, 520);
        auto show = [&](::Window window) {
            XMapRaised(own, window);
            XSync(own, False);
        };
        auto hide = [&](::Window window) {
            XWithdrawWindow(own, window, DefaultScreen(own));
            XSync(own, False);
        };
        show(main);
        ASSERT_TRUE(eventually([&] { return viewable(own, main); }));
        ASSERT_TRUE(scene.still(area)) << "the main window did not settle";
        // Where the frames must show the desktop: where ours lie or lay, with
        // their frames and shadows.
        std::vector<Rect> places { grown(outside_of(own, main), shadow) };
        struct Take {
            Running running;
            explicit Take(ScreenCaptureOptions entry)
                : running(run(std::move(entry)))
            {
            }
        };
        std::optional<Take> take;
        std::size_t frames = 0;
        // The screen changes all along (the mover). The recording stands
        // still at most 150 ms longer than the screen over the same time, at
        // the take's start, after ours change and over the whole take
        // (while the last seen desktop is kept and handed on): on two cores shared with
        // two busy loops the X server and the managers run late as often as
        // the take, which the screen's own still shows; what the exclusion
        // does for a frame must not hold it longer. A sanitized take (the
        // exclusion optimized, the rest of its work unoptimized) runs
        // slower: there the figures are printed only.
        ScreenChanges changes(area);
        auto monotonic_now = [] {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            return std::int64_t { now.tv_sec } * 1'000'000'000 + now.tv_nsec;
        };
        // The longest the recording stood still over `times` (from the
        // first, a moment before any frame), and the screen over the same time.
        auto compare_still = [&](char const* what, std::vector<std::int64_t> const& times) {
            std::int64_t still = 0;
            for (std::size_t i = 1; i < times.size(); ++i)
                still = std::max(still, times[i] - times[i - 1]);
            auto changed = changes.times();
            std::int64_t screen_still = 0;
            auto from = std::lower_bound(changed.begin(), changed.end(), times.front());
            for (auto at = from; at != changed.end() && *at <= times.back(); ++at)
                screen_still = std::max(screen_still, *at - (at == from ? times.front() : *(at - 1)));
            std::printf("%s, %s, %s: the recording stood still %.0f ms at most, the screen %.0f ms\n",
                GetParam().desktop.name, GetParam().name, what, double(still) / 1e6, double(screen_still) / 1e6);
#if !defined(ZEVRAT_SANITIZE_ADDRESS) && !defined(ZEVRAT_SANITIZE_THREAD)
            EXPECT_LE(still, screen_still + 150'000'000) << "the recording stood still longer than the screen " << what;
#endif
        };
        // Every frame's time of the take, and how many frames the test lagged
        // behind on (a take's whole still stretch is known only without).
        std::vector<std::int64_t> take_times;
        std::uint64_t missed = 0;
        auto check = [&](char const* what, std::chrono::milliseconds for_how_long) {
            SCOPED_TRACE(what);
            auto until = std::chrono::steady_clock::now() + for_how_long;
            std::vector<std::int64_t> times { monotonic_now() };
            while (std::chrono::steady_clock::now() < until) {
                auto image = frame(take->running, &missed);
                ASSERT_TRUE(image) << "no frame";
                ++frames;
                times.push_back(image->time().value);
                take_times.push_back(image->time().value);
                auto plane = image->view().planes.at(0);
                testing::Bgra const picture { reinterpret_cast<std::uint8_t const*>(plane.data.data()),
                    plane.bytes_per_row, box_of(area) };
                for (auto const& place : places) {
                    auto const unlike = testing::unlike_desktop(picture, box_of(place.clipped(area)), desktop_rgb,
                        skipped, moving_from, moving_to);
                    ASSERT_EQ(unlike.count, 0u) << "not the desktop where ours lies or lay in frame " << frames
                                                << " (every other pixel of every other row) within " << unlike.where.width
                                                << "x" << unlike.where.height << "+" << unlike.where.x << "+"
                                                << unlike.where.y << ", the first at " << unlike.first;
                }
            }
            ASSERT_NO_FATAL_FAILURE(compare_still(what, times));
        };
        auto start = [&] {
            take.emplace(ScreenCaptureOptions { listed("T-1"), std::nullopt, 20u });
            take_times.push_back(monotonic_now());
        };
        std::string const name = GetParam().name;
        Rect const recorder_at { 300, 470, 300, 120 };
        places.push_back(grown(recorder_at, shadow + 40)); // with a title bar
        ::Window recorder = 0;
        if (name == "hidden_as_the_take_starts") {
            recorder = our_window(own, recorder_at.x, recorder_at.y, unsigned(recorder_at.width), unsigned(recorder_at.height));
            show(recorder);
            hide(main);
            start();
            ASSERT_NO_FATAL_FAILURE(check("the main window hidden", 2500ms));
        } else {
            start();
            auto first = frame(take->running, &missed);
            ASSERT_TRUE(first);
            ++frames;
            take_times.push_back(first->time().value);
            recorder = our_window(own, recorder_at.x, recorder_at.y, unsigned(recorder_at.width), unsigned(recorder_at.height));
            show(recorder);
            hide(main);
            ASSERT_NO_FATAL_FAILURE(check("the main window hidden", 2500ms));
            // The user brings the main window back (from a task bar) while
            // the recorder opens again; the program hides it at once.
            XDestroyWindow(own, recorder);
            XSync(own, False);
            recorder = our_window(own, recorder_at.x, recorder_at.y, unsigned(recorder_at.width), unsigned(recorder_at.height));
            show(main);
            show(recorder);
            std::this_thread::sleep_for(150ms);
            hide(main);
            ASSERT_NO_FATAL_FAILURE(check("brought back and hidden again", 3000ms));
        }
        if (missed == 0)
            ASSERT_NO_FATAL_FAILURE(compare_still("the whole take", take_times));
        else
            std::printf("%s, %s: the test missed %llu frames of the take\n", GetParam().desktop.name, GetParam().name,
                static_cast<unsigned long long>(missed));
        std::printf("%s, %s: %zu frames checked\n", GetParam().desktop.name, GetParam().name, frames);
        take.reset();
        XDestroyWindow(own, recorder);
        XDestroyWindow(own, main);
        XSync(own, False);
    }

    // A region take at 60 frames a second while the recorder (ours) is
    // dragged across each of the region's edges, in and out again, as a
    // window manager moves it: in no frame a pixel of ours, whether ours lies
    // inside the region, across its edge or just beyond it (where the
    // manager may still show it inside, or draw its shadow).
    class ScreenExclusionRegionEdges : public ScreenExclusionDesktop { };

    TEST_P(ScreenExclusionRegionEdges, NoStripOfOursAtAnEdge)
    {
        if (!on_a_server_of_its_own())
            return;
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(scene.start(GetParam()));
        auto* own = scene.own;
        Rect const region { 460, 150, 1000, 700 };
        auto recorder = our_window(own, 800, 400, 300, 120);
        XMapRaised(own, recorder);
        XSync(own, False);
        ASSERT_TRUE(eventually([&] { return viewable(own, recorder); }));
        ASSERT_TRUE(scene.still(region)) << "ours did not settle";
        auto running = run({ listed("T-1"), ScreenCaptureRegion { region.x, region.y, region.width, region.height } });
        std::size_t frames = 0;
        auto check_queued = [&](char const* edge) {
            while (auto got = running.packets.try_recv())
                if (auto* packet = std::get_if<CapturePacket>(&*got)) {
                    auto image = std::get<sample::VideoSamplePtr>(packet->sample);
                    auto plane = image->view().planes.at(0);
                    testing::Bgra const picture { reinterpret_cast<std::uint8_t const*>(plane.data.data()),
                        plane.bytes_per_row, { region.x, region.y, region.width, region.height } };
                    auto const found = testing::pixels_of_colours(picture, { ours });
                    ++frames;
                    ASSERT_EQ(found.count, 0u) << "pixels of ours in frame " << frames << " (across the " << edge
                                               << " edge), within " << found.where.width << "x" << found.where.height
                                               << "+" << found.where.x << "+" << found.where.y;
                }
        };
        // From inside across the edge to beyond it and back, 12 pixels every
        // 10 ms, as a drag goes: (x, y) of ours' client from `from` to `to`.
        // A window of ours moving as the take starts is left out only where
        // the window set is first read: the drags start once frames come.
        auto drag = [&](char const* edge, std::pair<int, int> from, std::pair<int, int> to) {
            SCOPED_TRACE(edge);
            for (int pass = 0; pass < 2; ++pass) {
                auto [x0, y0] = pass == 0 ? from : to;
                auto [x1, y1] = pass == 0 ? to : from;
                auto steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 12;
                for (int i = 0; i <= steps; ++i) {
                    XMoveWindow(own, recorder, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
                    XSync(own, False);
                    std::this_thread::sleep_for(10ms);
                    ASSERT_NO_FATAL_FAILURE(check_queued(edge));
                }
            }
            ASSERT_TRUE(scene.still(region)) << "the desktop did not settle";
            ASSERT_NO_FATAL_FAILURE(check_queued(edge));
        };
        auto const right = region.x + region.width;
        auto const bottom = region.y + region.height;
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(frame(running));
        std::pair const inside { 800, 400 };
        ASSERT_NO_FATAL_FAILURE(drag("right", inside, { right + 120, 400 }));
        ASSERT_NO_FATAL_FAILURE(drag("bottom", inside, { 800, bottom + 120 }));
        ASSERT_NO_FATAL_FAILURE(drag("left", inside, { region.x - 420, 400 }));
        ASSERT_NO_FATAL_FAILURE(drag("top", inside, { 800, region.y - 240 }));
        std::printf("%zu frames checked\n", frames);
        EXPECT_GT(frames, 0u);
        XDestroyWindow(own, recorder);
        XSync(own, False);
    }

    INSTANTIATE_TEST_SUITE_P(Desktops, ScreenExclusionRegionEdges, ::testing::Values(named("mutter"), named("marco")), name_of);

    // Openbox, as users start a compositing manager beside it, with shadows
    // and fading; and the managers that composite themselves.
    Desktop const hiding_desktops[] = {
        { "compton", "openbox --sm-disable", "compton -c -f", false },
        { "xcompmgr", "openbox --sm-disable", "xcompmgr -f", false },
        { "picom", "openbox --sm-disable", "picom", false },
        named("mutter"),
        named("marco"),
        named("metacity_compositing"),
    };

    std::vector<Hiding> hiding_cases()
    {
        std::vector<Hiding> cases;
        for (auto const& desk : hiding_desktops)
            for (auto const* name : { "hidden_as_the_take_starts", "hidden_then_brought_back" })
                cases.push_back({ name, desk });
        return cases;
    }

    INSTANTIATE_TEST_SUITE_P(Desktops, ScreenExclusionHidden, ::testing::ValuesIn(hiding_cases()),
        [](::testing::TestParamInfo<Hiding> const& info) {
            return std::string(info.param.desktop.name) + "_" + info.param.name;
        });

}
}
}
