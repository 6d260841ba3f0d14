/*
 * Converts 4:2:0 planar YUV to RGBA, and RGBA or BGRA to YUV, with shared row code built three
 * times. Each of the three namespaces sets a lane count, defines the same small vector operations
 * for its registers, includes the shared body and lists the functions in a Routines table. The
 * entry points at the end skip empty pictures, pick the colour factors and call through the table
 * that routines_for returns. The arithmetic has to agree in all three, or a picture would depend
 * on the processor.
 */
#include "pixel_conversion.hpp"

#include <zevrat/base/target.hpp>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zevrat::avbind::scaling::detail {

namespace {

    // libswscale's fixed-point YUV to RGB factors: the BT.601 inverse matrix
    // in 16.16 (its table for the default colour space), scaled for the
    // range and then to 13 fractional bits, rounded to 16-bit values.
    struct YuvToRgb {
        // The factors have 13 fractional bits and y_offset has 3, matching samples shifted left by
        // 3. A product then has 16, so its high half is the whole number.
        std::int16_t y;
        std::int16_t y_offset;
        std::int16_t vr;
        std::int16_t ub;
        std::int16_t ug;
        std::int16_t vg;
    };

    // Rounds a 16.16 value to the nearest integer, halves upwards. The cast keeps 16 bits, so the
    // result has to fit: the largest factor here, ub for limited range, is 132201 * 8192 and
    // becomes 16525.
    constexpr std::int16_t to_fixed16(std::int64_t value)
    {
        return static_cast<std::int16_t>((value + (1 << 15)) >> 16);
    }

    constexpr YuvToRgb yuv_to_rgb(Range range)
    {
        std::int64_t vr = 104597;
        std::int64_t ub = 132201;
        std::int64_t ug = -25675;
        std::int64_t vg = -53279;
        std::int64_t y = 1 << 16;
        std::int64_t y_offset = 0;
        if (range == Range::Limited) {
            // Stretches luma's 219 steps over 255: 65536 * 255 / 219 is 76309, which ends as the
            // factor 9539. Black at 16 ends as the offset 128. The chroma constants already suit
            // limited range.
            y = y * 255 / 219;
            y_offset = 16 << 16;
        } else {
            // Full-range chroma spans 255 steps instead of 224, so each factor shrinks: vr goes
            // from 104597 to 91881, stored as 11485.
            vr = vr * 224 / 255;
            ub = ub * 224 / 255;
            ug = ug * 224 / 255;
            vg = vg * 224 / 255;
        }
        return { to_fixed16(y * (1 << 13)), to_fixed16(y_offset * (1 << 3)), to_fixed16(vr * (1 << 13)),
            to_fixed16(ub * (1 << 13)), to_fixed16(ug * (1 << 13)), to_fixed16(vg * (1 << 13)) };
    }

    constexpr YuvToRgb limited_factors = yuv_to_rgb(Range::Limited);
    constexpr YuvToRgb full_factors = yuv_to_rgb(Range::Full);

    // The shift rounds a negative product down, as the vector multiply does: -8 * 13075 is -104600
    // and gives -2, not -1.
    constexpr int high_half(int a, int b)
    {
        return (a * b) >> 16;
    }

    constexpr std::uint8_t clamp_byte(int value)
    {
        return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }

    // The vector rows' arithmetic for one pixel, for the columns after the
    // last whole vector.
    inline void yuv_pixel(int y, int u, int v, std::uint8_t* out, YuvToRgb const& k)
    {
        // Centres chroma on 0, so a sample of 128 adds nothing.
        int const cu = (u << 3) - 1024;
        int const cv = (v << 3) - 1024;
        // In limited range, luma 235 gives (1880 - 128) * 9539 >> 16 = 255, and luma 16 gives 0.
        int const scaled = high_half((y << 3) - k.y_offset, k.y);
        out[0] = clamp_byte(scaled + high_half(cv, k.vr));
        // Each product is cut to its high half before the sum; adding the full products first
        // would change some pixels by a step.
        out[1] = clamp_byte(scaled + high_half(cu, k.ug) + high_half(cv, k.vg));
        out[2] = clamp_byte(scaled + high_half(cu, k.ub));
        out[3] = 255;
    }

