// Timing helpers the small benchmark executables share. Header-only; a bench
// includes it by its path relative to its own folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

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

}
