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
#include <mutex>
#include <thread>
#include <vector>

namespace zevrat::whisper::engine {

// Runs a range of work split over a fixed set of threads; the calling thread
// takes the first share and returns when every share is done. One caller at
// a time. The decoder hands out a hundred small products per token, so a
// worker that has just finished spins for a few microseconds before it
// sleeps, and the caller spins before it waits.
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
    void run(std::int64_t n, std::function<void(std::int64_t begin, std::int64_t end)> const& work);

private:
    void worker(int index);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    std::function<void(std::int64_t, std::int64_t)> const* m_work = nullptr;
    std::int64_t m_n = 0;
    std::atomic<std::uint64_t> m_generation = 0;
    std::atomic<int> m_pending = 0;
    std::atomic<bool> m_stop = false;
};

class Compute {
public:
    explicit Compute(int threads);

    ThreadPool& pool() { return m_pool; }

    // y[T x w.rows] = x[T x w.cols] * w^T (+ bias).
    void linear(float const* x, std::int64_t t, Weight const& w, Weight const* bias, float* y);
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
