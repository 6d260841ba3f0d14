/*
 * Converts between 32-bit and half floats, packs weights into five-bit blocks and activations into
 * eight-bit ones, and takes dot products of the two. Weights go through quantize_q5_1 and
 * activations through quantize_q8; either kernel then multiplies them block by block without
 * unpacking the weights to floats. The block loops run n / 32 times, so values beyond the last
 * whole block are ignored. dot_q5_1 picks the kernel once per process; the AVX2 one adds in
 * another order than the portable one, so their results may differ in the last bits.
 */
#include "quant.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace zevrat::whisper::engine {

float half_to_float(std::uint16_t h)
{
    std::uint32_t const sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1F;
    std::uint32_t mantissa = h & 0x3FF;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // Each doubling until bit 10 is set costs one in the exponent. For h = 1 the shift is
            // 10, the exponent 127 - 15 + 1 - 10 = 103 and the result 2^-24, the smallest positive
            // half.
            int shift = 0;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                ++shift;
            }
            mantissa &= 0x3FF;
            bits = sign | static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23 | mantissa << 13;
        }
    } else if (exponent == 31) {
        // A zero mantissa gives infinity; a nonzero one stays nonzero, so a NaN stays a NaN.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint16_t float_to_half(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint32_t const sign = (bits >> 16) & 0x8000;
    std::int32_t const exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    if (((bits >> 23) & 0xFF) == 0xFF) // infinity or NaN
        return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    if (exponent >= 31)
        return static_cast<std::uint16_t>(sign | 0x7C00);
    if (exponent <= 0) { // subnormal or zero
        // Values below 2^-25, half the smallest subnormal, become a zero that keeps its sign;
        // float zeros and float subnormals end here too.
        if (exponent < -10)
            return static_cast<std::uint16_t>(sign);
        // The hidden leading one is made explicit, since a subnormal half has none. The shift runs
        // from 14 to 24; at 24 `half` is 0, and exactly 2^-25 is a tie that stays at the even 0.
        mantissa |= 0x800000;
        int const shift = 14 - exponent;
        std::uint32_t half = mantissa >> shift;
        std::uint32_t const rest = mantissa & ((1u << shift) - 1);
        std::uint32_t const midpoint = 1u << (shift - 1);
        if (rest > midpoint || (rest == midpoint && (half & 1)))
            ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = sign | static_cast<std::uint32_t>(exponent) << 10 | mantissa >> 13;
    std::uint32_t const rest = mantissa & 0x1FFF;
    // 65520 lies midway between 65504 (0x7BFF) and the next step; that code is odd, so it goes up
    // to 0x7C00, infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half; // may carry into the exponent, which is the right rounding
    return static_cast<std::uint16_t>(half);
}

void quantize_q5_1(float const* x, BlockQ5_1* out, std::int64_t n)
{
    for (std::int64_t b = 0; b < n / qk5_1; ++b) {
        float const* values = x + b * qk5_1;
        float low = values[0], high = values[0];
        for (int j = 1; j < qk5_1; ++j) {
            low = std::min(low, values[j]);
            high = std::max(high, values[j]);
        }
        BlockQ5_1& block = out[b];
        block.d = float_to_half((high - low) / 31.0f);
        block.m = float_to_half(low);
        // The codes are computed against the stored half values, not the exact ones, because
        // unpacking will have only those.
        float const d = half_to_float(block.d);
        float const m = half_to_float(block.m);
        // A block of equal values has d = 0; the zero inverse makes its codes 0, so each weight
        // reads back as m.
        float const inverse = d != 0.0f ? 1.0f / d : 0.0f;
        std::uint32_t qh = 0;
        for (int j = 0; j < 16; ++j) {
            // Rounding d and m to halves can push a code slightly outside 0 to 31, hence the
            // clamp. With m = -1 and d = 1 the value 19 gets code 20, binary 10100: low nibble 4
            // for qs, fifth bit 1 for qh.
            auto code = [&](int k) {
                return static_cast<std::uint32_t>(std::clamp(std::nearbyint((values[k] - m) * inverse), 0.0f, 31.0f));
            };
            std::uint32_t const low_code = code(j);
            std::uint32_t const high_code = code(j + 16);
            block.qs[j] = static_cast<std::uint8_t>((low_code & 0x0F) | (high_code & 0x0F) << 4);
            qh |= ((low_code >> 4) & 1u) << j;
            qh |= ((high_code >> 4) & 1u) << (j + 16);
        }
        std::memcpy(block.qh, &qh, 4);
    }
}

void dequantize_block(BlockQ5_1 const& block, float* out)
{
    float const d = half_to_float(block.d);
    float const m = half_to_float(block.m);
    std::uint32_t qh;
    std::memcpy(&qh, block.qh, 4);
    for (int j = 0; j < 16; ++j) {
        int const low = (block.qs[j] & 0x0F) | static_cast<int>(((qh >> j) & 1u) << 4);
        int const high = (block.qs[j] >> 4) | static_cast<int>(((qh >> (j + 16)) & 1u) << 4);
        out[j] = static_cast<float>(low) * d + m;
        out[j + 16] = static_cast<float>(high) * d + m;
    }
}

void quantize_q8(float const* x, BlockQ8* out, std::int64_t n)
{
    for (std::int64_t b = 0; b < n / qk5_1; ++b) {
        float const* values = x + b * qk5_1;
        float peak = 0.0f;
        for (int j = 0; j < qk5_1; ++j)
            peak = std::max(peak, std::fabs(values[j]));
        BlockQ8& block = out[b];
        block.d = peak / 127.0f;
        // With a peak of 2.54, d is 0.02 and 1.0 becomes 50. An all-zero block skips the division
        // and gets zero codes.
        float const inverse = peak > 0.0f ? 127.0f / peak : 0.0f;
        int sum = 0;
        for (int j = 0; j < qk5_1; ++j) {
            block.q[j] = static_cast<std::int8_t>(std::nearbyint(values[j] * inverse));
            sum += block.q[j];
        }
        // Summed from the rounded codes rather than the input values, so that the kernels' offset
        // term uses the same activations as their product term.
        block.sum = block.d * static_cast<float>(sum);
    }
}

float dot_q5_1_portable(BlockQ5_1 const* w, BlockQ8 const* x, std::int64_t n)
{
    float sum = 0.0f;
    for (std::int64_t b = 0; b < n / qk5_1; ++b) {
        BlockQ5_1 const& block = w[b];
        std::uint32_t qh;
        std::memcpy(&qh, block.qh, 4);
        // At most 32 * 31 * 127 = 125984 in magnitude, which fits the integer and converts to
        // float exactly.
        std::int32_t products = 0;
        for (int j = 0; j < 16; ++j) {
            int const low = (block.qs[j] & 0x0F) | static_cast<int>(((qh >> j) & 1u) << 4);
            int const high = (block.qs[j] >> 4) | static_cast<int>(((qh >> (j + 16)) & 1u) << 4);
            products += low * x[b].q[j] + high * x[b].q[j + 16];
        }
        sum += half_to_float(block.d) * x[b].d * static_cast<float>(products) + half_to_float(block.m) * x[b].sum;
    }
    return sum;
}

namespace {

    // The 32 five-bit codes of a block, one a byte, in weight order.
    __attribute__((target("avx2"))) inline __m256i block_codes(BlockQ5_1 const& block)
    {
        __m128i const low_mask = _mm_set1_epi8(0x0F);
        __m128i const qs = _mm_loadu_si128(reinterpret_cast<__m128i const*>(block.qs));
        // The shift works on 16-bit units and drags in bits of the neighbouring byte, which the
        // mask removes. The high nibbles fill the upper half because they belong to weights 16 to
        // 31.
        __m256i const nibbles = _mm256_set_m128i(
            _mm_and_si128(_mm_srli_epi16(qs, 4), low_mask), _mm_and_si128(qs, low_mask));
        // All of qh is repeated in both 128-bit lanes below, as the byte shuffle cannot reach
        // across lanes.
        std::uint32_t qh;
        std::memcpy(&qh, block.qh, 4);
        // Byte j takes the byte of qh that holds bit j; bit j % 8 of the
        // lane's mask then picks it out.
        __m256i const spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(qh)),
            _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
        __m256i const bit_select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
        __m256i const fifth = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit_select), bit_select), _mm256_set1_epi8(16));
        return _mm256_or_si256(nibbles, fifth);
    }

    // Unsigned codes times signed activations in pairs of bytes (at most
    // 2 * 31 * 127, within 16 bits), then in fours within 32 bits; two
    // running totals keep the FMA units busy.
    __attribute__((target("avx2,fma,f16c"))) float dot_q5_1_avx2(BlockQ5_1 const* w, BlockQ8 const* x, std::int64_t n)
    {
        __m256i const ones = _mm256_set1_epi16(1);
        __m256 totals[2] = { _mm256_setzero_ps(), _mm256_setzero_ps() };
        float offsets = 0.0f;
        for (std::int64_t b = 0; b < n / qk5_1; ++b) {
            BlockQ5_1 const& block = w[b];
            __m256i const q = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(x[b].q));
            // The first operand is read as unsigned and the second as signed, so codes and
            // activations cannot be swapped.
            __m256i const pairs = _mm256_maddubs_epi16(block_codes(block), q);
            __m256 const products = _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, ones));
            totals[b & 1]
                = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(block.d) * x[b].d), products, totals[b & 1]);
            offsets += _cvtsh_ss(block.m) * x[b].sum;
        }
        __m256 const total = _mm256_add_ps(totals[0], totals[1]);
        __m128 sum = _mm_add_ps(_mm256_castps256_ps128(total), _mm256_extractf128_ps(total, 1));
        sum = _mm_hadd_ps(sum, sum);
        sum = _mm_hadd_ps(sum, sum);
        return _mm_cvtss_f32(sum) + offsets;
    }

}

DotQ5_1 dot_q5_1()
{
    // Initialised once, even with several threads calling. The AVX2 kernel is compiled for its
    // instructions regardless of the build's flags, so it must be reached only through this check.
    static DotQ5_1 const chosen = [] {
        __builtin_cpu_init();
        // Not every compiler's __builtin_cpu_supports knows "f16c": ask the CPU.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        bool const f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c)
            return &dot_q5_1_avx2;
        return &dot_q5_1_portable;
    }();
    return chosen;
}

}
