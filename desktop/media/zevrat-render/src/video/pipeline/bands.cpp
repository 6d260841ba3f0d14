/*
 * Cuts a range into bands that the caller and pool threads take from a shared counter until none
 * is left. The caller works too, then waits until every band is counted as done.
 */
#include "video/pipeline/bands.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace zevrat::render {

namespace {

    // The bands of one call, taken one at a time by whichever thread asks
    // next. `job` points into the caller's frame: it is called only for a
    // band taken before all were done, and the caller waits for those.
    struct Work {
        int count = 0;
        int bands = 0;
        std::function<void(int, int)> const* job = nullptr;
        std::atomic<int> next { 0 };
        std::mutex mutex;
        std::condition_variable all_done;
        int done = 0;
        std::exception_ptr failure;

        // 100 rows in 4 bands give edges 0, 25, 50, 75 and 100. The product is taken in 64 bits so
        // that a large count cannot overflow.
        int edge(int band) const { return static_cast<int>(static_cast<long long>(count) * band / bands); }

        void take()
        {
            for (;;) {
                // Relaxed order is enough to give each band to one thread; the mutex below makes
                // its results visible to the caller.
                int const band = next.fetch_add(1, std::memory_order_relaxed);
                if (band >= bands)
                    return;
                std::exception_ptr failed;
                try {
                    (*job)(edge(band), edge(band + 1));
                } catch (...) {
                    failed = std::current_exception();
                }
                std::lock_guard lock(mutex);
                if (failed && !failure)
                    failure = failed;
                // Failed bands count too, or the caller would wait forever.
                if (++done == bands)
                    all_done.notify_all();
            }
        }
    };

}

void Bands::run(int count, int size, std::function<void(int, int)> const& job) const
{
    if (count <= 0)
        return;
    // Shared because a helper may start after `run` has returned; it then finds no band left and
    // does not touch `job`.
    auto work = std::make_shared<Work>();
    work->count = count;
    work->bands = std::clamp((count + std::max(size, 1) - 1) / std::max(size, 1), 1, max_bands);
    work->job = &job;
    if (parallel() && work->bands > 1) {
        int const helpers = std::min(static_cast<int>(m_helpers), work->bands - 1);
        for (int i = 0; i < helpers; ++i)
            rt::post_blocking(*m_executor, [work] { work->take(); });
    }
    work->take();
    std::unique_lock lock(work->mutex);
    work->all_done.wait(lock, [&] { return work->done == work->bands; });
    if (work->failure)
        std::rethrow_exception(work->failure);
}

}