    // RGB to limited-range YUV in 15 fractional bits, libswscale's table for
    // the default colour space.
    constexpr int ry = 8414;
    // The three luma factors add up to 28141, so white gives (255 * 28141 + 540928) >> 15 = 235
    // and black gives 16.
    constexpr int gy = 16519;
    constexpr int by = 3208;
    // The u factors add up to 0 and the v factors to -1, so any grey gives 128 in both planes.
    constexpr int ru = -4857;
    constexpr int gu = -9535;
    constexpr int bu = 14392;
    constexpr int rv = 14392;
    constexpr int gv = -12052;
    constexpr int bv = -2341;
    // Luma: 16 and a half, then the rounding of its 14-bit intermediate.
    constexpr int luma_rounding = (16 << 15) + (1 << 8) + (1 << 14);
    // Chroma, from the sum of two pixels: 128 for each, and the same two
    // roundings one bit lower.
    constexpr int chroma_rounding = (256 << 15) + (1 << 9) + (1 << 15);

    // `Red` is the byte of red in a pixel: 0 for RGBA, 2 for BGRA.
    template<int Red> inline std::uint8_t luma_pixel(std::uint8_t const* px)
    {
        // Needs no clamp, since the factors are positive and the result runs from 16 to 235. Pure
        // red gives (255 * 8414 + 540928) >> 15 = 81.
        return static_cast<std::uint8_t>((px[Red] * ry + px[1] * gy + px[2 - Red] * by + luma_rounding) >> 15);
    }

    template<int Red> inline void chroma_pair(std::uint8_t const* px, std::uint8_t* u, std::uint8_t* v)
    {
        // The sums cover two neighbouring pixels, so eight bytes must be readable at px. The final
        // shift is 16 rather than 15, which halves the sum. Results stay within 16 to 240, so no
        // clamp is needed.
        int const r = px[Red] + px[Red + 4];
        int const g = px[1] + px[5];
        int const b = px[2 - Red] + px[6 - Red];
        *u = static_cast<std::uint8_t>((r * ru + g * gu + b * bu + chroma_rounding) >> 16);
        *v = static_cast<std::uint8_t>((r * rv + g * gv + b * bv + chroma_rounding) >> 16);
    }

    // One instruction set's routines.
    struct Routines {
        void (*yuv420_to_rgba)(
            Planes<std::uint8_t const> const&, YuvToRgb const&, std::uint8_t*, std::ptrdiff_t, int, int);
        // This member and the next have the same type, and the tables below fill them by position:
        // swapping two entries would compile and exchange red and blue.
        void (*rgba_to_yuv420)(std::uint8_t const*, std::ptrdiff_t, Planes<std::uint8_t> const&, int, int);
        void (*bgra_to_yuv420)(std::uint8_t const*, std::ptrdiff_t, Planes<std::uint8_t> const&, int, int);
    };

}

