#include "vectorized.hpp"

#include <cstring>

namespace zevrat::onnx::detail {

namespace {

    // One instruction set's routines.
    struct Products {
        void (*multiply)(MatrixProduct const&);
        void (*multiply_rows)(float const*, std::int64_t, std::int64_t, float const*, float const*, float*);
        void (*sigmoid_values)(float const*, float*, std::int64_t);
        void (*tanh_values)(float const*, float*, std::int64_t);
        // How many floats its vectors hold.
        std::int64_t lanes;
    };

}

// Four lanes: one SSE register on x86-64; other targets map them onto
// their own vector registers.
namespace vectorized_portable {
    constexpr int lanes = 4;
    using Vec = float __attribute__((vector_size(4 * lanes)));
#include "vectorized_body.inc"
    constexpr Products products { &multiply, &multiply_rows, &sigmoid_values, &tanh_values, lanes };
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZEVRAT_VECTORIZED_X86 1
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace vectorized_avx2 {
    constexpr int lanes = 8;
    using Vec = float __attribute__((vector_size(4 * lanes)));
#include "vectorized_body.inc"
    constexpr Products products { &multiply, &multiply_rows, &sigmoid_values, &tanh_values, lanes };
}
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
namespace vectorized_avx512 {
    constexpr int lanes = 16;
    using Vec = float __attribute__((vector_size(4 * lanes)));
#include "vectorized_body.inc"
    constexpr Products products { &multiply, &multiply_rows, &sigmoid_values, &tanh_values, lanes };
}
#pragma GCC pop_options
#endif

namespace {

    // The widest instruction set the processor has, and the one below it
    // for rows too short for its vectors.
    struct Choice {
        Products wide;
        Products narrow;
    };

    Choice const& choice()
    {
        static Choice const chosen = [] {
            Products const portable = vectorized_portable::products;
#ifdef ZEVRAT_VECTORIZED_X86
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
                Products const avx2 = vectorized_avx2::products;
                if (__builtin_cpu_supports("avx512f"))
                    return Choice { vectorized_avx512::products, avx2 };
                return Choice { avx2, avx2 };
            }
#endif
            return Choice { portable, portable };
        }();
        return chosen;
    }

    // The widest vectors that divide `n`.
    Products const& fitting(std::int64_t n)
    {
        auto const& chosen = choice();
        return n % chosen.wide.lanes == 0 ? chosen.wide : chosen.narrow;
    }

}

void multiply(MatrixProduct const& product)
{
    if (product.m > 0 && product.n > 0)
        fitting(product.n).multiply(product);
}

void multiply_rows(float const* w, std::int64_t rows, std::int64_t k, float const* x, float const* bias, float* y)
{
    if (rows > 0)
        fitting(k).multiply_rows(w, rows, k, x, bias, y);
}

void sigmoid_values(float const* x, float* out, std::int64_t n)
{
    if (n > 0)
        choice().wide.sigmoid_values(x, out, n);
}

void tanh_values(float const* x, float* out, std::int64_t n)
{
    if (n > 0)
        choice().wide.tanh_values(x, out, n);
}

}
