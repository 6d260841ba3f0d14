#include "quant.hpp"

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
            int shift = 0;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                ++shift;
            }
            mantissa &= 0x3FF;
            bits = sign | static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23 | mantissa << 13;
        }
    } else if (exponent == 31) {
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
        if (exponent < -10)
            return static_cast<std::uint16_t>(sign);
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
        float const d = half_to_float(block.d);
        float const m = half_to_float(block.m);
        float const inverse = d != 0.0f ? 1.0f / d : 0.0f;
        std::uint32_t qh = 0;
        for (int j = 0; j < 16; ++j) {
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

void block_sums(float const* x, std::int64_t n, float* sums)
{
    for (std::int64_t b = 0; b < n / qk5_1; ++b) {
        float sum = 0.0f;
        for (int j = 0; j < qk5_1; ++j)
            sum += x[b * qk5_1 + j];
        sums[b] = sum;
    }
}

float dot_q5_1_portable(BlockQ5_1 const* w, float const* x, float const*, std::int64_t n)
{
    float sum = 0.0f;
    float values[qk5_1];
    for (std::int64_t b = 0; b < n / qk5_1; ++b) {
        dequantize_block(w[b], values);
        float block_sum = 0.0f;
        for (int j = 0; j < qk5_1; ++j)
            block_sum += values[j] * x[b * qk5_1 + j];
        sum += block_sum;
    }
    return sum;
}

namespace {

    // The 32 codes of a block as four vectors of eight floats.
    struct Codes {
        __m256 q[4];
    };

    __attribute__((target("avx2,fma"))) inline Codes block_codes(BlockQ5_1 const& block)
    {
        __m128i const low_mask = _mm_set1_epi8(0x0F);
        // Bit j of a byte lane picks the fifth bit of that lane's code.
        __m128i const bit_select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
        __m128i const qs = _mm_loadu_si128(reinterpret_cast<__m128i const*>(block.qs));
        __m128i const low = _mm_and_si128(qs, low_mask); // codes 0..15
        __m128i const high = _mm_and_si128(_mm_srli_epi16(qs, 4), low_mask); // codes 16..31
        std::uint32_t qh;
        std::memcpy(&qh, block.qh, 4);
        __m128i const bits = _mm_cvtsi32_si128(static_cast<int>(qh));
        // Spread bits 0..15 over 16 bytes and bits 16..31 over the next 16.
        __m128i const spread_low = _mm_shuffle_epi8(bits, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
        __m128i const spread_high = _mm_shuffle_epi8(bits, _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
        __m128i const sixteen = _mm_set1_epi8(16);
        __m128i const codes_low = _mm_or_si128(
            low, _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(spread_low, bit_select), bit_select), sixteen));
        __m128i const codes_high = _mm_or_si128(
            high, _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(spread_high, bit_select), bit_select), sixteen));
        return { { _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(codes_low)),
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(codes_low, 8))),
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(codes_high)),
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(codes_high, 8))) } };
    }

    // Per block: sum_j x_j (d q_j + m) = d * (q . x) + m * sum_j x_j. Two
    // running totals and independent products keep the FMA units busy.
    __attribute__((target("avx2,fma,f16c"))) float dot_q5_1_avx2(
        BlockQ5_1 const* w, float const* x, float const* x_sums, std::int64_t n)
    {
        __m256 totals[2] = { _mm256_setzero_ps(), _mm256_setzero_ps() };
        float offsets = 0.0f;
        for (std::int64_t b = 0; b < n / qk5_1; ++b) {
            BlockQ5_1 const& block = w[b];
            float const* xb = x + b * qk5_1;
            Codes const codes = block_codes(block);
            __m256 p0 = _mm256_mul_ps(codes.q[0], _mm256_loadu_ps(xb));
            __m256 p1 = _mm256_mul_ps(codes.q[1], _mm256_loadu_ps(xb + 8));
            p0 = _mm256_fmadd_ps(codes.q[2], _mm256_loadu_ps(xb + 16), p0);
            p1 = _mm256_fmadd_ps(codes.q[3], _mm256_loadu_ps(xb + 24), p1);
            totals[b & 1] = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(block.d)), _mm256_add_ps(p0, p1), totals[b & 1]);
            offsets += _cvtsh_ss(block.m) * x_sums[b];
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
    static DotQ5_1 const chosen = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
            return &dot_q5_1_avx2;
        return &dot_q5_1_portable;
    }();
    return chosen;
}

}
