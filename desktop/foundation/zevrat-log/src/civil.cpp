/*
 * Turns Unix seconds into UTC calendar fields by integer arithmetic alone and formats them as
 * text; a time out of range yields no date.
 */
#include "civil.hpp"

#include <fmt/format.h>

namespace zevrat::log::civil {

std::optional<DateTime> from_unix_seconds(std::int64_t s)
{
    if (s < min_seconds || s > max_seconds)
        return std::nullopt;
    // Rounds down, not toward zero, so that secs stays within 0..86399: -1 gives day -1 and
    // 23:59:59.
    std::int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    auto secs = static_cast<unsigned>(s - days * 86400);
    std::int64_t z = days + 719468;
    std::int64_t const era = (z >= 0 ? z : z - 146096) / 146097;
    auto const doe = static_cast<unsigned>(z - era * 146097);
    unsigned const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned const mp = (5 * doy + 2) / 153;
    unsigned const d = doy - (153 * mp + 2) / 5 + 1;
    unsigned const m = mp < 10 ? mp + 3 : mp - 9;
    // Years are counted from March here, so January and February belong to the next one: day 0
    // gives era 4, yoe 369, mp 10, hence 1970-01-01.
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return DateTime { y, m, d, secs / 3600, secs / 60 % 60, secs % 60 };
}

std::string format_utc(DateTime const& t)
{
    std::string year = t.year >= 0 && t.year <= 9999 ? fmt::format("{:04}", t.year) : fmt::format("{:+05}", t.year);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, t.month, t.day, t.hour, t.minute, t.second);
}

}
