#pragma once

// The dense products behind Conv, ConvTranspose, MatMul and GRU, and the
// sigmoid and tanh of whole rows, vectorized with GCC's vector types and
// compiled for plain x86-64 (or whatever the target is), for AVX2 with FMA
// and for AVX-512, picked at the first call by what the processor supports
// (rows too short for the widest vectors take the next ones).
// The sums run in blocks, so they round a little differently from a plain
// loop in order; the exponential behind both activations is within a few
// units in the last place of the exact one.

#include <cstdint>
#include <memory>

namespace zevrat::onnx::detail {

// C[i, j] = start + sum over l of A(i, l) * B[l * ldb + j] for i < m, j < n,
// where A(i, l) = a[i * a_row + l * a_col] (so A may be read transposed), or
// a_rows[l][i * a_row] when `a_rows` is set, and start is C[i, j] itself when
// `accumulate`, else bias[i] (0 without bias).
struct MatrixProduct {
    std::int64_t m { 0 };
    std::int64_t n { 0 };
    std::int64_t k { 0 };
    float const* a { nullptr };
    std::int64_t a_row { 0 };
    std::int64_t a_col { 1 };
    float const* b { nullptr };
    std::int64_t ldb { 0 };
    float* c { nullptr };
    std::int64_t ldc { 0 };
    float const* bias { nullptr };
    bool accumulate { false };
    float const* const* a_rows { nullptr };
};

void multiply(MatrixProduct const& product);

// y[i] = bias[i] (0 without bias) + the dot product of row i of `w` (rows of
// `k` values, one after another) with x, for i < rows.
void multiply_rows(float const* w, std::int64_t rows, std::int64_t k, float const* x, float const* bias, float* y);

// A constant matrix of `k` rows by `n` columns laid out for products with a
// row or a few on the left (a frame of a stream), which read each weight
// once: panels of `packed_panel_columns` columns, each panel's rows one after
// another, so that the product walks the whole matrix in memory order (the
// processor's prefetcher, and ours, stay ahead of it). The last panel is as
// wide as the columns left, rounded up to 16 with zero columns; a matrix of
// fewer than 16 columns is not worth packing (`packable`).
inline constexpr std::int64_t packed_panel_columns = 64;

class PackedColumns {
public:
    PackedColumns() = default;
    // The `k` by `n` matrix whose element (l, j) is b[l * ldb + j].
    PackedColumns(float const* b, std::int64_t k, std::int64_t n, std::int64_t ldb);

    static bool packable(std::int64_t n) { return n >= 16; }
    bool empty() const { return !m_values; }
    std::int64_t k() const { return m_k; }
    std::int64_t n() const { return m_n; }
    // Panel p's rows, `panel_width(p)` floats each.
    float const* panel(std::int64_t p) const { return m_values.get() + p * packed_panel_columns * m_k; }
    std::int64_t panel_width(std::int64_t p) const;
    std::int64_t panels() const { return (m_n + packed_panel_columns - 1) / packed_panel_columns; }

private:
    struct Free {
        void operator()(float* p) const;
    };
    std::int64_t m_k { 0 };
    std::int64_t m_n { 0 };
    // Aligned to a cache line, so that no vector load straddles two.
    std::unique_ptr<float[], Free> m_values;
};

// C[i, j] = start + sum over l of a[i * a_row + l] * B[l, j] for i < m and
// j < B's columns, B packed; start is C[i, j] itself when `accumulate`, else
// bias[j] (0 without bias). The sums add in order of l, two interleaved.
void multiply_packed(float const* a, std::int64_t m, std::int64_t a_row, PackedColumns const& b, float const* bias,
    bool accumulate, float* c, std::int64_t ldc);

// out[i] = 1 / (1 + e^-x[i]) and out[i] = tanh(x[i]) for i < n; `out` may be
// `x`. NaN stays NaN.
void sigmoid_values(float const* x, float* out, std::int64_t n);
void tanh_values(float const* x, float* out, std::int64_t n);

}
