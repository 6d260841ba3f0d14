// The q5_1 block format and its dot-product kernels: the processor's kernel
// and the portable one agree with a plain f32 product over the same weights.

#include "engine/quant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zevrat::whisper::engine {
namespace {

    TEST(Q5_1, KernelsAgreeWithThePlainProduct)
    {
        std::mt19937 random(7);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        constexpr std::int64_t n = 768;
        std::vector<float> w(n), x(n);
        for (auto& v : w)
            v = normal(random);
        for (auto& v : x)
            v = normal(random);
        // A block of equal values and one with a single outlier are the
        // cases where the scale degenerates or is widest.
        std::fill(w.begin(), w.begin() + 32, 0.25f);
        w[40] = 50.0f;
        std::vector<BlockQ5_1> blocks(n / qk5_1);
        quantize_q5_1(w.data(), blocks.data(), n);

        std::vector<float> widened(n);
        double expected = 0.0;
        for (std::int64_t b = 0; b < n / qk5_1; ++b)
            dequantize_block(blocks[static_cast<std::size_t>(b)], widened.data() + b * qk5_1);
        for (std::int64_t i = 0; i < n; ++i) {
            expected += static_cast<double>(widened[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
            // Within half a step of the block's scale (f16 rounding aside).
            EXPECT_NEAR(widened[static_cast<std::size_t>(i)], w[static_cast<std::size_t>(i)], i < 64 ? 0.9 : 0.2) << i;
        }
        // The activations' rounding adds at most half a step of each
        // block's scale times the weights' magnitudes.
        std::vector<BlockQ8> activations(n / qk5_1);
        quantize_q8(x.data(), activations.data(), n);
        double bound = 1e-3;
        for (std::int64_t i = 0; i < n; ++i)
            bound += std::fabs(widened[static_cast<std::size_t>(i)]) * activations[static_cast<std::size_t>(i / qk5_1)].d / 2;
        float const portable = dot_q5_1_portable(blocks.data(), activations.data(), n);
        EXPECT_NEAR(portable, expected, bound);
        // Both kernels sum the same integers; only the order of the float
        // totals differs.
        EXPECT_NEAR(dot_q5_1()(blocks.data(), activations.data(), n), portable, 1e-3);
    }

    TEST(Q5_1, ActivationBlocksRoundToTheirLargestMagnitude)
    {
        std::vector<float> x(64, 0.0f); // the second block stays all zero
        for (int j = 0; j < 32; ++j)
            x[static_cast<std::size_t>(j)] = static_cast<float>(j - 16) / 4.0f; // -4 ... 3.75
        std::vector<BlockQ8> blocks(2);
        quantize_q8(x.data(), blocks.data(), 64);
        EXPECT_FLOAT_EQ(blocks[0].d, 4.0f / 127.0f);
        EXPECT_EQ(blocks[0].q[0], -127);
        int sum = 0;
        for (int j = 0; j < 32; ++j) {
            EXPECT_NEAR(blocks[0].q[j] * blocks[0].d, x[static_cast<std::size_t>(j)], blocks[0].d / 2) << j;
            sum += blocks[0].q[j];
        }
        EXPECT_FLOAT_EQ(blocks[0].sum, blocks[0].d * static_cast<float>(sum));
        EXPECT_EQ(blocks[1].d, 0.0f);
        EXPECT_EQ(blocks[1].sum, 0.0f);
    }

    TEST(Q5_1, HalfFloatsRoundTrip)
    {
        for (float value : { 0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f, 0.1f })
            EXPECT_EQ(half_to_float(float_to_half(value)), half_to_float(float_to_half(half_to_float(float_to_half(value)))));
        EXPECT_EQ(half_to_float(float_to_half(1.0f)), 1.0f);
        EXPECT_EQ(half_to_float(float_to_half(-2.5f)), -2.5f);
        EXPECT_EQ(half_to_float(float_to_half(5.9604645e-08f)), 5.9604645e-08f); // the smallest subnormal
        EXPECT_TRUE(std::isinf(half_to_float(float_to_half(1e6f))));
        EXPECT_NEAR(half_to_float(float_to_half(0.1f)), 0.1f, 1e-4);
    }

}
}
