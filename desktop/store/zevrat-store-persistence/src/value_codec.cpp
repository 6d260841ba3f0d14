/*
 * Turns single typed values into JSON text and back, for storage in a text column. Plain types go
 * straight to the JSON library, while store types pass through their persisted form in both
 * directions. Writers append to the caller's string without clearing it, and readers return either
 * the value or the reader's error.
 */
#include <zevrat/store_persistence/persisted.hpp>
#include <zevrat/store_persistence/value_codec.hpp>

#include <zevrat/json/json.hpp>

namespace zevrat::store_persistence {

namespace detail {

    bool is_json_null(std::string_view text)
    {
        // Only JSON's four white space characters are trimmed. For " null\n" `first` is 1 and
        // `last` is 4, so the four characters between are compared. Empty or blank text has no
        // `first`, and testing that before `substr` matters, since a start of npos would throw.
        auto first = text.find_first_not_of(" \t\n\r");
        auto last = text.find_last_not_of(" \t\n\r");
        return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
    }

}

void ValueCodec<bool>::write(std::string& out, bool value)
{
    json::write_text(out, value);
}
Result<bool> ValueCodec<bool>::read(std::string_view text)
{
    return json::from_text<bool>(text);
}

void ValueCodec<std::string>::write(std::string& out, std::string_view value)
{
    json::write_text(out, std::string(value));
}
Result<std::string> ValueCodec<std::string>::read(std::string_view text)
{
    return json::from_text<std::string>(text);
}

void ValueCodec<double>::write(std::string& out, double value)
{
    json::write_text(out, value);
}
Result<double> ValueCodec<double>::read(std::string_view text)
{
    return json::from_text<double>(text);
}

void ValueCodec<store::PlaybackQuality>::write(std::string& out, store::PlaybackQuality value)
{
    write_persisted(out, to_persisted(value));
}
Result<store::PlaybackQuality> ValueCodec<store::PlaybackQuality>::read(std::string_view text)
{
    ZV_TRY(auto persisted, read_persisted<store::PersistedPlaybackQuality>(text));
    return from_persisted(persisted);
}

void ValueCodec<std::optional<store::VideoEncoderKind>>::write(
    std::string& out, std::optional<store::VideoEncoderKind> value)
{
    // An empty setting still writes a value, the text null, which the reader below turns back into
    // an empty optional.
    if (value)
        write_persisted(out, to_persisted(*value));
    else
        out += "null";
}
Result<std::optional<store::VideoEncoderKind>> ValueCodec<std::optional<store::VideoEncoderKind>>::read(
    std::string_view text)
{
    // The general persisted reader refuses null for an encoder, so this setting has a reader of
    // its own that accepts it.
    ZV_TRY(auto persisted, read_preferred_video_encoder(text));
    if (!persisted)
        return std::optional<store::VideoEncoderKind> {};
    return std::optional<store::VideoEncoderKind> { from_persisted(*persisted) };
}

void ValueCodec<std::vector<store::LatestProjectSourceConfig>>::write(
    std::string& out, std::vector<store::LatestProjectSourceConfig> const& value)
{
    // The whole list is converted first, because the writer takes persisted elements; element
    // order is kept, and an empty list stays an empty list.
    std::vector<store::PersistedLatestProjectSourceConfig> persisted;
    persisted.reserve(value.size());
    for (auto const& config : value)
        persisted.push_back(to_persisted(config));
    write_persisted(out, persisted);
}
Result<std::vector<store::LatestProjectSourceConfig>> ValueCodec<std::vector<store::LatestProjectSourceConfig>>::read(
    std::string_view text)
{
    ZV_TRY(auto persisted, read_persisted<std::vector<store::PersistedLatestProjectSourceConfig>>(text));
    std::vector<store::LatestProjectSourceConfig> out;
    out.reserve(persisted.size());
    for (auto const& config : persisted)
        out.push_back(from_persisted(config));
    return out;
}

}
