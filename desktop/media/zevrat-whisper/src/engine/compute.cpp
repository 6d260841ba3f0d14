/*
 * Splits numerical work over a thread pool and implements the matrix products, layer norm, GELU
 * and attention on top of it. A run publishes its job and then a packed claim word; the caller and
 * the workers take chunks from that word by compare-and-swap until none is left, and the caller
 * waits for the finished count. The work functions take no locks, because each chunk writes its
 * own part of the output. Matrix products choose between BLAS on f32 rows, BLAS on widened panels
 * and direct q5_1 dot products, by weight type and row count.
 */
#include "compute.hpp"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zevrat::whisper::engine {

ThreadPool::ThreadPool(int threads)
{
    // Counting starts at 1 because the calling thread is a share of its own: 4 threads make 3
    // workers, and 1 or less makes none. The threads start in the constructor body, when the
    // atomics they read are already initialised.
    for (int i = 1; i < std::max(1, threads); ++i)
        m_workers.emplace_back([this] { worker(); });
}

namespace {

    // About 50 microseconds of polling before a thread sleeps.
    constexpr int spin_limit = 1000;

    inline void relax()
    {
        _mm_pause();
    }

    inline std::uint32_t generation_of(std::uint64_t claim)
    {
        return static_cast<std::uint32_t>(claim >> 32);
    }

}

ThreadPool::~ThreadPool()
{
    {
        // Setting the flag under the mutex keeps a worker that has just tested its wait condition
        // from missing the notification; it would sleep on and join would never return.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_start.notify_all();
    for (auto& thread : m_workers)
        thread.join();
}

void ThreadPool::run(std::int64_t n, std::function<void(std::int64_t, std::int64_t)> const& work, std::int64_t grain)
{
    if (n <= 0)
        return;
    grain = std::max<std::int64_t>(grain, 1);
    // Rounded up, so a partial last unit counts: n = 1000 with a grain of 32 gives 32 units, the
    // last one holding 8 items.
    std::int64_t const units = (n + grain - 1) / grain;
    int const shares = size();
    if (shares == 1 || units == 1) {
        work(0, n);
        return;
    }
    // At least one unit per chunk and at most four chunks per thread: 32 units on 4 threads give
    // 16 chunks.
    std::int64_t const chunks = std::min<std::int64_t>(units, 4 * shares);
    Job const job { &work, n, grain };
    // A new generation is what tells workers that a run has begun; the unsigned addition simply
    // wraps after 2^32 runs.
    std::uint32_t const generation = generation_of(m_claim.load()) + 1;
    // The job and the reset count must be stored before the claim word. Once that word changes, a
    // spinning worker may claim a chunk at once, and would otherwise read the old job or have its
    // count wiped.
    m_job.store(&job);
    m_finished.store(0);
    {
        // Workers test the generation under this mutex before they sleep, so storing the claim
        // under it rules out a wake-up lost between the test and the wait.
        std::lock_guard lock(m_mutex);
        m_claim.store(static_cast<std::uint64_t>(generation) << 32 | static_cast<std::uint64_t>(chunks) << 16);
    }
    m_start.notify_all();
    drain(generation);
    // All chunks may be claimed while some still run. The job lives on this stack frame and points
    // at the caller's function, so returning before the last chunk finishes would leave workers
    // with dangling pointers.
    for (int spin = 0; m_finished.load() != chunks; ++spin) {
        if (spin < spin_limit) {
            relax();
            continue;
        }
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_finished.load() == chunks; });
        break;
    }
}

