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

namespace zevrat::onnx::detail {

// C[i, j] = start + sum over l of A(i, l) * B[l * ldb + j] for i < m, j < n,
// where A(i, l) = a[i * a_row + l * a_col] (so A may be read transposed), or
// a_rows[l][i] when `a_rows` is set, and start is C[i, j] itself when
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

// out[i] = 1 / (1 + e^-x[i]) and out[i] = tanh(x[i]) for i < n; `out` may be
// `x`. NaN stays NaN.
void sigmoid_values(float const* x, float* out, std::int64_t n);
void tanh_values(float const* x, float* out, std::int64_t n);

}
