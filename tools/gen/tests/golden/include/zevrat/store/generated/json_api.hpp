// Generated from tools/gen/tests/mini.schema. Do not edit.

#pragma once

// Included by <zevrat/store/json.hpp>: the types whose JSON entry points
// zevrat-store compiles, as an X-macro list.

#define ZV_STORE_JSON_TYPES(X) \
    X(::mini::Scope) \
    X(::mini::PatchKind) \
    X(::mini::RootScope) \
    X(::mini::SettingsScope) \
    X(::mini::ShelfScope) \
    X(::mini::RootPatch) \
    X(::mini::SettingsPatch) \
    X(::mini::ShelfPatch) \
    X(::mini::Root) \
    X(::mini::Settings) \
    X(::mini::Shelf) \
    X(::mini::Book) \
    X(::mini::Note) \
    X(::mini::Mode) \
    X(::mini::Shape)
