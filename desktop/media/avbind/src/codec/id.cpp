/*
 * Converts codec ids between our enum and FFmpeg's numbers and looks up their names. The
 * conversions are casts that keep every number, listed or not; only `is_listed` and `id_name`
 * consult the table, which is generated from the codec list macro and searched by halves.
 */
#include <zevrat/avbind/codec.hpp>

#include <algorithm>
#include <array>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace zevrat::avbind::codec {

namespace {

    struct CodecRow {
        std::uint32_t value;
        std::string_view name;
    };

    constexpr CodecRow listed[] = {
#define ZEVRAT_AVBIND_CODEC_ROW(name, symbol) { AV_CODEC_ID_##symbol, #symbol },
        ZEVRAT_AVBIND_CODEC_IDS(ZEVRAT_AVBIND_CODEC_ROW)
#undef ZEVRAT_AVBIND_CODEC_ROW
    };

    // Sorted by value for the name lookup.
    auto const by_value = [] {
        std::array<CodecRow, std::size(listed)> rows {};
        std::copy(std::begin(listed), std::end(listed), rows.begin());
        // `find` relies on this order, as the macro list need not follow the numeric values.
        std::sort(rows.begin(), rows.end(), [](CodecRow a, CodecRow b) { return a.value < b.value; });
        return rows;
    }();

    CodecRow const* find(std::uint32_t value)
    {
        auto it = std::lower_bound(
            by_value.begin(), by_value.end(), value, [](CodecRow row, std::uint32_t v) { return row.value < v; });
        // lower_bound stops at the first row not below `value`, which may be a larger one, hence
        // the equality test.
        return it != by_value.end() && it->value == value ? &*it : nullptr;
    }

}

Id id_from(std::uint32_t value)
{
    return static_cast<Id>(value);
}

std::uint32_t to_ffmpeg(Id id)
{
    return static_cast<std::uint32_t>(id);
}

bool is_listed(Id id)
{
    return id != Id::None && find(to_ffmpeg(id)) != nullptr;
}

// An id missing from the table gives an empty view.
std::string_view id_name(Id id)
{
    if (id == Id::None)
        return "NONE";
    auto const* row = find(to_ffmpeg(id));
    return row ? row->name : std::string_view {};
}


}
