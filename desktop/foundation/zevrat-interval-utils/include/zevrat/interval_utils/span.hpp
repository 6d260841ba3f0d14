#pragma once

// Half-open stretches of ticks, and items that carry one.

#include <zevrat/interval_utils/ticks.hpp>

#include <concepts>
#include <type_traits>

namespace zevrat::interval_utils {

// [start, end): a tick t lies in it when start ≤ t < end. A span whose end is
// not after its start is empty. Spans that only touch do not overlap.
struct TickSpan {
    Ticks start;
    Ticks end;

    constexpr bool empty() const { return end <= start; }
    constexpr Ticks length() const { return end - start; }
    constexpr bool contains(Ticks t) const { return start <= t && t < end; }
    constexpr bool overlaps(TickSpan other) const { return start < other.end && other.start < end; }

    friend constexpr bool operator==(TickSpan, TickSpan) = default;
};

// A value placed on the timeline. Copying a `Spanned` copies its value.
template<typename T> struct Spanned {
    T value;
    Ticks start;
    Ticks end;

    constexpr TickSpan span() const { return { start, end }; }
    // A copy of the value placed on [new_start, new_end).
    Spanned with_span(Ticks new_start, Ticks new_end) const { return { value, new_start, new_end }; }

    friend bool operator==(Spanned const&, Spanned const&) = default;
};

constexpr TickSpan tick_span_of(TickSpan span)
{
    return span;
}
template<typename T> constexpr TickSpan tick_span_of(Spanned<T> const& item)
{
    return item.span();
}

// An item type that yields a start and an end: anything for which
// `tick_span_of(item)` is found, through argument-dependent lookup for types
// of other libraries.
template<typename Item>
concept HasTickSpan = requires(Item const& item)
{
    {
        tick_span_of(item)
        } -> std::convertible_to<TickSpan>;
};

// The default projection of the mask functions: the item's span, through a
// pointer as well, so callers can pass lists of references.
struct SpanOf {
    template<typename Item> constexpr TickSpan operator()(Item const& item) const
    {
        if constexpr (HasTickSpan<Item>)
            return tick_span_of(item);
        else
            return tick_span_of(*item);
    }
};

}

template<> struct fmt::formatter<zevrat::interval_utils::TickSpan> : fmt::formatter<std::string_view> {
    template<typename FormatContext> auto format(zevrat::interval_utils::TickSpan span, FormatContext& context) const
    {
        return fmt::format_to(context.out(), "[{}, {})", span.start.count(), span.end.count());
    }
};
