#pragma once

// Time ticks: every timeline and transcript comparison is done on whole counts
// of 1/10000 s, so that a boundary computed in one place meets the same
// boundary computed in another exactly. Seconds enter through `quantize`.
//
// Arithmetic on `Ticks` saturates at the ends of the signed 64-bit range
// instead of overflowing: a sum near the limits stays at the limit, it never
// wraps to the other sign.

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <limits>
#include <string>

namespace zevrat::interval_utils {

class Ticks {
public:
    static constexpr std::int64_t per_second = 10000;

    constexpr Ticks() = default;
    constexpr explicit Ticks(std::int64_t count)
        : m_count(count)
    {
    }

    static constexpr Ticks max() { return Ticks(std::numeric_limits<std::int64_t>::max()); }
    static constexpr Ticks min() { return Ticks(std::numeric_limits<std::int64_t>::min()); }

    // A fixed duration given as whole seconds and nanoseconds, rounded like `quantize`.
    static Ticks from_duration(std::uint64_t seconds, std::uint32_t nanoseconds);

    constexpr std::int64_t count() const { return m_count; }
    // The tick count in seconds, as the store keeps times.
    constexpr double seconds() const { return static_cast<double>(m_count) / static_cast<double>(per_second); }

    // "15000 (1.5s)": the count, then the seconds. Used where a log line shows both.
    std::string debug_string() const;
    // "1.5s": the seconds in their shortest exact decimal form, no exponent.
    std::string display_string() const;

    friend constexpr bool operator==(Ticks, Ticks) = default;
    friend constexpr auto operator<=>(Ticks, Ticks) = default;

    friend constexpr Ticks operator+(Ticks a, Ticks b)
    {
        std::int64_t sum;
        if (__builtin_add_overflow(a.m_count, b.m_count, &sum))
            return b.m_count > 0 ? max() : min();
        return Ticks(sum);
    }
    friend constexpr Ticks operator-(Ticks a, Ticks b)
    {
        std::int64_t difference;
        if (__builtin_sub_overflow(a.m_count, b.m_count, &difference))
            return b.m_count < 0 ? max() : min();
        return Ticks(difference);
    }
    constexpr Ticks operator-() const { return Ticks() - *this; }
    constexpr Ticks& operator+=(Ticks other) { return *this = *this + other; }
    constexpr Ticks& operator-=(Ticks other) { return *this = *this - other; }

private:
    std::int64_t m_count = 0;
};

// Seconds to ticks: × 10000, rounded to the nearest integer with halves away
// from zero. NaN gives 0; values beyond the 64-bit range (infinities too)
// saturate to its ends. Never an out-of-range conversion.
Ticks quantize(double seconds);

// The shortest decimal text that reads back to `ticks / 10000.0`, without an
// exponent or a trailing point: 15000 → "1.5", 20000 → "2", -5 → "-0.0005".
std::string seconds_text(Ticks);

}

// `{}` writes the display form ("1.5s"), `{:?}` the debug form ("15000 (1.5s)").
template<> struct fmt::formatter<zevrat::interval_utils::Ticks> {
    bool debug = false;

    constexpr auto parse(format_parse_context& context)
    {
        auto it = context.begin();
        if (it != context.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != context.end() && *it != '}')
            throw format_error("invalid format for Ticks");
        return it;
    }

    template<typename FormatContext> auto format(zevrat::interval_utils::Ticks ticks, FormatContext& context) const
    {
        auto text = debug ? ticks.debug_string() : ticks.display_string();
        return std::copy(text.begin(), text.end(), context.out());
    }
};
