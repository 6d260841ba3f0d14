#pragma once

// The JSON forms and debug texts of the store's types, compiled once inside
// zevrat-store: users call these instead of instantiating the JSON runtime's
// templates over the whole state tree themselves.
//
// Every declared store type (records, enumerations, entities, scope records,
// `Scope`, the entity patches, `PatchKind`) and the envelopes `GenericPatch`,
// `GenericPatchRecord`, a list of records, `HistoryUpdate` and `Store` (the
// snapshot {root, patch_sequence}) have:
//
//     store_from_text<T>(text)       JSON text, one pass; errors end " at line L column C"
//     store_from_value<T>(value)     a parsed value
//     store_from_buffered<T>(value)  a buffered value (tags also by position)
//     store_to_text(v)               compact text, declaration order
//     store_to_value(v)              a value tree (keys sorted when printed)
//     store_to_pretty_text(v)        the value tree printed with indentation
//     store_debug_text(v)            one-line developer text
//     store_debug_text_alternate(v)  the multi-line developer text
//
// The JSON descriptions themselves are in <zevrat/store/store_json.hpp>, for
// code that nests store values in types of its own.

#include <zevrat/base/result.hpp>
#include <zevrat/json/value.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store/timeline_pieces.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store {

template<typename T> Result<T> store_from_text(std::string_view text);
template<typename T> Result<T> store_from_value(json::Value value);
template<typename T> Result<T> store_from_buffered(json::Value value);
template<typename T> std::string store_to_text(T const& value);
template<typename T> json::Value store_to_value(T const& value);
template<typename T> std::string store_to_pretty_text(T const& value);
template<typename T> std::string store_debug_text(T const& value);
template<typename T> std::string store_debug_text_alternate(T const& value);

// A list of patch records, as the page and the playback service receive them.
using PatchRecords = std::vector<GenericPatchRecord>;

// The developer text of a resolved layout piece: its four fields by name, the
// borrowed segment and the kind as None or Some(...), each time as its tick
// count followed by the seconds, "15000 (1.5s)".
std::string store_debug_text(AbsoluteLayoutSegment const& piece);

}

#include <zevrat/store/generated/json_api.hpp>

// The hand-written envelopes, as an X-macro list beside the generated one.
#define ZV_STORE_JSON_ENVELOPES(X)                                                                                     \
    X(::zevrat::store::GenericPatch)                                                                                   \
    X(::zevrat::store::GenericPatchRecord)                                                                             \
    X(::zevrat::store::PatchRecords)                                                                                   \
    X(::zevrat::store::HistoryUpdate)                                                                                  \
    X(::zevrat::store::Store)

// Declares (with `extern template`) or defines (with `template`) the entry
// points of one type.
#define ZV_STORE_JSON_READ_TEXT(PREFIX, T)                                                                             \
    PREFIX ::zevrat::Result<T> zevrat::store::store_from_text<T>(std::string_view);
#define ZV_STORE_JSON_READ_VALUE(PREFIX, T)                                                                            \
    PREFIX ::zevrat::Result<T> zevrat::store::store_from_value<T>(::zevrat::json::Value);                              \
    PREFIX ::zevrat::Result<T> zevrat::store::store_from_buffered<T>(::zevrat::json::Value);
#define ZV_STORE_JSON_WRITE_TEXT(PREFIX, T) PREFIX std::string zevrat::store::store_to_text<T>(T const&);
#define ZV_STORE_JSON_WRITE_VALUE(PREFIX, T)                                                                           \
    PREFIX ::zevrat::json::Value zevrat::store::store_to_value<T>(T const&);                                           \
    PREFIX std::string zevrat::store::store_to_pretty_text<T>(T const&);
#define ZV_STORE_JSON_DEBUG(PREFIX, T)                                                                                 \
    PREFIX std::string zevrat::store::store_debug_text<T>(T const&);                                                   \
    PREFIX std::string zevrat::store::store_debug_text_alternate<T>(T const&);

#define ZV_STORE_JSON_EXTERN(T)                                                                                        \
    ZV_STORE_JSON_READ_TEXT(extern template, T)                                                                        \
    ZV_STORE_JSON_READ_VALUE(extern template, T)                                                                       \
    ZV_STORE_JSON_WRITE_TEXT(extern template, T)                                                                       \
    ZV_STORE_JSON_WRITE_VALUE(extern template, T)                                                                      \
    ZV_STORE_JSON_DEBUG(extern template, T)

ZV_STORE_JSON_TYPES(ZV_STORE_JSON_EXTERN)
ZV_STORE_JSON_ENVELOPES(ZV_STORE_JSON_EXTERN)
