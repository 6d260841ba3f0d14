#include "vectorized.hpp"

#include <cstring>

namespace zevrat::onnx::detail {

// Four lanes: one SSE register on x86-64, or two halves of whatever the
// target has.
namespace vectorized_portable {
    constexpr int lanes = 4;
    using Vec = float __attribute__((vector_size(4 * lanes)));
#include "vectorized_body.inc"
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZEVRAT_VECTORIZED_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace vectorized_avx2 {
    constexpr int lanes = 8;
    using Vec = float __attribute__((vector_size(4 * lanes)));
#include "vectorized_body.inc"
}
#pragma GCC pop_options
#endif

namespace {

    struct Products {
        void (*multiply)(MatrixProduct const&);
        void (*multiply_rows)(float const*, std::int64_t, std::int64_t, float const*, float const*, float*);
        void (*sigmoid_values)(float const*, float*, std::int64_t);
        void (*tanh_values)(float const*, float*, std::int64_t);
    };

    Products const& products()
    {
        static Products const chosen = [] {
#ifdef ZEVRAT_VECTORIZED_AVX2
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
                return Products { &vectorized_avx2::multiply, &vectorized_avx2::multiply_rows,
                    &vectorized_avx2::sigmoid_values, &vectorized_avx2::tanh_values };
#endif
            return Products { &vectorized_portable::multiply, &vectorized_portable::multiply_rows,
                &vectorized_portable::sigmoid_values, &vectorized_portable::tanh_values };
        }();
        return chosen;
    }

}

void multiply(MatrixProduct const& product)
{
    if (product.m > 0 && product.n > 0)
        products().multiply(product);
}

void multiply_rows(float const* w, std::int64_t rows, std::int64_t k, float const* x, float const* bias, float* y)
{
    if (rows > 0)
        products().multiply_rows(w, rows, k, x, bias, y);
}

void sigmoid_values(float const* x, float* out, std::int64_t n)
{
    if (n > 0)
        products().sigmoid_values(x, out, n);
}

void tanh_values(float const* x, float* out, std::int64_t n)
{
    if (n > 0)
        products().tanh_values(x, out, n);
}

}
