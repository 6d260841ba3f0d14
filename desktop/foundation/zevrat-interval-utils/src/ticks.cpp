#include <zevrat/interval_utils/ticks.hpp>

#include <charconv>
#include <cmath>
#include <system_error>

namespace zevrat::interval_utils {

Ticks quantize(double seconds)
{
    double const scaled = std::round(seconds * static_cast<double>(Ticks::per_second));
    if (std::isnan(scaled))
        return Ticks();
    // 2^63 is exact as a double; every double below it and at or above -2^63
    // converts to int64 without leaving the range.
    constexpr double two_to_63 = 9223372036854775808.0;
    if (scaled >= two_to_63)
        return Ticks::max();
    if (scaled < -two_to_63)
        return Ticks::min();
    return Ticks(static_cast<std::int64_t>(scaled));
}

Ticks Ticks::from_duration(std::uint64_t seconds, std::uint32_t nanoseconds)
{
    return quantize(static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1000000000.0);
}

std::string seconds_text(Ticks ticks)
{
    // Fixed notation without a precision gives the shortest round-trip digits;
    // the largest tick count needs 16 integer digits and a few decimals.
    char buffer[64];
    auto [end, error] = std::to_chars(std::begin(buffer), std::end(buffer), ticks.seconds(), std::chars_format::fixed);
    if (error != std::errc())
        return std::to_string(ticks.count());
    return std::string(buffer, end);
}

std::string Ticks::debug_string() const
{
    return fmt::format("{} ({}s)", m_count, seconds_text(*this));
}

std::string Ticks::display_string() const
{
    return seconds_text(*this) + "s";
}

}
