#pragma once

// The three built-in cursor pictures (0 arrow, 1 text beam, 2 pointing hand),
// drawn at build time by tools/art/cursor_pictures.py and stored as runs of
// equal premultiplied BGRA pixels, rows top to bottom.

#include <cstddef>
#include <cstdint>

namespace zevrat::render {

struct PixelRun {
    std::uint32_t count;
    std::uint32_t pixel;
};

struct EncodedCursorPicture {
    std::uint32_t width, height;
    PixelRun const* runs;
    std::size_t run_count;
};

// Index 0, 1 or 2; any other index gives the arrow.
EncodedCursorPicture const& encoded_cursor_picture(std::uint8_t index);

}
