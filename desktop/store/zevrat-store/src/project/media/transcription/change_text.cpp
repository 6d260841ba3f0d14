/*
 * Time arithmetic for transcript changes: converts seconds to ticks, and spreads the time span of
 * removed tokens over the words that replace them.
 */
#include <zevrat/store/project/media/transcription/change_text.hpp>

#include <cmath>
#include <limits>

namespace zevrat::store::project::media::transcription::detail {

std::int64_t seconds_to_ticks(double seconds)
{
    // Rounds to the nearest of 10000 ticks a second: 1.23456 gives 12346.
    double ticks = std::round(seconds * 10000.0);
    if (std::isnan(ticks))
        return 0;
    if (ticks >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (ticks < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ticks);
}

std::vector<TokenTimes> new_token_times(std::vector<TokenTimes> const& removed, std::size_t word_count)
{
    if (removed.empty())
        return std::vector<TokenTimes>(word_count);
    if (word_count == removed.size())
        return removed;
    double const first_start = removed.front().start;
    // Different counts share the old span evenly: 1 to 4 seconds over two words gives 1 to 2.5 and
    // 2.5 to 4. With no words the quotient goes unused.
    double const share = (removed.back().end - first_start) / static_cast<double>(word_count);
    std::vector<TokenTimes> times;
    times.reserve(word_count);
    for (std::size_t i = 0; i < word_count; ++i) {
        double start = static_cast<double>(i) * share + first_start;
        times.push_back({ start, share + start });
    }
    return times;
}

}
