#pragma once

// Painting in bands. A step that computes every row (or column) of a picture
// from inputs it does not write is cut into bands, and the bands are painted
// at once on the calling thread and on threads of the runtime's pool for
// blocking work. The cut depends only on the number of rows and the band size
// asked for, never on how many threads take part, and every band runs the
// same code: the pixels are the same whether the bands run on one thread or
// on many.

#include <zevrat/rt/runtime.hpp>

#include <functional>
#include <optional>

namespace zevrat::render {

class Bands {
public:
    // Every band on the calling thread, one after the other.
    Bands() = default;
    // The calling thread and up to `helpers` threads of the blocking pool of
    // the runtime that runs `executor`.
    explicit Bands(rt::Executor executor, unsigned helpers = 4)
        : m_executor(std::move(executor))
        , m_helpers(helpers)
    {
    }

    // Calls `job(begin, end)` once for each band of [0, count): consecutive
    // ranges of about `size` items (at most `max_bands` of them), and returns
    // once every band has run. The calling thread takes bands too, so the
    // call ends even when the pool is busy with other work or stopped. Jobs
    // of one call run at the same time and must write disjoint memory. An
    // exception of a job is rethrown here once the other bands have run.
    void run(int count, int size, std::function<void(int begin, int end)> const& job) const;

    bool parallel() const { return m_executor.has_value() && m_helpers > 0; }

    static constexpr int max_bands = 32;

private:
    std::optional<rt::Executor> m_executor;
    unsigned m_helpers = 0;
};

}