// Eight 16-bit lanes: one SSE register on x86-64; other targets map them
// onto their own vector registers.
namespace pixels_portable {
    constexpr int lanes = 8;
#include "pixel_conversion_types.inc"
#if defined(__SSE2__) && defined(__GNUC__)
    using Reg = __m128i;
    inline I16 mulhi(I16 a, I16 b)
    {
        return (I16)_mm_mulhi_epi16((Reg)a, (Reg)b);
    }
    // Multiplies lane by lane and adds neighbours, so the products of lanes 2i and 2i + 1 end in
    // 32-bit lane i.
    inline I32 madd(I16 a, I16 b)
    {
        return (I32)_mm_madd_epi16((Reg)a, (Reg)b);
    }
    inline I16 pack_words(I32 a, I32 b)
    {
        return (I16)_mm_packs_epi32((Reg)a, (Reg)b);
    }
    // Saturates signed words to unsigned bytes, -5 to 0 and 300 to 255, as clamp_byte does for one
    // value.
    inline U8 pack_bytes(I16 a, I16 b)
    {
        return (U8)_mm_packus_epi16((Reg)a, (Reg)b);
    }
    inline U8 interleave_low_bytes(U8 a, U8 b)
    {
        return (U8)_mm_unpacklo_epi8((Reg)a, (Reg)b);
    }
    inline U8 interleave_high_bytes(U8 a, U8 b)
    {
        return (U8)_mm_unpackhi_epi8((Reg)a, (Reg)b);
    }
    inline I16 interleave_low_words(I16 a, I16 b)
    {
        return (I16)_mm_unpacklo_epi16((Reg)a, (Reg)b);
    }
    inline I16 interleave_high_words(I16 a, I16 b)
    {
        return (I16)_mm_unpackhi_epi16((Reg)a, (Reg)b);
    }
#else
    // Loops for targets without the SSE intrinsics. Each has to match its counterpart above lane
    // for lane, rounding and saturation included.
    inline I16 mulhi(I16 a, I16 b)
    {
        I16 out;
        for (int i = 0; i < lanes; ++i)
            out[i] = static_cast<std::int16_t>((int(a[i]) * int(b[i])) >> 16);
        return out;
    }
    inline I32 madd(I16 a, I16 b)
    {
        I32 out;
        for (int i = 0; i < lanes / 2; ++i)
            out[i] = int(a[2 * i]) * int(b[2 * i]) + int(a[2 * i + 1]) * int(b[2 * i + 1]);
        return out;
    }
    inline I16 pack_words(I32 a, I32 b)
    {
        I16 out;
        for (int i = 0; i < lanes / 2; ++i) {
            out[i] = static_cast<std::int16_t>(std::clamp(a[i], -32768, 32767));
            out[i + lanes / 2] = static_cast<std::int16_t>(std::clamp(b[i], -32768, 32767));
        }
        return out;
    }
    inline U8 pack_bytes(I16 a, I16 b)
    {
        U8 out;
        for (int i = 0; i < lanes; ++i) {
            out[i] = clamp_byte(a[i]);
            out[i + lanes] = clamp_byte(b[i]);
        }
        return out;
    }
    // One register is one 128-bit block here.
    template<typename V> inline V interleave(V a, V b, int from)
    {
        V out;
        // `from` is the first lane of the half to take. A U8 has 16 lanes, so its high half starts
        // at 8; an I16 has 8, so its high half starts at 4.
        constexpr int count = sizeof(V) / sizeof(a[0]);
        for (int i = 0; i < count / 2; ++i) {
            out[2 * i] = a[from + i];
            out[2 * i + 1] = b[from + i];
        }
        return out;
    }
    inline U8 interleave_low_bytes(U8 a, U8 b)
    {
        return interleave(a, b, 0);
    }
    inline U8 interleave_high_bytes(U8 a, U8 b)
    {
        return interleave(a, b, lanes);
    }
    inline I16 interleave_low_words(I16 a, I16 b)
    {
        return interleave(a, b, 0);
    }
    inline I16 interleave_high_words(I16 a, I16 b)
    {
        return interleave(a, b, lanes / 2);
    }
#endif
    inline I16 widen(U8Half bytes)
    {
        return __builtin_convertvector(bytes, I16);
    }
    // With one block to a register, block order and row order are the same, so this is the plain
    // pack.
    inline U8 pack_bytes_in_blocks(I16 a, I16 b)
    {
        return pack_bytes(a, b);
    }
    inline void store_pixels(std::uint8_t* out, U32 q0, U32 q1, U32 q2, U32 q3)
    {
        store_registers(out, q0, q1, q2, q3);
    }
#include "pixel_conversion_body.inc"
    constexpr Routines routines { &yuv420_to_rgba, &rgba_to_yuv420, &bgra_to_yuv420 };
}

