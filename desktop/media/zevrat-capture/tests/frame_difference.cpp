/*
 * Compares decoded pictures with expected pixels, channel by channel and within a tolerance, and
 * keeps enough about the misfits to describe them when a test fails. The main comparison sorts
 * pixels by region and feeds each region's own Difference, while two separate scans look for
 * departures from the desktop and for given colours. All of them grow a box around their hits with
 * span. Pixel lookups index straight into the data, so a scanned area must lie within every
 * picture it is compared with.
 */
#include "frame_difference.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zevrat::capture::testing {

namespace {

    std::string hex(std::uint32_t rgb)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%06X", unsigned(rgb));
        return text;
    }

    // Puts the channels in the byte order of a frame: 0x102030 becomes 48, 32, 16.
    std::array<int, 3> bgr(std::uint32_t rgb)
    {
        return { int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF) };
    }

}

// An empty box still counts with its corner: joined to a default Box, a hit at 50,50 would stretch
// back to 0,0. Callers therefore set their first box directly instead of joining it.
Box span(Box const& a, Box const& b)
{
    int left = std::min(a.x, b.x);
    int upper = std::min(a.y, b.y);
    return { left, upper, std::max(a.x + a.width, b.x + b.width) - left, std::max(a.y + a.height, b.y + b.height) - upper };
}

Unlike unlike_desktop(
    Bgra const& picture, Box const& part, Rgb const& desktop, std::vector<Box> const& skipped, int moving_from, int moving_to)
{
    Unlike unlike;
    for (int y = part.y; y < part.y + part.height; y += 2) {
        if (y >= moving_from && y < moving_to)
            continue;
        for (int x = part.x; x < part.x + part.width; x += 2) {
            if (std::any_of(skipped.begin(), skipped.end(), [&](Box const& box) { return box.contains(x, y); }))
                continue;
            auto const* at = picture.at(x, y);
            // Packed as 0xRRGGBB, so that each shift below picks the same channel from both
            // values.
            auto seen = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16;
            auto want = desktop(x, y);
            bool near = true;
            for (int shift = 0; shift < 24; shift += 8)
                near = near && std::abs(int((seen >> shift) & 0xFF) - int((want >> shift) & 0xFF)) <= 8;
            if (near)
                continue;
            // The old count is tested, so only the first misfit sets the text and starts the box.
            if (unlike.count++ == 0) {
                unlike.first = std::to_string(x) + "," + std::to_string(y) + ": " + hex(seen) + " where the desktop showed "
                    + hex(want);
                unlike.where = { x, y, 1, 1 };
            } else
                unlike.where = span(unlike.where, { x, y, 1, 1 });
        }
    }
    return unlike;
}

void Difference::add(std::uint8_t const* seen, std::array<int, 3> want, int x, int y)
{
    int most = 0;
    for (int c = 0; c < 3; ++c) {
        int off = std::abs(int(seen[c]) - want[std::size_t(c)]);
        sum[std::size_t(c)] += off;
        most = std::max(most, off);
    }
    // Counted before the early return, so the mean covers the near pixels too. A pixel off by 0,
    // 60 and 0 adds 60 to one sum and is far off once; one off by exactly 48 is not far off.
    ++count;
    if (most <= far_off)
        return;
    box = box.width ? span(box, { x, y, 1, 1 }) : Box { x, y, 1, 1 };
    if (far++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": "
            + hex(std::uint32_t(seen[0] | seen[1] << 8 | seen[2] << 16)) + " where it must show "
            + hex(std::uint32_t(want[0] | want[1] << 8 | want[2] << 16));
}

double Difference::mean() const
{
    // The worst channel decides, so an error in one colour is not thinned by the others: sums of
    // 100, 300 and 200 over 100 pixels give 3. With no pixels the mean is 0, and fits() holds.
    return count ? std::max({ sum[0], sum[1], sum[2] }) / double(count) : 0;
}

std::ostream& operator<<(std::ostream& out, Difference const& difference)
{
    return out << difference.far << " of " << difference.count << " pixels far off (the first at " << difference.first
               << "), mean error " << difference.mean() << ", all within " << difference.box.width << "x"
               << difference.box.height << "+" << difference.box.x << "+" << difference.box.y;
}

Found pixels_of_colours(Bgra const& picture, std::initializer_list<std::uint32_t> colours)
{
    Found found;
    auto const& area = picture.area;
    for (int y = area.y; y < area.y + area.height; ++y) {
        auto const* p = picture.at(area.x, y);
        for (int x = area.x; x < area.x + area.width; ++x, p += 4)
            for (auto colour : colours) {
                auto want = bgr(colour);
                if (std::abs(p[0] - want[0]) <= Difference::far_off && std::abs(p[1] - want[1]) <= Difference::far_off
                    && std::abs(p[2] - want[2]) <= Difference::far_off)
                    found.where = found.count++ ? span(found.where, { x, y, 1, 1 }) : Box { x, y, 1, 1 };
            }
    }
    return found;
}

Differences differences(Bgra const& picture, Expected const& expected)
{
    Differences out;
    auto const& area = picture.area;
    auto const& logo = expected.logo;
    for (int y = area.y; y < area.y + area.height; ++y) {
        bool const moving = y >= expected.moving_from && y < expected.moving_to;
        auto const* p = picture.at(area.x, y);
        for (int x = area.x; x < area.x + area.width; ++x, p += 4) {
            // The order of these cases matters. The moving rows are left out only away from ours;
            // the ring between `near_ours` and `beneath` is ignored, as is the logo's frame around
            // the logo itself. Logo pixels are already blue, green, red and need no bgr(): with
            // the logo at 10,20 and 4 wide, pixel 12,21 is entry 1 * 4 + 2 = 6.
            if (!expected.near_ours.contains(x, y)) {
                if (!moving)
                    out.outside.add(p, bgr(expected.screen(x, y)), x, y);
            } else if (!expected.beneath.contains(x, y))
                continue;
            else if (logo.contains(x, y))
                out.logo.add(p, (*expected.logo_pixels)[std::size_t((y - logo.y) * logo.width + (x - logo.x))], x, y);
            else if (!expected.logo_frame.contains(x, y))
                out.desktop_beneath.add(p, bgr(expected.desktop(x, y)), x, y);
        }
    }
    return out;
}

}
