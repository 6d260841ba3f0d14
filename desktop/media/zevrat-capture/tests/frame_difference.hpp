#pragma once

// How far each decoded frame of a desktop take lies from what it must show,
// pixel by pixel. A take decodes hundreds of frames of some 350 000 pixels
// each; compiled unoptimized, as the sanitized trees compile the tests, these
// loops took most of a take's time, so this file's source is compiled
// optimized there (still sanitized) and holds nothing but them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace zevrat::capture::testing {

struct Box {
    int x {};
    int y {};
    int width {};
    int height {};
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// The smallest box that holds both.
Box span(Box const& a, Box const& b);

// A picture of 4 bytes a pixel (blue, green, red, unused), row by row, over
// `area` in root coordinates.
struct Bgra {
    std::uint8_t const* data;
    std::size_t bytes_per_row;
    Box area;
    std::uint8_t const* at(int x, int y) const
    {
        return data + std::size_t(y - area.y) * bytes_per_row + std::size_t(x - area.x) * 4;
    }
};

// Pixels as the X server gives them (0xRRGGBB in the low bytes), row by
// row, over `area`.
struct Rgb {
    std::uint32_t const* data;
    Box area;
    std::uint32_t operator()(int x, int y) const
    {
        return data[std::size_t(y - area.y) * std::size_t(area.width) + std::size_t(x - area.x)] & 0xFFFFFF;
    }
};

// How far the pixels of a decoded frame lie from what it must show over
// some area: H.264 leaves a small error everywhere and a larger one along
// sharp edges, while a wrong picture (black, another window, a displaced
// copy) puts many pixels far off.
struct Difference {
    std::array<double, 3> sum {};
    std::size_t count = 0;
    std::size_t far = 0;
    std::string first;

    static constexpr int far_off = 48;
    Box box {}; // around the pixels far off

    // `seen` in the frame's byte order, `want` as blue, green, red.
    void add(std::uint8_t const* seen, std::array<int, 3> want, int x, int y);
    double mean() const;
    // A mean error of a few levels, and at most one pixel in a hundred far off.
    bool fits() const { return mean() <= 4 && far * 100 <= count; }
};

std::ostream& operator<<(std::ostream& out, Difference const& difference);

// The pixels of `picture` within Difference::far_off of one of `colours`
// (0xRRGGBB) in every channel, and the box around them.
struct Found {
    std::size_t count = 0;
    Box where {};
};
Found pixels_of_colours(Bgra const& picture, std::initializer_list<std::uint32_t> colours);

// The pixels of `picture` within `part`, every other one of every other
// row, more than 8 levels off `desktop` in a channel, but in the rows from
// `moving_from` to `moving_to` (excluded) and within `skipped`: how many, the
// box around them and the first of them, told.
struct Unlike {
    std::size_t count = 0;
    Box where {};
    std::string first;
};
Unlike unlike_desktop(
    Bgra const& picture, Box const& part, Rgb const& desktop, std::vector<Box> const& skipped, int moving_from, int moving_to);

// What one frame of a take must show: `screen` away from ours (`near_ours`,
// ours with the shadow a compositing manager draws) but in the rows from
// `moving_from` to `moving_to` (excluded), where a window moves all along;
// beneath ours (`beneath`), the logo where it lies (`logo`, its pixels as
// blue, green, red row by row in `logo_pixels`), and beyond the logo's frame
// (`logo_frame`) the desktop as `desktop` showed it.
struct Expected {
    Rgb screen;
    Box near_ours;
    Box beneath;
    Box logo;
    std::vector<std::array<int, 3>> const* logo_pixels;
    Box logo_frame;
    Rgb desktop;
    int moving_from;
    int moving_to;
};
struct Differences {
    Difference outside;
    Difference logo;
    Difference desktop_beneath;
};
Differences differences(Bgra const& picture, Expected const& expected);

}
