// Shorthands the interval tests build their cases with.

#pragma once

#include <zevrat/interval_utils/span.hpp>

#include <cstdint>
#include <vector>

namespace zevrat::interval_tests {

using interval_utils::Ticks;
using interval_utils::TickSpan;

using Spans = std::vector<TickSpan>;

inline TickSpan span(std::int64_t start, std::int64_t end)
{
    return { Ticks(start), Ticks(end) };
}

}
