#pragma once

// A 1920x1080 screen as a user records it: a still page of text-like marks
// and, in one band across it, a counter (seven-segment digits), the same
// counter as a bar code that a recording's decoded frames can be read by,
// and a textured ball that moves. Picture `k` is a function of `k` alone, so
// the pictures a recording holds can be made again: to measure the
// recording's quality against them and to give ffmpeg the same frames. A
// painter child shows picture k at k/rate seconds after its start (skipping
// ahead when it is late), one XPutImage of the band a picture.

#include "../common/screen_animator.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zevrat::bench::moving_screen {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int band_top = 700;
constexpr int band_height = 240;
// The bar code: `code_bits` bits of the counter, white for one, each
// `bit_width` wide, then the same bits inverted below (a frame whose two rows
// disagree is not read).
constexpr int code_bits = 20;
constexpr int bit_width = 48;
constexpr int code_height = 24;
constexpr int code_left = 40;
constexpr int ball_size = 160;

using Bytes = std::vector<std::uint8_t>;

// BT.601 limited-range luma of a BGRA pixel, unrounded: what the encoders'
// conversion rounds.
inline double luma(std::uint8_t const* bgra)
{
    return 16.0 + 219.0 / 255.0 * (0.114 * bgra[0] + 0.587 * bgra[1] + 0.299 * bgra[2]);
}

class Screen {
public:
    Screen()
        : m_background(std::size_t(width) * height * 4)
        , m_background_luma(std::size_t(width) * height)
    {
        paint_page();
        for (std::size_t i = 0; i < m_background_luma.size(); ++i)
            m_background_luma[i] = luma(&m_background[i * 4]);
    }

    Bytes const& background() const { return m_background; }
    std::vector<double> const& background_luma() const { return m_background_luma; }

    // Picture k's band (band_height BGRA rows).
    void band(std::uint32_t k, std::uint8_t* out) const
    {
        std::size_t const row = std::size_t(width) * 4;
        std::memcpy(out, &m_background[band_top * row], band_height * row);
        for (int bit = 0; bit < code_bits; ++bit) {
            bool const one = (k >> bit) & 1;
            int const x = code_left + bit * bit_width;
            fill(out, x, 0, bit_width, code_height, one ? 255 : 0, one ? 255 : 0, one ? 255 : 0);
            fill(out, x, code_height, bit_width, code_height, one ? 0 : 255, one ? 0 : 255, one ? 0 : 255);
        }
        std::uint32_t value = k;
        for (int digit = 7; digit >= 0; --digit) {
            draw_digit(out, 40 + digit * 72, 64, value % 10);
            value /= 10;
        }
        draw_ball(out, k);
    }

    // The whole of picture k.
    void picture(std::uint32_t k, std::uint8_t* out) const
    {
        std::size_t const row = std::size_t(width) * 4;
        std::memcpy(out, m_background.data(), m_background.size());
        band(k, out + band_top * row);
    }

    // The counter a decoded frame's luma plane shows, if its bar code reads.
    static std::optional<std::uint32_t> read(std::uint8_t const* y, std::size_t stride)
    {
        auto mean = [&](int x, int top) {
            long sum = 0;
            for (int r = top + 4; r < top + code_height - 4; ++r)
                for (int c = x + 8; c < x + bit_width - 8; ++c)
                    sum += y[std::size_t(band_top + r) * stride + std::size_t(c)];
            return double(sum) / double((code_height - 8) * (bit_width - 16));
        };
        std::uint32_t k = 0;
        for (int bit = 0; bit < code_bits; ++bit) {
            int const x = code_left + bit * bit_width;
            bool const one = mean(x, 0) > 128;
            if (one == (mean(x, code_height) > 128))
                return std::nullopt;
            k |= std::uint32_t(one) << bit;
        }
        return k;
    }

private:
    static std::uint32_t hash(std::uint32_t x)
    {
        x ^= x >> 16;
        x *= 0x7feb352dU;
        x ^= x >> 15;
        x *= 0x846ca68bU;
        x ^= x >> 16;
        return x;
    }

