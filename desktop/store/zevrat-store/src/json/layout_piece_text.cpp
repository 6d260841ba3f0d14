/*
 * Writes a layout piece as one line of debug text, with absent parts shown as None and times given
 * both in ticks and in seconds.
 */
#include "entry_points.hpp"

#include <fmt/format.h>

namespace zevrat::store {

namespace {

    void append_ticks(std::string& out, TimeTicks ticks)
    {
        fmt::format_to(std::back_inserter(out), "{} (", ticks);
        // A second has 10000 ticks, so 15000 ticks are shown as 1.5 seconds.
        out += json::debug_text(static_cast<double>(ticks) / 10000.0);
        out += "s)";
    }

}

std::string store_debug_text(AbsoluteLayoutSegment const& piece)
{
    std::string out = "AbsoluteLayoutSegment { model: ";
    out += piece.model ? "Some(" + store_debug_text(*piece.model) + ")" : std::string("None");
    out += ", kind: ";
    out += piece.kind ? "Some(" + store_debug_text(*piece.kind) + ")" : std::string("None");
    out += ", absolute_start_time: ";
    append_ticks(out, piece.absolute_start_time);
    out += ", absolute_end_time: ";
    append_ticks(out, piece.absolute_end_time);
    out += " }";
    return out;
}

}
