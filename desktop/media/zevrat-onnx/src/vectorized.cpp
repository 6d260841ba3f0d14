/*
 * Routes each dense product or activation to code compiled for the best instruction set of the
 * running processor. The same body is included once per set, in its own namespace with its own
 * lane count, and each copy is reached through a table of function pointers. The first call picks
 * a wide and a narrow table, and later calls reuse them. The public functions drop empty work,
 * then choose a table by row length or take the wide one.
 */
#include "vectorized.hpp"

#include <zevrat/base/target.hpp>

#include <algorithm>
#include <cstring>
#include <new>

namespace zevrat::onnx::detail {

namespace {

    constexpr std::size_t packed_alignment = 64;

    // One instruction set's routines.
    struct Products {
        void (*multiply)(MatrixProduct const&);
        void (*multiply_rows)(float const*, std::int64_t, std::int64_t, float const*, float const*, float*);
        void (*multiply_packed)(
            float const*, std::int64_t, std::int64_t, PackedColumns const&, float const*, bool, float*, std::int64_t);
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
    constexpr Products products { &multiply, &multiply_rows, &multiply_packed, &sigmoid_values, &tanh_values, lanes };
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEVRAT_VECTORIZED_X86 1
// The body has to be included between push and pop, so that its functions are compiled for these
// instructions and the rest of the code is not.
ZV_TARGET_PUSH("avx2,fma")
namespace vectorized_avx2 {
    constexpr int lanes = 8;
    using Vec = float __attribute__((vector_size(4 * lanes)));
#include "vectorized_body.inc"
    constexpr Products products { &multiply, &multiply_rows, &multiply_packed, &sigmoid_values, &tanh_values, lanes };
}
ZV_TARGET_POP
ZV_TARGET_PUSH("avx512f,avx2,fma")
namespace vectorized_avx512 {
    constexpr int lanes = 16;
    using Vec = float __attribute__((vector_size(4 * lanes)));
#include "vectorized_body.inc"
    constexpr Products products { &multiply, &multiply_rows, &multiply_packed, &sigmoid_values, &tanh_values, lanes };
}
ZV_TARGET_POP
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
        // A function-local static: the processor is asked once, and concurrent first calls wait
        // for the result.
        static Choice const chosen = [] {
            Products const portable = vectorized_portable::products;
#ifdef ZEVRAT_VECTORIZED_X86
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
                Products const avx2 = vectorized_avx2::products;
                // Tested only once AVX2 and FMA are known, since the AVX-512 copy is compiled with
                // both as well.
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
        // With AVX-512, 48 columns take the 16-lane table and 40 the 8-lane one. 20 also goes to
        // the narrow table, though 8 does not divide it.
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
    // Chosen by `k`, the length of a row of `w`, and not by the number of rows.
    if (rows > 0)
        fitting(k).multiply_rows(w, rows, k, x, bias, y);
}

PackedColumns::PackedColumns(float const* b, std::int64_t k, std::int64_t n, std::int64_t ldb)
    : m_k(k)
    , m_n(n)
{
    // At least one float, so that a matrix without elements still has storage and empty() stays
    // true only for an object that holds none.
    std::int64_t const count = std::max<std::int64_t>(panels() * packed_panel_columns * k, 1);
    m_values.reset(static_cast<float*>(::operator new[](
        static_cast<std::size_t>(count) * sizeof(float), std::align_val_t(packed_alignment))));
    // For n = 100 there are two panels: the first is 64 wide, the second has 36 columns left and
    // is 48 wide, its last 12 filled with zeros. The bounds test comes before the read, so `b` is
    // not touched past column n.
    for (std::int64_t p = 0; p < panels(); ++p) {
        std::int64_t const first = p * packed_panel_columns;
        std::int64_t const width = panel_width(p);
        float* out = m_values.get() + first * k;
        for (std::int64_t l = 0; l < k; ++l) {
            for (std::int64_t j = 0; j < width; ++j)
                *out++ = first + j < n ? b[l * ldb + first + j] : 0.0f;
        }
    }
}

std::int64_t PackedColumns::panel_width(std::int64_t p) const
{
    std::int64_t const left = m_n - p * packed_panel_columns;
    return left >= packed_panel_columns ? packed_panel_columns : (left + 15) / 16 * 16;
}

// The alignment has to be the one passed to operator new[] in the constructor.
void PackedColumns::Free::operator()(float* p) const
{
    ::operator delete[](p, std::align_val_t(packed_alignment));
}

void multiply_packed(float const* a, std::int64_t m, std::int64_t a_row, PackedColumns const& b, float const* bias,
    bool accumulate, float* c, std::int64_t ldc)
{
    // The wide table fits every panel, because panel widths are multiples of 16 and so of 4, 8 and
    // 16 lanes.
    if (m > 0 && !b.empty())
        choice().wide.multiply_packed(a, m, a_row, b, bias, accumulate, c, ldc);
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
