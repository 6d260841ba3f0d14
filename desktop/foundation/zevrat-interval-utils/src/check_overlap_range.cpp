/*
 * Classifies how [rs, re) covers [s, e); the disjoint test comes first, so each later branch knows
 * s < re and rs < e.
 */
#include <zevrat/interval_utils/check_overlap_range.hpp>

namespace zevrat::interval_utils {

std::optional<RangeOverlap> check_overlap_range(Ticks s, Ticks e, Ticks rs, Ticks re)
{
    if (s >= re || rs >= e)
        return std::nullopt;
    if (s >= rs && e <= re)
        return Inside {};
    if (s < rs) {
        if (e > re)
            return Around { rs - s, e - re };
        return TailCovered { e - rs };
    }
    return HeadCovered { re - s };
}

}
