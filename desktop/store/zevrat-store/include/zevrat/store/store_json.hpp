#pragma once

// The JSON descriptions of the store's types: the generated ones of every
// schema type, and those of the hand-written envelopes. Include this only
// where a type of your own nests store values; otherwise use the compiled
// entry points of <zevrat/store/json.hpp>.

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/json.hpp>
#include <zevrat/store/json.hpp>
#include <zevrat/store/store.hpp>

namespace zevrat::json {

// {"kind": PatchKind, "scope": Scope}
template<> struct Describe<store::GenericPatch> {
    static constexpr auto def = record(
        "GenericPatch", field("kind", &store::GenericPatch::kind), field("scope", &store::GenericPatch::scope));
};

// {"sequence": u32, "patch": GenericPatch}
template<> struct Describe<store::GenericPatchRecord> {
    static constexpr auto def = record("GenericPatchRecord", field("sequence", &store::GenericPatchRecord::sequence),
        field("patch", &store::GenericPatchRecord::patch));
};

template<> struct Describe<store::HistoryUpdate> {
    static constexpr auto def = record("HistoryUpdate", field("project_id", &store::HistoryUpdate::project_id),
        field("undo", &store::HistoryUpdate::undo), field("redo", &store::HistoryUpdate::redo));
};

// The snapshot of the whole store: {"root": Root, "patch_sequence": u32}.
template<> struct Describe<store::Store> {
    static constexpr auto def
        = record("Store", field("root", &store::Store::root), field("patch_sequence", &store::Store::patch_sequence));
};

}

// The codecs of every store type and envelope are instantiated once, inside
// zevrat-store (one reading road or writer per source file of src/json/), for
// the sources and sinks of the JSON runtime. A unit that nests store values
// in a type of its own instantiates only its own type's codec and calls these
// for the store values in it, instead of instantiating the whole tree anew.
#define ZV_STORE_CODEC_READ_TEXT(PREFIX, T)                                                                            \
    PREFIX bool zevrat::json::Codec<T>::read<zevrat::json::TextReader>(zevrat::json::TextReader&, T&);
#define ZV_STORE_CODEC_READ_VALUE(PREFIX, T)                                                                           \
    PREFIX bool zevrat::json::Codec<T>::read<zevrat::json::ValueSource>(zevrat::json::ValueSource&, T&);
#define ZV_STORE_CODEC_WRITE_TEXT(PREFIX, T)                                                                           \
    PREFIX void zevrat::json::Codec<T>::write<zevrat::json::TextSink>(zevrat::json::TextSink&, T const&);
#define ZV_STORE_CODEC_WRITE_VALUE(PREFIX, T)                                                                          \
    PREFIX void zevrat::json::Codec<T>::write<zevrat::json::ValueSink>(zevrat::json::ValueSink&, T const&);
#define ZV_STORE_CODEC_DEBUG(PREFIX, T) PREFIX void zevrat::json::Codec<T>::debug(zevrat::json::DebugWriter&, T const&);

// Patches' debug texts are plain members, not templates, and stay inline.
#define ZV_STORE_CODEC_EXTERN_PATCH(T)                                                                                 \
    ZV_STORE_CODEC_READ_TEXT(extern template, T)                                                                       \
    ZV_STORE_CODEC_READ_VALUE(extern template, T)                                                                      \
    ZV_STORE_CODEC_WRITE_TEXT(extern template, T)                                                                      \
    ZV_STORE_CODEC_WRITE_VALUE(extern template, T)
#define ZV_STORE_CODEC_EXTERN(T) ZV_STORE_CODEC_EXTERN_PATCH(T) ZV_STORE_CODEC_DEBUG(extern template, T)

ZV_STORE_JSON_DESCRIBED(ZV_STORE_CODEC_EXTERN)
ZV_STORE_JSON_PATCHES(ZV_STORE_CODEC_EXTERN_PATCH)
ZV_STORE_JSON_ENVELOPES(ZV_STORE_CODEC_EXTERN)
