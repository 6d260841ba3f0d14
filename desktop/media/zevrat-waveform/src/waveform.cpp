/*
 * Cuts a pulled stream of values into slices of equal count and reduces each to a pair of bytes. A
 * queue in `envelope` stands between the source's blocks and the slices, so their sizes need not
 * match. The extremes of a slice go through `low_byte` and `high_byte`, which share one clamp.
 */
#include <zevrat/waveform/waveform.hpp>

#include <cmath>
#include <deque>
#include <limits>

namespace zevrat::waveform {

namespace {

    // Clamps before the cast, because converting a float outside the byte's range is undefined.
    // The cast truncates: 127.5 becomes 127.
    std::uint8_t to_byte(float value)
    {
        if (std::isnan(value) || value <= 0.0f)
            return 0;
        if (value >= 255.0f)
            return 255;
        return static_cast<std::uint8_t>(value);
    }

}

std::uint8_t low_byte(float low)
{
    float const lifted = low + 1.0f;
    return to_byte(lifted * lifted * lifted * 127.5f);
}

// Mirrors the low curve: for 0.5, rest is 0.5 and (2 - 0.125) * 127.5 = 239.06 gives 239.
std::uint8_t high_byte(float high)
{
    float const rest = 1.0f - high;
    return to_byte((2.0f - rest * rest * rest) * 127.5f);
}

Result<std::vector<std::uint8_t>> envelope(NextValues next, std::uint64_t points_per_second)
{
    // A rate of 0 would divide by zero.
    if (points_per_second == 0)
        return Error("points_per_second must be at least 1");
    // Whole division: 300 points a second give 53 values each, not 53.3.
    std::uint64_t const per_point = points_per_second <= sample_rate ? sample_rate / points_per_second : 0;

    std::vector<std::uint8_t> bytes;
    std::deque<float> queue;
    bool ended = false;
    auto take = [&](float& value) {
        if (queue.empty() && !ended) {
            auto block = next();
            if (block.empty())
                ended = true;
            queue.insert(queue.end(), block.begin(), block.end());
        }
        if (queue.empty())
            return false;
        value = queue.front();
        queue.pop_front();
        return true;
    };

    constexpr float largest = std::numeric_limits<float>::max();
    for (;;) {
        float low = largest;
        float high = -largest;
        std::uint64_t taken = 0;
        float value = 0.0f;
        while (taken < per_point && take(value)) {
            ++taken;
            // NaN compares false and changes neither.
            if (value < low)
                low = value;
            if (value > high)
                high = value;
        }
        // Also ends the loop when `per_point` is 0, where the check on `taken` below would never
        // stop it.
        if (low == largest && high == -largest)
            break;
        bytes.push_back(low_byte(low));
        bytes.push_back(high_byte(high));
        if (taken < per_point)
            break;
    }
    return bytes;
}

}
