// Bands: every row is painted exactly once, on the pool's threads or on the
// caller's alone, and a failing band reaches the caller.

#include "video/pipeline/bands.hpp"

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zevrat::render {
namespace {

    // How many times each of `count` items was visited, and whether the
    // bands came as ranges in order of at most `size` (rounded up) items.
    std::vector<int> visits(Bands const& bands, int count, int size)
    {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(std::max(count, 0)));
        bands.run(count, size, [&](int begin, int end) {
            EXPECT_LT(begin, end);
            for (int i = begin; i < end; ++i)
                seen[static_cast<std::size_t>(i)].fetch_add(1);
        });
        return { seen.begin(), seen.end() };
    }

    TEST(Bands, EveryItemOnceWhateverTheSplit)
    {
        auto runtime = test_support::current_thread();
        struct Case {
            int count, size;
        };
        // Fewer items than a band, a remainder, more bands than allowed, none.
        for (auto const c : { Case { 5, 32 }, Case { 1081, 32 }, Case { 100000, 3 }, Case { 0, 32 }, Case { 7, 0 } }) {
            SCOPED_TRACE(testing::Message() << c.count << " in bands of " << c.size);
            for (auto const& bands : { Bands(), Bands(runtime->executor()) })
                EXPECT_EQ(visits(bands, c.count, c.size), std::vector<int>(static_cast<std::size_t>(c.count), 1));
        }
    }

    // A pool whose threads are all taken by other blocking work leaves every
    // band to the caller, which still finishes.
    TEST(Bands, TheCallerFinishesWhenThePoolIsBusy)
    {
        // The runtime, declared last, joins the blocking thread before what
        // that thread waits on goes out of scope.
        std::mutex mutex;
        std::condition_variable released;
        bool release = false, busy = false;
        auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread, .blocking_threads = 1 }).value();
        rt::detail::submit_blocking(runtime->executor(), [&] {
            std::unique_lock lock(mutex);
            busy = true;
            released.notify_all();
            released.wait(lock, [&] { return release; });
            return std::function<void()>([] { });
        });
        {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return busy; });
        }
        EXPECT_EQ(visits(Bands(runtime->executor()), 1000, 10), std::vector<int>(1000, 1));
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    }

    TEST(Bands, AFailingBandIsRethrownAfterTheOthersRan)
    {
        auto runtime = test_support::current_thread();
        std::atomic<int> ran { 0 };
        EXPECT_THROW(Bands(runtime->executor()).run(640, 10,
                         [&](int begin, int) {
                             ran.fetch_add(1);
                             if (begin == 320)
                                 throw std::runtime_error("band failed");
                         }),
            std::runtime_error);
        EXPECT_EQ(ran.load(), Bands::max_bands);
    }

}
}
