#pragma once

#include <zevrat/interval_utils/span.hpp>

#include <span>
#include <vector>

namespace zevrat::interval_utils {

// Widens every segment by `amount` on both sides (starts are clamped at 0,
// ends are not limited) and merges the ones that then overlap or touch. The
// result is a mask: sorted by start, each segment ending before the next one
// starts. The input may come in any order.
std::vector<TickSpan> grow_segments(std::span<TickSpan const> segments, Ticks amount);

}
