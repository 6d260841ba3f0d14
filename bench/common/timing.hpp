// Timing helpers the small benchmark executables share. Header-only; a bench
// includes it by its path relative to its own folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace zevrat::bench {

// The best of `runs` timings of `work`, in milliseconds.
inline double best_ms(int runs, std::function<void()> const& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The middle of `samples` (the upper one of an even count); `samples` is not
// empty.
inline double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The median of `runs` timings of `work`, in milliseconds, after `warmups`
// untimed rounds.
inline double median_ms(int warmups, int runs, std::function<void()> const& work)
{
    for (int i = 0; i < warmups; ++i)
        work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median(std::move(times));
}

}
