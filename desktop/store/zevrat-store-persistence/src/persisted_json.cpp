// The persisted forms, read and written through the store's generated JSON
// descriptions, plus the two rules the stored forms add to them:
// - A required f64 holding null reads as NaN. The writer writes a value that
//   is not finite as null, so without this one such value (a recovery
//   progress computed as NaN) would make the whole project unloadable.
// - `PersistedScreenZoom` writes its own `kind` key before its fields; readers
//   ignore that key like any other unknown one, and its array form holds the
//   two fields only.

#include <zevrat/store_persistence/persisted.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/json.hpp>

namespace zevrat::store_persistence {

namespace {

    constexpr json::ReadOptions stored_rules { .null_f64_as_nan = true };

}

template<typename T> void write_persisted(std::string& out, T const& value)
{
    if constexpr (std::is_same_v<T, store::PersistedSceneTimelineSegmentKind>) {
        // The zoom of a zoom segment carries its own tag ahead of its fields.
        auto const* zoom = value.template get_if<store::PersistedSceneTimelineSegmentKind::ScreenZoom>();
        if (zoom && zoom->screen_zoom) {
            std::string fields;
            json::write_text(fields, *zoom->screen_zoom);
            out += R"({"kind":"ScreenZoom","screen_zoom":{"kind":"PersistedScreenZoom",)";
            out.append(fields, 1);
            out += '}';
            return;
        }
    }
    json::write_text(out, value);
}

template<typename T> std::string write_persisted(T const& value)
{
    std::string out;
    write_persisted(out, value);
    return out;
}

template<typename T> Result<T> read_persisted(std::string_view text)
{
    return json::from_text<T>(text, stored_rules);
}

Result<std::optional<store::PersistedVideoEncoderKind>> read_preferred_video_encoder(std::string_view text)
{
    return json::from_text<std::optional<store::PersistedVideoEncoderKind>>(text);
}

#define ZV_PERSISTED_FORM(T)                                                                                           \
    template void write_persisted<T>(std::string&, T const&);                                                          \
    template std::string write_persisted<T>(T const&);                                                                 \
    template Result<T> read_persisted<T>(std::string_view);

ZV_PERSISTED_FORM(store::PersistedMediaKind)
ZV_PERSISTED_FORM(store::PersistedMediaStatus)
ZV_PERSISTED_FORM(store::PersistedSourceKind)
ZV_PERSISTED_FORM(store::PersistedSourceConfiguration)
ZV_PERSISTED_FORM(store::PersistedTranscriptionStatus)
ZV_PERSISTED_FORM(store::PersistedSceneTimelineSegmentKind)
ZV_PERSISTED_FORM(store::PersistedPlaybackQuality)
ZV_PERSISTED_FORM(store::PersistedVideoEncoderKind)
ZV_PERSISTED_FORM(std::vector<store::PersistedLatestProjectSourceConfig>)
ZV_PERSISTED_FORM(std::vector<std::string>)
#undef ZV_PERSISTED_FORM

}
