#pragma once

#include <cstddef>

namespace zevrat::onnx::detail {

// The dot product of two float rows with eight running sums, which the
// compiler keeps in one vector register: a single running sum would have to
// add in order and could not be vectorized.
inline float dot(float const* a, float const* b, std::size_t n)
{
    float sums[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (std::size_t k = 0; k < 8; ++k)
            sums[k] += a[i + k] * b[i + k];
    }
    float total = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
    for (; i < n; ++i)
        total += a[i] * b[i];
    return total;
}

}
