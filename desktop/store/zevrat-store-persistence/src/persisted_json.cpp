#include "persisted_json.hpp"

#include <zevrat/store_persistence/persisted.hpp>

namespace zevrat::persistence {

template<typename T> void write_persisted(std::string& out, T const& value)
{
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
    return json::from_text<T>(text);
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
