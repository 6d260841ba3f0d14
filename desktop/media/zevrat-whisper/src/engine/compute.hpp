#pragma once

// The numerical building blocks of the encoder and decoder: a pool of worker
// threads, matrix products over f32 weights (OpenBLAS) and q5_1 weights (our
// kernels), layer norm, GELU and multi-head attention. Activations are
// row-major: one row per time step or token.

#include "model.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace zevrat::whisper::engine {

// Runs a range of work split over a fixed set of threads; the calling thread
// works too and returns when the whole range is done. One caller at a time.
// The range is cut into a few chunks per thread that the threads claim one at
// a time, so a thread that the system has not scheduled yet holds up no
// more than the chunk it took. The decoder hands out a hundred small
// products per token, so a worker that has just finished spins for a few
// microseconds before it sleeps, and the caller spins before it waits.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    int size() const { return static_cast<int>(m_workers.size()) + 1; }
    // `cost` estimates the whole range's work in multiply-adds: work too
    // small to pay for waking the workers runs on the calling thread.
    void run(std::int64_t n, double cost, std::function<void(std::int64_t begin, std::int64_t end)> const& work)
    {
        if (cost < 100000.0)
            work(0, n);
        else
            run(n, work);
    }
    // Chunks begin at multiples of `grain` (but the last may end short).
    void run(std::int64_t n, std::function<void(std::int64_t begin, std::int64_t end)> const& work,
        std::int64_t grain = 1);

private:
    struct Job {
        std::function<void(std::int64_t, std::int64_t)> const* work;
        std::int64_t n;
        std::int64_t grain;
    };

    void worker();
    // Claims and runs chunks of run `generation` until none is left.
    void drain(std::uint32_t generation);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    // The run's generation (high 32 bits), its chunk count (16 bits) and its
    // next unclaimed chunk (low 16 bits): a claim is one compare-and-swap,
    // and it fails once the run it was meant for is over.
    std::atomic<std::uint64_t> m_claim = 0;
    std::atomic<Job const*> m_job = nullptr;
    std::atomic<std::int64_t> m_finished = 0;
    std::atomic<bool> m_stop = false;
};

class Compute {
public:
    explicit Compute(int threads);

    ThreadPool& pool() { return m_pool; }

    // y[T x w.rows] = x[T x w.cols] * w^T (+ bias).
    void linear(float const* x, std::int64_t t, Weight const& w, Weight const* bias, float* y);

    struct Product {
        Weight const& w;
        Weight const* bias;
        float* y;
    };
    // Several products of the same activations, as `linear` each. A few rows
    // against q5_1 weights go out as one run of the pool over all their
    // weight rows: the decoder's query, key and value cost one hand-off.
    void linears(float const* x, std::int64_t t, std::initializer_list<Product>);
    // In place over rows of `width` values.
    void layer_norm(float* x, std::int64_t rows, std::int64_t width, LayerNormWeights const&);
    void gelu(float* x, std::int64_t n);
    // Multi-head attention of `tq` queries over `tk` keys and values (rows of
    // `width`); with `causal`, query i sees keys 0 ... i + tk - tq.
    void attention(float const* q, std::int64_t tq, float const* k, float const* v, std::int64_t tk, std::int64_t width,
        int heads, bool causal, float* out);

private:
    ThreadPool m_pool;
};

}
