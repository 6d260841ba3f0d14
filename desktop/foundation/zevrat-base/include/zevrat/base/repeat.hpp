#pragma once

// A failure that comes back at every try (an endpoint that stays down, a
// service that ends at each start) is logged with back-off: at the 1st, 2nd,
// 4th, 8th... failure in a row, then at every 1024th, each record after the
// first saying how many there were. A success starts the count afresh.
//
//   RepeatedFailure failures;
//   if (sent) failures.reset();
//   else if (auto note = failures.count()) ZV_WARN(target, "Failed to send: {}{}", error, *note);

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace zevrat {

class RepeatedFailure {
public:
    // The most failures between two records once the back-off has grown.
    static constexpr std::uint64_t widest_gap = 1024;

    // Counts one failure. When it is to be logged: the text to append to its
    // record, empty for the first failure and " (<n> failures in a row)"
    // after; none when it is left out.
    std::optional<std::string> count()
    {
        ++m_failures;
        bool const logged = m_failures <= widest_gap ? std::has_single_bit(m_failures) : m_failures % widest_gap == 0;
        if (!logged)
            return std::nullopt;
        if (m_failures == 1)
            return std::string();
        return fmt::format(" ({} failures in a row)", m_failures);
    }

    // The failures since the last success; zero again after `reset`.
    std::uint64_t failures() const { return m_failures; }
    void reset() { m_failures = 0; }

private:
    std::uint64_t m_failures = 0;
};

}