#if defined(__x86_64__) && defined(__GNUC__)
// Also tested by support() and routines_for, so that the dispatch names the wider namespaces only
// where they are compiled.
#define ZEVRAT_PIXELS_X86 1
// The packs of AVX2 and AVX-512 work in 128-bit blocks, each taking its part
// of both inputs: their 64-bit pieces are put back in order.
ZV_TARGET_PUSH("avx2")
namespace pixels_avx2 {
    constexpr int lanes = 16;
#include "pixel_conversion_types.inc"
    using Reg = __m256i;
    inline I16 mulhi(I16 a, I16 b)
    {
        return (I16)_mm256_mulhi_epi16((Reg)a, (Reg)b);
    }
    inline I32 madd(I16 a, I16 b)
    {
        return (I32)_mm256_madd_epi16((Reg)a, (Reg)b);
    }
    // The pack leaves the pieces a0 b0 a1 b1; taking 0, 2, 1, 3 gives a0 a1 b0 b1.
    template<typename V> inline V in_order(V v)
    {
        return (V)__builtin_shufflevector((U64)v, (U64)v, 0, 2, 1, 3);
    }
    inline I16 pack_words(I32 a, I32 b)
    {
        return in_order((I16)_mm256_packs_epi32((Reg)a, (Reg)b));
    }
    // Stays in the pack's own order: eight bytes from a, eight from b, then the next eight of
    // each.
    inline U8 pack_bytes_in_blocks(I16 a, I16 b)
    {
        return (U8)_mm256_packus_epi16((Reg)a, (Reg)b);
    }
    inline U8 pack_bytes(I16 a, I16 b)
    {
        return in_order(pack_bytes_in_blocks(a, b));
    }
    inline U8 interleave_low_bytes(U8 a, U8 b)
    {
        return (U8)_mm256_unpacklo_epi8((Reg)a, (Reg)b);
    }
    inline U8 interleave_high_bytes(U8 a, U8 b)
    {
        return (U8)_mm256_unpackhi_epi8((Reg)a, (Reg)b);
    }
    inline I16 interleave_low_words(I16 a, I16 b)
    {
        return (I16)_mm256_unpacklo_epi16((Reg)a, (Reg)b);
    }
    inline I16 interleave_high_words(I16 a, I16 b)
    {
        return (I16)_mm256_unpackhi_epi16((Reg)a, (Reg)b);
    }
    inline I16 widen(U8Half bytes)
    {
        // Zero-extends, so 200 stays 200 rather than becoming -56.
        return (I16)_mm256_cvtepu8_epi16((__m128i)bytes);
    }
    // Two blocks a register: groups 0 to 3 in the first blocks, 4 to 7 in
    // the second ones.
    inline void store_pixels(std::uint8_t* out, U32 q0, U32 q1, U32 q2, U32 q3)
    {
        // Pieces 0, 1 and 4, 5 are the first blocks of the two inputs, 2, 3 and 6, 7 the second
        // ones. q0 holds groups 0 and 4 and q1 groups 1 and 5, so the first register gets groups 0
        // and 1 and the third 4 and 5.
        store_registers(out, __builtin_shufflevector((U64)q0, (U64)q1, 0, 1, 4, 5),
            __builtin_shufflevector((U64)q2, (U64)q3, 0, 1, 4, 5), __builtin_shufflevector((U64)q0, (U64)q1, 2, 3, 6, 7),
            __builtin_shufflevector((U64)q2, (U64)q3, 2, 3, 6, 7));
    }
#include "pixel_conversion_body.inc"
    constexpr Routines routines { &yuv420_to_rgba, &rgba_to_yuv420, &bgra_to_yuv420 };
}
ZV_TARGET_POP
ZV_TARGET_PUSH("avx512f,avx512bw,avx2")
namespace pixels_avx512 {
    constexpr int lanes = 32;
#include "pixel_conversion_types.inc"
    using Reg = __m512i;
    inline I16 mulhi(I16 a, I16 b)
    {
        return (I16)_mm512_mulhi_epi16((Reg)a, (Reg)b);
    }
    inline I32 madd(I16 a, I16 b)
    {
        return (I32)_mm512_madd_epi16((Reg)a, (Reg)b);
    }
    // Here the pack leaves a0 b0 a1 b1 a2 b2 a3 b3, so the even pieces are a's and the odd ones
    // b's.
    template<typename V> inline V in_order(V v)
    {
        return (V)__builtin_shufflevector((U64)v, (U64)v, 0, 2, 4, 6, 1, 3, 5, 7);
    }
    inline I16 pack_words(I32 a, I32 b)
    {
        return in_order((I16)_mm512_packs_epi32((Reg)a, (Reg)b));
    }
    inline U8 pack_bytes_in_blocks(I16 a, I16 b)
    {
        return (U8)_mm512_packus_epi16((Reg)a, (Reg)b);
    }
    inline U8 pack_bytes(I16 a, I16 b)
    {
        return in_order(pack_bytes_in_blocks(a, b));
    }
    inline U8 interleave_low_bytes(U8 a, U8 b)
    {
        return (U8)_mm512_unpacklo_epi8((Reg)a, (Reg)b);
    }
    inline U8 interleave_high_bytes(U8 a, U8 b)
    {
        return (U8)_mm512_unpackhi_epi8((Reg)a, (Reg)b);
    }
    inline I16 interleave_low_words(I16 a, I16 b)
    {
        return (I16)_mm512_unpacklo_epi16((Reg)a, (Reg)b);
    }
    inline I16 interleave_high_words(I16 a, I16 b)
    {
        return (I16)_mm512_unpackhi_epi16((Reg)a, (Reg)b);
    }
    inline I16 widen(U8Half bytes)
    {
        return (I16)_mm512_cvtepu8_epi16((__m256i)bytes);
    }
    // Four blocks a register: register m of the row is block m of each,
    // a transpose of 128-bit blocks.
    inline void store_pixels(std::uint8_t* out, U32 q0, U32 q1, U32 q2, U32 q3)
    {
        // With groups 0, 4, 8, 12 in q0 and 1, 5, 9, 13 in q1, t0 collects 0, 1, 8, 9 and t1
        // collects 4, 5, 12, 13. t2 and t3 do the same for q2 and q3.
        U64 const t0 = __builtin_shufflevector((U64)q0, (U64)q1, 0, 1, 8, 9, 4, 5, 12, 13);
        U64 const t1 = __builtin_shufflevector((U64)q0, (U64)q1, 2, 3, 10, 11, 6, 7, 14, 15);
        U64 const t2 = __builtin_shufflevector((U64)q2, (U64)q3, 0, 1, 8, 9, 4, 5, 12, 13);
        U64 const t3 = __builtin_shufflevector((U64)q2, (U64)q3, 2, 3, 10, 11, 6, 7, 14, 15);
        // The low halves of t0 and t2 join to groups 0 to 3 and those of t1 and t3 to 4 to 7; the
        // high halves give 8 to 11 and 12 to 15.
        store_registers(out, __builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11),
            __builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11),
            __builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15),
            __builtin_shufflevector(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15));
    }
