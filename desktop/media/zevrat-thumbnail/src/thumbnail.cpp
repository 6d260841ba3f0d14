/*
 * Fits an RGB picture into a box and encodes it as JPEG in memory. The box gives the target size,
 * the scaler resizes, its rows are packed, and libjpeg compresses them one at a time. A libjpeg
 * failure leaves through a long jump and comes back to the caller as an Error.
 */
#include <zevrat/thumbnail/thumbnail.hpp>

#include <zevrat/avbind/software.hpp>

#include <fmt/format.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" {
#include <jpeglib.h>
#include <libavutil/frame.h>
}

namespace zevrat::thumbnail {

namespace {

    // Converting a float outside the target's range is undefined, so both ends are cut first. The
    // negated test also turns NaN into 0. As a float 4294967295 is 4294967296, so what passes is
    // at most 4294967040, which fits.
    std::uint32_t saturate(float value)
    {
        if (!(value > 0.0f))
            return 0;
        if (value >= 4294967295.0f)
            return std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(value);
    }

    // libjpeg reports failures by calling error_exit, which must not return:
    // it jumps back to the encoder, which owns no C++ object between the
    // jump's set and its target.
    struct JpegError {
        // Must stay the first member: libjpeg knows only this part, and jpeg_fail casts its
        // address back to the whole JpegError.
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
    };

    [[noreturn]] void jpeg_fail(j_common_ptr info)
    {
        auto* error = reinterpret_cast<JpegError*>(info->err);
        (*info->err->format_message)(info, error->message);
        std::longjmp(error->jump, 1);
    }

}

// A 120x67 picture in a 200x200 box has aspect 1.79 against 1, so it is 200 wide and 200 / 1.79 =
// 111.67, rounded to 112, high. A side can come out as 0: 1000x1 in the same box gives a height of
// 0.2, rounded to 0. Callers must check for that.
Size fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height)
{
    float const aspect = static_cast<float>(width) / static_cast<float>(height);
    float const box_aspect = static_cast<float>(max_width) / static_cast<float>(max_height);
    if (aspect > box_aspect)
        return { max_width, saturate(std::round(static_cast<float>(max_width) / aspect)) };
    return { saturate(std::round(aspect * static_cast<float>(max_height))), max_height };
}

Result<std::vector<std::uint8_t>> encode_jpeg(
    std::span<std::uint8_t const> rgb, std::uint32_t width, std::uint32_t height, int quality)
{
    if (width == 0 || height == 0 || rgb.size() < std::size_t { width } * height * 3)
        return Error(fmt::format("A {}x{} picture needs more than {} bytes", width, height, rgb.size()));

    jpeg_compress_struct info {};
    JpegError error {};
    unsigned char* output = nullptr;
    unsigned long output_size = 0;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    // Set before jpeg_create_compress, which can already fail. As info starts zeroed, destroying
    // it is harmless even then.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(output);
        return Error(fmt::format("Failed to encode JPEG: {}", error.message));
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output, &output_size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space and set their own quality, so they come after
    // the first and before jpeg_set_quality.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t { info.next_scanline } * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing flushes the last bytes and sets output and output_size, so they are read only
    // afterwards.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(output, output + output_size);
    std::free(output);
    return bytes;
}

Result<Thumbnail> encode_rgb(std::span<std::uint8_t const> rgb, std::uint32_t width, std::uint32_t height,
    std::uint32_t max_width, std::uint32_t max_height)
{
    // Checked here as well as in encode_jpeg, which sees only the scaled copy: the scaler reads
    // the source through a bare pointer that carries no length.
    if (width == 0 || height == 0 || rgb.size() < std::size_t { width } * height * 3)
        return Error(fmt::format("A {}x{} picture needs more than {} bytes", width, height, rgb.size()));
    Size const size = fit_into_box(width, height, max_width, max_height);
    // Catches a box with a zero side and pictures so thin that their short side rounds to 0.
    if (size.width == 0 || size.height == 0)
        return Error(fmt::format("A {}x{} picture does not fit a {}x{} box", width, height, max_width, max_height));

    using avbind::Pixel;
    ZV_TRY(auto scaler,
        avbind::scaling::Context::get({ Pixel::RGB24, width, height }, { Pixel::RGB24, size.width, size.height },
            avbind::scaling::lanczos, 3.0));
    auto input = avbind::frame::Video::empty();
    input.raw()->format = avbind::to_ffmpeg(Pixel::RGB24);
    input.raw()->width = static_cast<int>(width);
    input.raw()->height = static_cast<int>(height);
    input.raw()->data[0] = const_cast<std::uint8_t*>(rgb.data());
    input.raw()->linesize[0] = static_cast<int>(width * 3);
    auto output = avbind::frame::Video::empty();
    auto scaled = scaler.run(input, output);
    input.raw()->data[0] = nullptr; // borrowed: the frame must not free it
    ZV_TRY_VOID(std::move(scaled).plain());

    // The scaler's rows are padded; JPEG takes them packed.
    std::vector<std::uint8_t> packed(std::size_t { size.width } * size.height * 3);
    auto const plane = output.plane(0);
    for (std::uint32_t y = 0; y < size.height; ++y)
        std::memcpy(packed.data() + std::size_t { y } * size.width * 3,
            plane.data() + std::size_t { y } * static_cast<std::size_t>(output.line_size(0)), std::size_t { size.width } * 3);
    ZV_TRY(auto bytes, encode_jpeg(packed, size.width, size.height, 90));
    return Thumbnail { ThumbnailFormat { Jpeg {} }, std::move(bytes), size.width, size.height };
}

}
