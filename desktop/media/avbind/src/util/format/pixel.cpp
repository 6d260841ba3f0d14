#include <zevrat/avbind/format.hpp>

#include <array>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace zevrat::avbind {

namespace {

    struct PixelRow {
        std::string_view name;
        int value;
    };

    // Indexed by the variant: its name and FFmpeg's value for it.
    constexpr PixelRow pixel_rows[] = {
        { "None", AV_PIX_FMT_NONE },
#define ZEVRAT_AVBIND_PIXEL_ROW(name, symbol) { #name, AV_PIX_FMT_##symbol },
        ZEVRAT_AVBIND_PIXELS(ZEVRAT_AVBIND_PIXEL_ROW)
#undef ZEVRAT_AVBIND_PIXEL_ROW
    };
    constexpr std::size_t variant_count = std::size(pixel_rows);

    // FFmpeg value to variant. An alias shares its value with the explicit
    // variant declared before it, and the first variant of a value wins.
    constexpr std::array<Pixel, AV_PIX_FMT_NB> reverse = [] {
        std::array<Pixel, AV_PIX_FMT_NB> table {};
        for (auto& entry : table)
            entry = Pixel::None;
        for (std::size_t i = variant_count; i-- > 1;)
            table[static_cast<std::size_t>(pixel_rows[i].value)] = static_cast<Pixel>(i);
        return table;
    }();

}

std::string_view pixel_name(Pixel pixel)
{
    auto const index = static_cast<std::size_t>(pixel);
    return index < variant_count ? pixel_rows[index].name : "None";
}

int to_ffmpeg(Pixel pixel)
{
    auto const index = static_cast<std::size_t>(pixel);
    return index < variant_count ? pixel_rows[index].value : AV_PIX_FMT_NONE;
}

Pixel pixel_from(int value)
{
    if (value < 0 || value >= AV_PIX_FMT_NB)
        return Pixel::None;
    return reverse[static_cast<std::size_t>(value)];
}

}