void ThreadPool::drain(std::uint32_t generation)
{
    for (;;) {
        std::uint64_t claim = m_claim.load();
        std::uint64_t const chunks = (claim >> 16) & 0xFFFF;
        std::uint64_t const next = claim & 0xFFFF;
        // A worker arriving late finds either another generation or no chunk left, and leaves
        // without touching the job.
        if (generation_of(claim) != generation || next >= chunks)
            return;
        // Adding 1 moves only the low 16 bits, as `next` is below the chunk count. A failure means
        // that another thread got in first, or is spurious, so the word is read afresh.
        if (!m_claim.compare_exchange_weak(claim, claim + 1))
            continue;
        // The claim succeeded, so the run is not over and its job is current.
        Job const& job = *m_job.load();
        auto const total = static_cast<std::int64_t>(chunks);
        auto const index = static_cast<std::int64_t>(next);
        // Chunks get whole units in near-equal numbers: 10 units in 8 chunks give chunk 0 unit 0
        // and chunk 3 units 3 and 4, since 10 * 3 / 8 = 3 and 10 * 4 / 8 = 5. Each end is computed
        // like the next start, so there is no gap or overlap, and the min trims the last unit to
        // n.
        std::int64_t const units = (job.n + job.grain - 1) / job.grain;
        (*job.work)(std::min(job.n, units * index / total * job.grain),
            std::min(job.n, units * (index + 1) / total * job.grain));
        // `total` is a local copy because the job may be gone as soon as the last chunk is
        // counted. The mutex is taken before notifying so that the caller cannot fall asleep
        // between its test and this signal.
        if (m_finished.fetch_add(1) + 1 == total) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void ThreadPool::worker()
{
    // Matches the initial claim word of 0; the first run has generation 1 and is therefore seen as
    // new.
    std::uint32_t seen = 0;
    for (;;) {
        for (int spin = 0; spin < spin_limit && generation_of(m_claim.load()) == seen && !m_stop; ++spin)
            relax();
        if (generation_of(m_claim.load()) == seen) {
            std::unique_lock lock(m_mutex);
            m_start.wait(lock, [&] { return m_stop || generation_of(m_claim.load()) != seen; });
        }
        if (m_stop)
            return;
        // Read again rather than carried over from the wait, so a worker that slept through whole
        // runs joins the current one.
        seen = generation_of(m_claim.load());
        drain(seen);
    }
}

// OpenBLAS runs single-threaded: our pool splits every product into shares,
// so the two never compete for the processors.
Compute::Compute(int threads)
    : m_pool(threads)
{
    openblas_set_num_threads(1);
}

namespace {

    // y[t x rows] (row stride ldy) = x[t x in] * w[rows x in]^T. One row of
    // activations goes through the matrix-vector product, which reads the
    // weights in place instead of packing them first.
    void gemm(float const* x, std::int64_t t, float const* w, std::int64_t rows, std::int64_t in, float* y, std::int64_t ldy)
    {
        if (t == 1) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(in), 1.0f, w,
                static_cast<int>(in), x, 1, 0.0f, y, 1);
            return;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(t), static_cast<int>(rows),
            static_cast<int>(in), 1.0f, x, static_cast<int>(in), w, static_cast<int>(in), 0.0f, y, static_cast<int>(ldy));
    }

}

void Compute::linear(float const* x, std::int64_t t, Weight const& w, Weight const* bias, float* y)
{
    std::int64_t const in = w.cols;
    std::int64_t const out = w.rows;
    // Many rows of activations go through BLAS products over panels of
    // weight rows wide enough to run near its full rate.
    constexpr std::int64_t panel_rows = 32;
    // One row of activations gives one output per weight row, so the shares write adjacent pieces
    // of y. The cost estimate keeps small products on the calling thread: 256 x 256 is 65536
    // multiply-adds, below the pool's limit of 100000.
    if (!w.quantized() && t == 1) {
        m_pool.run(out, static_cast<double>(in * out), [&](std::int64_t begin, std::int64_t end) {
            gemm(x, t, w.row_f32(begin), end - begin, in, y + begin, out);
        });
    } else if (!w.quantized()) {
        m_pool.run(
            out, [&](std::int64_t begin, std::int64_t end) { gemm(x, t, w.row_f32(begin), end - begin, in, y + begin, out); },
            panel_rows);
    } else if (t >= 8) {
        // Each chunk widens a panel of its weight rows at a time, so the
        // matrix as a whole never exists in f32.
        m_pool.run(out, [&](std::int64_t begin, std::int64_t end) {
            // Each thread keeps its buffer between calls, so after the first use at a given width
            // no memory is allocated here.
            thread_local std::vector<float> panel;
            panel.resize(static_cast<std::size_t>(panel_rows * in));
            for (std::int64_t row0 = begin; row0 < end; row0 += panel_rows) {
                // Chunks start at multiples of 32 rows, so only the last panel of the matrix can
                // be shorter.
                std::int64_t const rows = std::min(panel_rows, end - row0);
                for (std::int64_t r = 0; r < rows; ++r)
                    w.row(row0 + r, panel.data() + r * in);
                gemm(x, t, panel.data(), rows, in, y + row0, out);
            }
        }, panel_rows);
    } else {
        // `linears` adds the bias itself, so this must return before the loop below adds it again.
        // The two functions do not call each other endlessly: a lone q5_1 product with fewer than
        // 8 rows passes the test in `linears` and is computed there.
        linears(x, t, { Product { w, bias, y } });
        return;
    }
    if (bias) {
        float const* b = bias->f32.data();
        for (std::int64_t r = 0; r < t; ++r)
            for (std::int64_t o = 0; o < out; ++o)
                y[r * out + o] += b[o];
    }
}