#include "pixel_conversion_body.inc"
    constexpr Routines routines { &yuv420_to_rgba, &rgba_to_yuv420, &bgra_to_yuv420 };
}
// The dispatch below runs before the processor's abilities are known, so it stays outside the
// wider targets.
ZV_TARGET_POP
#endif

namespace {

    struct Support {
        bool avx2 { false };
        bool avx512 { false };
    };

    Support const& support()
    {
        // A function-local static: the query runs once, and concurrent first calls wait for its
        // result.
        static Support const found = [] {
            Support s;
#ifdef ZEVRAT_PIXELS_X86
            __builtin_cpu_init();
            s.avx2 = __builtin_cpu_supports("avx2");
            // The AVX-512 namespace is compiled for all three features, so each of them has to be
            // there.
            s.avx512 = s.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
            return s;
        }();
        return found;
    }

    // A request the processor cannot meet falls back to a narrower set instead of failing: Avx512
    // on a processor with AVX2 alone gets the AVX2 table.
    Routines const& routines_for(Vectors vectors)
    {
#ifdef ZEVRAT_PIXELS_X86
        if (vectors == Vectors::Avx512 && support().avx512)
            return pixels_avx512::routines;
        // Not a test for Avx2 alone, since an unmet Avx512 request also arrives here.
        if (vectors != Vectors::Plain && support().avx2)
            return pixels_avx2::routines;
#else
        (void)vectors;
#endif
        return pixels_portable::routines;
    }

}

bool supports(Vectors vectors)
{
    switch (vectors) {
    case Vectors::Plain:
        return true;
    case Vectors::Avx2:
        return support().avx2;
    case Vectors::Avx512:
        return support().avx512;
    }
    return false;
}

Vectors widest()
{
    return supports(Vectors::Avx512) ? Vectors::Avx512 : supports(Vectors::Avx2) ? Vectors::Avx2 : Vectors::Plain;
}

void yuv420_to_rgba(Vectors vectors, Planes<std::uint8_t const> const& in, Range range, std::uint8_t* out,
    std::ptrdiff_t out_stride, int width, int height)
{
    // An empty or negative size returns before any pointer is used, so the routines can count on
    // at least one row and column.
    if (width > 0 && height > 0)
        routines_for(vectors).yuv420_to_rgba(
            in, range == Range::Full ? full_factors : limited_factors, out, out_stride, width, height);
}

void rgba_to_yuv420(Vectors vectors, std::uint8_t const* in, std::ptrdiff_t in_stride, Planes<std::uint8_t> const& out,
    int width, int height)
{
    if (width > 0 && height > 0)
        routines_for(vectors).rgba_to_yuv420(in, in_stride, out, width, height);
}

void bgra_to_yuv420(Vectors vectors, std::uint8_t const* in, std::ptrdiff_t in_stride, Planes<std::uint8_t> const& out,
    int width, int height)
{
    if (width > 0 && height > 0)
        routines_for(vectors).bgra_to_yuv420(in, in_stride, out, width, height);
}

}
