#pragma once

// Our own conversions between 4:2:0 planar YUV and RGBA at one size, used by
// the scaler in place of libswscale for the pairs below. They give what
// libswscale gives for the same pair as our scaler sets it up (its default
// BT.601 matrix, limited range unless the format is a JPEG one, full-range
// RGB):
// - YUV to RGBA: libswscale's unscaled converter, bit for bit: each chroma
//   sample serves the two by two pixels it covers, and the arithmetic is
//   its 16-bit fixed point (the products keep their high half).
// - RGBA to YUV: luma bit for bit; each chroma sample is taken from the
//   average of the two pixels of the second row of its two by two block
//   (nearest-neighbour vertically, as SWS_POINT picks it), within one step
//   of libswscale's rounding.
// Each is written with GCC's vector types and compiled for plain x86-64 (or
// whatever the target is), AVX2 and AVX-512 (with its 16-bit instructions);
// the widest one the processor runs is picked once, at the first call.
// Called by the scaler's owner only; no state is shared but that choice.

#include <cstddef>
#include <cstdint>

namespace zevrat::avbind::scaling::detail {

enum class Vectors : std::uint8_t { Plain, Avx2, Avx512 };

// Whether this processor runs the routines compiled for `vectors`; Plain
// always.
bool supports(Vectors vectors);
// The widest routines this processor runs.
Vectors widest();

enum class Range : std::uint8_t { Limited, Full };

// Three planes of a 4:2:0 picture: the chroma planes have (width + 1) / 2
// samples a row and (height + 1) / 2 rows. Strides are in bytes and may be
// negative, as FFmpeg's may.
template<typename Byte> struct Planes {
    Byte* y;
    Byte* u;
    Byte* v;
    std::ptrdiff_t y_stride;
    std::ptrdiff_t u_stride;
    std::ptrdiff_t v_stride;
};

// `height` must be even; any width. Every output pixel's alpha is 255.
void yuv420_to_rgba(Vectors vectors, Planes<std::uint8_t const> const& in, Range range, std::uint8_t* out,
    std::ptrdiff_t out_stride, int width, int height);

// `width` and `height` must be even; the input's alpha is not read. The
// output is limited-range.
void rgba_to_yuv420(Vectors vectors, std::uint8_t const* in, std::ptrdiff_t in_stride,
    Planes<std::uint8_t> const& out, int width, int height);

}