void Compute::linears(float const* x, std::int64_t t, std::initializer_list<Product> products)
{
    auto const few_rows_q5_1 = [&](Product const& p) { return p.w.quantized() && t < 8; };
    // The shared path quantizes x once for all products, so they must all be q5_1 and read the
    // same input width. It needs at least one product, as the width comes from the first; the
    // outputs must not overlap.
    if (!std::all_of(products.begin(), products.end(), few_rows_q5_1)
        || !std::all_of(products.begin(), products.end(),
            [&](Product const& p) { return p.w.cols == products.begin()->w.cols; })) {
        for (auto const& p : products)
            linear(x, t, p.w, p.bias, p.y);
        return;
    }
    std::int64_t const in = products.begin()->w.cols;
    std::int64_t rows = 0;
    for (auto const& p : products)
        rows += p.w.rows;
    DotQ5_1 const dot = dot_q5_1();
    // Rows of x are quantized back to back, so `in` has to be a multiple of the block size for
    // each row to start on a block: 384 values make 12 blocks of 32.
    std::int64_t const blocks = in / qk5_1;
    std::vector<BlockQ8> activations(static_cast<std::size_t>(t * blocks));
    quantize_q8(x, activations.data(), t * in);
    m_pool.run(rows, static_cast<double>(t * in * rows), [&](std::int64_t begin, std::int64_t end) {
        std::int64_t first = 0; // the first row of `p` among all
        for (auto const& p : products) {
            std::int64_t const out = p.w.rows;
            // Cuts the chunk's range down to this product's rows. With three products of 384 rows,
            // a chunk 300 to 500 covers rows 300 to 383 of the first and 0 to 115 of the second;
            // for the third the end falls below the start and the loop does not run.
            for (std::int64_t o = std::max(begin, first) - first; o < std::min(end, first + out) - first; ++o)
                for (std::int64_t r = 0; r < t; ++r)
                    p.y[r * out + o] = dot(p.w.row_q5_1(o), activations.data() + r * blocks, in)
                        + (p.bias ? p.bias->f32[static_cast<std::size_t>(o)] : 0.0f);
            first += out;
        }
    });
}

void Compute::layer_norm(float* x, std::int64_t rows, std::int64_t width, LayerNormWeights const& norm)
{
    float const* weight = norm.weight.f32.data();
    float const* bias = norm.bias.f32.data();
    m_pool.run(rows, static_cast<double>(rows * width) * 4, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
            float* row = x + r * width;
            // Sums are kept in double so that rounding errors do not build up over a wide row.
            double mean = 0.0;
            for (std::int64_t i = 0; i < width; ++i)
                mean += row[i];
            mean /= static_cast<double>(width);
            double variance = 0.0;
            for (std::int64_t i = 0; i < width; ++i)
                variance += (row[i] - mean) * (row[i] - mean);
            variance /= static_cast<double>(width);
            // The small constant keeps the division finite for a row of equal values, whose
            // variance is 0.
            float const scale = static_cast<float>(1.0 / std::sqrt(variance + 1e-5));
            for (std::int64_t i = 0; i < width; ++i)
                row[i] = (row[i] - static_cast<float>(mean)) * scale * weight[i] + bias[i];
        }
    });
}

