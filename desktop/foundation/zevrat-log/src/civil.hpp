#pragma once

// Calendar arithmetic on the proleptic Gregorian calendar, independent of the
// C library's time_t and tm ranges. Dates are representable from year -262143
// to year 262142; session ids and stored times outside that are reported as
// having no date.

#include <cstdint>
#include <optional>
#include <string>

namespace zevrat::log::civil {

struct DateTime {
    std::int64_t year;
    unsigned month; // 1..12
    unsigned day; // 1..31
    unsigned hour;
    unsigned minute;
    unsigned second;
};

constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
    auto const yoe = static_cast<unsigned>(y - era * 400);
    unsigned const doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

inline constexpr std::int64_t min_seconds = days_from_civil(-262143, 1, 1) * 86400;
inline constexpr std::int64_t max_seconds = days_from_civil(262142, 12, 31) * 86400 + 86399;

// The UTC date and time `unix_seconds` after 1970-01-01 00:00:00, if representable.
std::optional<DateTime> from_unix_seconds(std::int64_t unix_seconds);

// "YYYY-MM-DD HH:MM:SS UTC"; a year outside 0..9999 keeps its sign and at
// least four digits.
std::string format_utc(DateTime const&);

}
