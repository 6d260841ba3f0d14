#pragma once

// zevrat-json: the JSON runtime every serialized type stands on.
//
// DECLARING A TYPE. Specialize `zevrat::json::Describe<T>` after the type,
// listing its fields (or variants) once, in declaration order:
//
//     struct Time { std::int64_t value = 0; std::int32_t timescale = 0; };
//     struct Take {
//         std::string id;
//         std::optional<std::string> name;              // optional: absent or null is none
//         json::IdMap<Clip> clips;                      // map keyed by id, written in key order
//         std::vector<std::pair<std::uint32_t, Clip>> clips_linsert;
//     };
//     template<> struct zevrat::json::Describe<Take> {
//         static constexpr auto def = record("Take",
//             field("id", &Take::id),
//             field("name", &Take::name),
//             field("clips", &Take::clips),
//             field("clips_linsert", &Take::clips_linsert, Presence::Defaulted));
//     };
//
// A field is required unless its member is a std::optional (then optional);
// pass `Presence::Defaulted` for keys that keep the member's default when
// absent (patch records); a patch of a field that may be empty is a
// `Nullable<T>` (absent: unchanged and not written; null: clear; value: set). An enumeration is a std::variant (or a
// class derived from one, `using variant::variant;`) whose alternatives are listed in order:
//
//     struct Recording {}; struct Ready {}; struct Recovering { double progress = 0; };
//     struct MediaStatus : std::variant<Recording, Ready, Recovering> { using variant::variant; };
//     template<> struct zevrat::json::Describe<MediaStatus> {
//         static constexpr auto def = tagged("MediaStatus", "kind",
//             unit<Recording>("Recording"),
//             unit<Ready>("Ready"),
//             with_fields<Recovering>("Recovering", "", field("progress", &Recovering::progress)));
//     };
//
// `tagged(name, tag_key, ...)` is internally tagged (tag `kind`, `type` or
// `__patch_kind`) with `unit<Alt>(wire[, name])`, `with_fields<Alt>(wire,
// name, fields...)` and `wraps<Record>(wire[, name])` (the record's fields
// beside the tag, as `Scope`'s variants). `external(name, ...)` is externally
// tagged with `unit`, `with_fields`, `holds(wire, &Alt::member)` (one value)
// and `positional<Alt>(wire, name, fields...)`. `wire` is the name in JSON
// ("project.name.update"), `name` the declared name for texts
// ("ProjectNameUpdate"; empty means the same as wire). `newtype(name,
// &T::member)` makes a record that reads and writes as its one value (`LSeq`).
// Field types: bool, the fixed-width integers, `Usize`, float, double,
// std::string, std::filesystem::path ("path string"), `Value` (any JSON),
// std::optional, `Nullable`, std::vector, `IdMap`, std::pair and
// std::shared_ptr<T const> (a shared box), and every described type.
//
// READING ROADS (each gives the value or one error text):
//     from_text<T>(text[, options]) JSON text, one pass; errors end " at line L column C"
//     from_value<T>(value[, options]) a parsed value (unique keys, byte order; tags by name)
//     from_buffered<T>(value)   a buffered value (text order, repeated keys; tags by name or index)
// WRITERS: to_text(v) compact, declaration order; to_value(v) a parsed value
// (keys sorted when written as text); to_pretty_text(v); debug_text(v) and
// debug_text_alternate(v) for logs. All message texts live in texts.hpp.

#include <zevrat/json/codec.hpp>
#include <zevrat/json/source.hpp>
#include <zevrat/json/texts.hpp>
#include <zevrat/json/value.hpp>

#include <zevrat/base/result.hpp>

namespace zevrat::json {

template<typename T> Result<T> from_text(std::string_view text, ReadOptions options = {})
{
    TextReader reader(text);
    reader.options = options;
    T out {};
    if (!Codec<T>::read(reader, out) || !reader.finish())
        return Error(reader.error().to_string());
    return out;
}

// Bytes from outside (a response body): read like text; strings must be UTF-8.
template<typename T> Result<T> from_bytes(std::string_view bytes)
{
    return from_text<T>(bytes);
}

template<typename T> Result<T> from_value(Value value, ReadOptions options = {})
{
    ValueSource source(value, Road::Parsed);
    source.options = options;
    T out {};
    if (!Codec<T>::read(source, out))
        return Error(source.error().message);
    return out;
}

template<typename T> Result<T> from_buffered(Value value)
{
    ValueSource source(value, Road::Buffered);
    T out {};
    if (!Codec<T>::read(source, out))
        return Error(source.error().message);
    return out;
}

template<typename T> void write_text(std::string& out, T const& value)
{
    TextSink sink(out);
    Codec<T>::write(sink, value);
}

template<typename T>
requires(!std::is_same_v<T, Value>) std::string to_text(T const& value)
{
    std::string out;
    out.reserve(128);
    write_text(out, value);
    return out;
}

// The compact text, or the error of a value that cannot be written (a path
// that is not UTF-8). `to_text` is for types that cannot fail.
template<typename T> Result<std::string> try_to_text(T const& value)
{
    std::string out;
    out.reserve(128);
    TextSink sink(out);
    Codec<T>::write(sink, value);
    if (!sink.error().empty())
        return Error(sink.error());
    return out;
}

template<typename T> Value to_value(T const& value)
{
    ValueSink sink(true);
    Codec<T>::write(sink, value);
    return sink.take();
}

template<typename T>
requires(!std::is_same_v<T, Value>) std::string to_pretty_text(T const& value)
{
    ValueSink sink(false);
    Codec<T>::write(sink, value);
    return to_pretty_text(sink.take());
}

template<typename T> std::string debug_text(T const& value)
{
    std::string out;
    DebugWriter writer(out, false);
    Codec<T>::debug(writer, value);
    return out;
}

template<typename T> std::string debug_text_alternate(T const& value)
{
    std::string out;
    DebugWriter writer(out, true);
    Codec<T>::debug(writer, value);
    return out;
}

}