void Compute::gelu(float* x, std::int64_t n)
{
    m_pool.run(n, static_cast<double>(n) * 20, [&](std::int64_t begin, std::int64_t end) {
        // The exact GELU through erf, not the tanh approximation; the constant is 1 / sqrt(2).
        for (std::int64_t i = begin; i < end; ++i)
            x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
    });
}

void Compute::attention(float const* q, std::int64_t tq, float const* k, float const* v, std::int64_t tk,
    std::int64_t width, int heads, bool causal, float* out)
{
    std::int64_t const d = width / heads;
    float const scale = 1.0f / std::sqrt(static_cast<float>(d));
    // Work in units of one head over a block of queries.
    constexpr std::int64_t block = 128;
    // 1500 queries make 12 blocks, so 6 heads make 72 units. Unit 23 is then head 1, block 11:
    // queries 1408 to 1499, 92 rows.
    std::int64_t const blocks = (tq + block - 1) / block;
    m_pool.run(heads * blocks, static_cast<double>(tq * tk * width) * 2, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> scores_buffer;
        for (std::int64_t unit = begin; unit < end; ++unit) {
            std::int64_t const h = unit / blocks;
            std::int64_t const first = (unit % blocks) * block;
            std::int64_t const rows = std::min(block, tq - first);
            scores_buffer.resize(static_cast<std::size_t>(rows * tk));
            float* scores = scores_buffer.data();
            // Heads lie side by side within a row, so h * d picks a head's columns and `width`
            // stays the stride. One query takes the matrix-vector product, as in gemm.
            if (rows == 1)
                cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(tk), static_cast<int>(d), scale, k + h * d,
                    static_cast<int>(width), q + first * width + h * d, 1, 0.0f, scores, 1);
            else
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(tk),
                    static_cast<int>(d), scale, q + first * width + h * d, static_cast<int>(width), k + h * d,
                    static_cast<int>(width), 0.0f, scores, static_cast<int>(tk));
            for (std::int64_t r = 0; r < rows; ++r) {
                std::int64_t const i = first + r;
                float* row = scores + r * tk;
                // With 3 queries over 10 keys, 7 of them from earlier, query 0 sees 8 keys and
                // query 2 sees all 10. The causal case relies on tk being at least tq.
                std::int64_t const visible = causal ? std::min(tk, i + tk - tq + 1) : tk;
                float peak = -std::numeric_limits<float>::infinity();
                for (std::int64_t j = 0; j < visible; ++j)
                    peak = std::max(peak, row[j]);
                float sum = 0.0f;
                for (std::int64_t j = 0; j < visible; ++j) {
                    // Subtracting the peak makes the largest exponent 0, so exp cannot overflow
                    // and the sum is at least 1 for finite scores.
                    row[j] = std::exp(row[j] - peak);
                    sum += row[j];
                }
                float const inverse = 1.0f / sum;
                for (std::int64_t j = 0; j < visible; ++j)
                    row[j] *= inverse;
                // The product with v below runs over all tk keys, so hidden ones need a weight of
                // exactly 0.
                for (std::int64_t j = visible; j < tk; ++j)
                    row[j] = 0.0f;
            }
            // Writes only this unit's query rows in this head's columns of out, which no other
            // unit touches.
            if (rows == 1)
                cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(tk), static_cast<int>(d), 1.0f, v + h * d,
                    static_cast<int>(width), scores, 1, 0.0f, out + first * width + h * d, 1);
            else
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), static_cast<int>(d),
                    static_cast<int>(tk), 1.0f, scores, static_cast<int>(tk), v + h * d, static_cast<int>(width), 0.0f,
                    out + first * width + h * d, static_cast<int>(width));
        }
    });
}

}