    static void put(std::uint8_t* rows, int x, int y, int r, int g, int b)
    {
        auto* p = rows + (std::size_t(y) * width + std::size_t(x)) * 4;
        p[0] = std::uint8_t(b);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(r);
        p[3] = 255;
    }

    static void fill(std::uint8_t* rows, int x, int y, int w, int h, int r, int g, int b)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                put(rows, i, j, r, g, b);
    }

    // A page: a title bar, a side panel and lines of words whose letters
    // are random 7x11 dot patterns, as sharp as a desktop's text.
    void paint_page()
    {
        std::uint8_t* rows = m_background.data();
        fill(rows, 0, 0, width, height, 236, 236, 232);
        fill(rows, 0, 0, width, 36, 52, 64, 86);
        fill(rows, 0, 36, 280, height - 36, 214, 220, 228);
        std::uint32_t seed = 1;
        for (int line = 0; 60 + line * 20 + 16 < height; ++line) {
            int const top = 60 + line * 20;
            int x = line % 7 == 0 ? 24 : 320;
            int const right = line % 7 == 0 ? 260 : width - 40;
            while (x < right) {
                int const letters = 2 + int(hash(seed++) % 9);
                bool const link = hash(seed++) % 11 == 0;
                for (int l = 0; l < letters && x + 9 < right; ++l, x += 9)
                    for (int j = 0; j < 11; ++j)
                        for (int i = 0; i < 7; ++i)
                            if (hash(seed * 131 + std::uint32_t(j * 7 + i)) % 100 < 42)
                                put(rows, x + i, top + j + 2, link ? 30 : 40, link ? 80 : 40, link ? 200 : 48);
                ++seed;
                x += 9;
            }
        }
    }

    void draw_digit(std::uint8_t* rows, int x, int y, std::uint32_t digit) const
    {
        // Segments a..g of each digit.
        static constexpr std::uint8_t segments[10] = { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };
        constexpr int w = 56, h = 100, t = 12;
        fill(rows, x - 4, y - 4, w + 8, h + 8, 24, 24, 30);
        auto on = [&](int segment) { return (segments[digit] >> segment) & 1; };
        int const r = 90, g = 240, b = 120;
        if (on(0))
            fill(rows, x + t, y, w - 2 * t, t, r, g, b);
        if (on(1))
            fill(rows, x + w - t, y + t, t, h / 2 - t, r, g, b);
        if (on(2))
            fill(rows, x + w - t, y + h / 2, t, h / 2 - t, r, g, b);
        if (on(3))
            fill(rows, x + t, y + h - t, w - 2 * t, t, r, g, b);
        if (on(4))
            fill(rows, x, y + h / 2, t, h / 2 - t, r, g, b);
        if (on(5))
            fill(rows, x, y + t, t, h / 2 - t, r, g, b);
        if (on(6))
            fill(rows, x + t, y + h / 2 - t / 2, w - 2 * t, t, r, g, b);
    }

    // A checkered ball going to and fro across the band, bobbing, 8 pixels a
    // picture, its squares turning with it.
    void draw_ball(std::uint8_t* rows, std::uint32_t k) const
    {
        int const span = width - ball_size;
        int const travel = int((k * 8) % std::uint32_t(2 * span));
        int const left = travel < span ? travel : 2 * span - travel;
        int const top = 68 + int(std::lround(12.0 * std::sin(double(k) * 0.07)));
        double const turn = double(k) * 0.05;
        double const c = std::cos(turn), s = std::sin(turn);
        double const radius = ball_size / 2.0;
        for (int j = 0; j < ball_size; ++j)
            for (int i = 0; i < ball_size; ++i) {
                double const dx = i - radius + 0.5, dy = j - radius + 0.5;
                double const d2 = dx * dx + dy * dy;
                if (d2 > radius * radius)
                    continue;
                double const u = dx * c - dy * s, v = dx * s + dy * c;
                bool const light = (int(std::floor(u / 20.0)) + int(std::floor(v / 20.0))) % 2 == 0;
                double const shade = 1.0 - 0.5 * d2 / (radius * radius);
                put(rows, left + i, top + j, int((light ? 250 : 200) * shade), int((light ? 200 : 40) * shade),
                    int((light ? 60 : 40) * shade));
            }
    }

    Bytes m_background;
    std::vector<double> m_background_luma;
};

