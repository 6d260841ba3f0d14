#pragma once

// Half floats and the q5_1 block format of ggml files: 32 weights as a scale
// d and an offset m (both f16) and 5-bit codes q, each weight being d * q + m.
// The low four bits of weight j sit in qs[j] (j < 16, low nibble) or
// qs[j - 16] (high nibble); its fifth bit is bit j of qh (little-endian).

#include <cstdint>
#include <cstring>

namespace zevrat::whisper::engine {

inline constexpr int qk5_1 = 32;

struct BlockQ5_1 {
    std::uint16_t d;
    std::uint16_t m;
    std::uint8_t qh[4];
    std::uint8_t qs[16];
};
static_assert(sizeof(BlockQ5_1) == 24);

float half_to_float(std::uint16_t);
// Rounds to the nearest half float (ties to even); beyond its range gives infinity.
std::uint16_t float_to_half(float);

// Packs n values (a multiple of 32) into n / 32 blocks, each block spanning
// its lowest to its highest value in 31 steps.
void quantize_q5_1(float const* x, BlockQ5_1* out, std::int64_t n);

// The 32 weights of one block.
void dequantize_block(BlockQ5_1 const&, float* out);

// A block of 32 activations rounded to eight-bit integers: x_j ~ d * q_j,
// with `sum` = d * (q_0 + ... + q_31), the share of a weight block's offset.
struct BlockQ8 {
    float d;
    float sum;
    std::int8_t q[32];
};

// Rounds n values (a multiple of 32) to n / 32 blocks, each scaled so that
// its largest magnitude becomes 127.
void quantize_q8(float const* x, BlockQ8* out, std::int64_t n);

// sum over i < n of x[i] * w[i], w being n / 32 weight blocks and x n / 32
// activation blocks; n a multiple of 32. Per block pair the codes meet in
// integers: d_w d_x (q_w . q_x) + m_w sum_x. The activations' rounding
// (half a step of their block's scale) is the error beyond the weights'.
using DotQ5_1 = float (*)(BlockQ5_1 const* w, BlockQ8 const* x, std::int64_t n);
float dot_q5_1_portable(BlockQ5_1 const* w, BlockQ8 const* x, std::int64_t n);
// The fastest kernel this processor runs (AVX2 and FMA when present).
DotQ5_1 dot_q5_1();

}
