// The worker pool: every run covers its range exactly once, in chunks that
// begin at multiples of the grain, however quickly runs follow each other.

#include "engine/compute.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace zevrat::whisper::engine {
namespace {

    TEST(ThreadPool, RunsCoverTheirRangeOnceInChunksOfTheGrain)
    {
        struct Case {
            std::int64_t n;
            std::int64_t grain;
        };
        for (int threads : { 1, 4 }) {
            ThreadPool pool(threads);
            // Back-to-back runs: a worker that wakes late for one run must
            // not take chunks of the next.
            for (int round = 0; round < 200; ++round)
                for (Case const c : { Case { 1, 1 }, Case { 7, 1 }, Case { 100, 1 }, Case { 768, 32 }, Case { 70, 32 },
                         Case { 20, 32 }, Case { 100000, 1 } }) {
                    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.n));
                    std::atomic<bool> misaligned = false;
                    pool.run(
                        c.n,
                        [&](std::int64_t begin, std::int64_t end) {
                            if (begin % c.grain != 0 || begin >= end)
                                misaligned = true;
                            for (std::int64_t i = begin; i < end; ++i)
                                seen[static_cast<std::size_t>(i)].fetch_add(1);
                        },
                        c.grain);
                    ASSERT_FALSE(misaligned) << c.n << " by " << c.grain;
                    for (std::int64_t i = 0; i < c.n; ++i)
                        ASSERT_EQ(seen[static_cast<std::size_t>(i)].load(), 1) << i << " of " << c.n;
                }
        }
    }

}
}