// The pointer, which a capture draws into its frames, is parked in the top
// right corner; comparisons leave this box out.
constexpr int pointer_left = width - 80;
constexpr int pointer_bottom = 80;

inline bool under_pointer(int x, int y)
{
    return x >= pointer_left && y < pointer_bottom;
}

// Moves every other mapped top-level window that lies over the page (at
// 0,0, `width` x `height`) to its right, beside it: a user records a monitor
// the recorder's own windows are not on, and a window of ours over the page
// would be left out of the frames (a hole where the page should show), so
// the take's pictures would no longer measure its encoding. On a display no
// wider than the page they go off it.
inline void move_others_aside(Display* display, Window page)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        if (children[i] == page || !XGetWindowAttributes(display, children[i], &attributes)
            || attributes.map_state != IsViewable)
            continue;
        if (attributes.x < width && attributes.y < height && attributes.x + attributes.width > 0
            && attributes.y + attributes.height > 0)
            XMoveWindow(display, children[i], width, std::max(0, attributes.y));
    }
    if (children)
        XFree(children);
}

// Forks the painter on $DISPLAY: the page once (again, raised, whenever
// another window covers part of it, which is moved aside), then picture k's
// band at k/rate s; it runs until killed. Each band is put into a pixmap
// first and copied to the window in one request, so a grab never sees half
// of one.
inline pid_t start_painter(Screen const& screen, int rate)
{
    auto [pid, display] = fork_painter();
    if (pid != 0)
        return pid;
    auto window = cover_screen(display, width, height);
    move_others_aside(display, window);
    XSelectInput(display, window, VisibilityChangeMask);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, width - 40, 20);
    auto gc = XCreateGC(display, window, 0, nullptr);
    auto* visual = DefaultVisual(display, DefaultScreen(display));
    Bytes page = screen.background();
    auto* whole = XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(page.data()), width, height,
        32, width * 4);
    XPutImage(display, window, gc, whole, 0, 0, 0, 0, width, height);
    XSync(display, False);
    Bytes rows(std::size_t(width) * band_height * 4);
    auto* band = XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(rows.data()), width,
        band_height, 32, width * 4);
    auto const pixmap = XCreatePixmap(display, window, width, band_height, 24);
    auto const start = std::chrono::steady_clock::now();
    auto const period = std::chrono::duration<double>(1.0 / rate);
    for (;;) {
        auto const k = static_cast<std::uint32_t>((std::chrono::steady_clock::now() - start) / period);
        screen.band(k, rows.data());
        XPutImage(display, pixmap, gc, band, 0, 0, 0, 0, width, band_height);
        XCopyArea(display, pixmap, window, gc, 0, 0, width, band_height, 0, band_top);
        // Alone on its monitor, as the window a user records would be: a
        // window mapped over it since (a program's own) is moved beside it,
        // and the page raised and painted whole again.
        bool covered = false;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == VisibilityNotify)
                covered = event.xvisibility.state != VisibilityUnobscured;
        }
        if (covered) {
            move_others_aside(display, window);
            XRaiseWindow(display, window);
            XPutImage(display, window, gc, whole, 0, 0, 0, 0, width, height);
            XCopyArea(display, pixmap, window, gc, 0, 0, width, band_height, 0, band_top);
        }
        XSync(display, False);
        std::this_thread::sleep_until(start
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * double(k + 1)));
    }
}

}
