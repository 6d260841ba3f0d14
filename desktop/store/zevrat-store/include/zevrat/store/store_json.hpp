#pragma once

// The JSON descriptions of the store's types: the generated ones of every
// schema type, and those of the hand-written envelopes. Include this only
// where a type of your own nests store values; otherwise use the compiled
// entry points of <zevrat/store/json.hpp>.

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/json.hpp>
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
