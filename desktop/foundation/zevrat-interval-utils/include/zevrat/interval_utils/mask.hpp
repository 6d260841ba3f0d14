#pragma once

// Masks: lists of spans sorted by start in which every span ends before the
// next one starts (end < next start). `mask` makes them; the other functions
// here take them apart against ranges and items.
//
// None of these functions fails, changes its arguments or keeps anything.
// They allocate their result and at most one sorted copy of their input.

#include <zevrat/interval_utils/span.hpp>

#include <algorithm>
#include <functional>
#include <ranges>
#include <span>
#include <vector>

namespace zevrat::interval_utils {

// Sorts `spans` by start (stable) and merges every span that overlaps or
// touches the one being built; the merged end is the largest end seen.
std::vector<TickSpan> mask_spans(std::vector<TickSpan> spans);

// The mask covering every item of `items`, each projected to its span.
// The caller's list keeps its order.
template<std::ranges::input_range Items, typename Projection = SpanOf>
std::vector<TickSpan> mask(Items const& items, Projection projection = {})
{
    std::vector<TickSpan> spans;
    if constexpr (std::ranges::sized_range<Items>)
        spans.reserve(std::ranges::size(items));
    for (auto const& item : items)
        spans.push_back(std::invoke(projection, item));
    return mask_spans(std::move(spans));
}

// The stretches of [start, end) that `mask` leaves uncovered, in ascending
// order, none empty. An empty mask gives exactly [start, end), whatever the
// two values are; a mask span running past `end` leaves no final gap.
std::vector<TickSpan> mask_gaps_in_range(std::span<TickSpan const> mask, Ticks start, Ticks end);

namespace detail {

    // `subtract_mask` over spans already sorted by start.
    template<typename T>
    void append_uncovered_pieces(Spanned<T> const& item, std::span<TickSpan const> sorted, std::vector<Spanned<T>>& out)
    {
        Ticks cursor = item.start;
        Ticks const limit = item.end;
        for (auto const& span : sorted) {
            if (span.end <= cursor)
                continue;
            if (span.start >= limit)
                break;
            if (cursor < span.start)
                out.push_back(item.with_span(cursor, span.start));
            cursor = span.end;
        }
        if (cursor < limit)
            out.push_back(item.with_span(cursor, limit));
    }

    template<typename T> void stable_sort_by_start(std::vector<T>& items)
    {
        std::ranges::stable_sort(items, std::less {}, [](auto const& item) { return tick_span_of(item).start; });
    }

}

// The pieces of `item` that no span of `spans` covers, each a copy of the item
// on its piece, in ascending order. `spans` may come in any order and overlap.
// With no spans at all the result is one copy of the item on its own span,
// even when that span is empty.
template<typename T> std::vector<Spanned<T>> subtract_mask(Spanned<T> const& item, std::span<TickSpan const> spans)
{
    std::vector<Spanned<T>> pieces;
    if (spans.empty()) {
        pieces.push_back(item);
        return pieces;
    }
    std::vector<TickSpan> sorted(spans.begin(), spans.end());
    detail::stable_sort_by_start(sorted);
    detail::append_uncovered_pieces(item, sorted, pieces);
    return pieces;
}

// Lays `overlay` over `base`: the overlay items whole, and the pieces of base
// items they leave uncovered, sorted by start (stable, so at equal starts
// overlay items come before base pieces). When either list is empty the other
// comes back as given, not re-sorted.
template<typename T>
std::vector<Spanned<T>> overlap_segments(std::span<Spanned<T> const> base, std::span<Spanned<T> const> overlay)
{
    if (base.empty())
        return { overlay.begin(), overlay.end() };
    if (overlay.empty())
        return { base.begin(), base.end() };
    auto const overlay_mask = mask(overlay);
    std::vector<Spanned<T>> result(overlay.begin(), overlay.end());
    for (auto const& item : base)
        detail::append_uncovered_pieces(item, overlay_mask, result);
    detail::stable_sort_by_start(result);
    return result;
}

template<typename T>
std::vector<Spanned<T>> overlap_segments(std::vector<Spanned<T>> const& base, std::vector<Spanned<T>> const& overlay)
{
    return overlap_segments(std::span<Spanned<T> const>(base), std::span<Spanned<T> const>(overlay));
}

}
