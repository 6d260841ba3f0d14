#pragma once

// The store: the whole state of the application as one tree of plain values,
// and the only ways it changes, patches applied where their scopes point and
// numbered patch records applied in strict sequence.
//
// The types of the tree, their scopes, patches and builders are generated
// from desktop/store/schema/store.schema; the UI commands that the tree holds
// (menus, notification actions) from commands.schema, see
// <zevrat/store/command.hpp>. Nothing here takes a lock: the owner of a tree
// (the store manager under its write lock, the playback service for its
// replica) gives `apply_patch` and `apply_records` exclusive access for the
// duration of the call.

#include <zevrat/base/result.hpp>
#include <zevrat/store/generated/builders.hpp>
#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store/generated/types.hpp>
// After the types: the command kinds carry the tree's values.
#include <zevrat/store/command.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::store {

// A patch and the scope of the entity it changes.
struct GenericPatch {
    PatchKind kind;
    Scope scope;

    GenericPatch() = default;
    GenericPatch(PatchKind kind, Scope scope)
        : kind(std::move(kind))
        , scope(std::move(scope))
    {
    }

    // True when the patch carries a field that counts as a change of a
    // project's saved content. Looks at the patch alone, not at the tree.
    bool changes_saved_project() const;

    bool operator==(GenericPatch const&) const = default;
};

// The ordered list of patches that one command's handlers commit onto.
using PatchList = std::vector<GenericPatch>;

// A patch shared by every holder of a record and never changed once made.
using SharedPatch = std::shared_ptr<GenericPatch const>;

// A numbered patch: the unit in which changes leave the store. Copying a
// record shares its patch.
struct GenericPatchRecord {
    std::uint32_t sequence = 0;
    SharedPatch patch;

    friend bool operator==(GenericPatchRecord const& a, GenericPatchRecord const& b)
    {
        if (a.sequence != b.sequence)
            return false;
        if (!a.patch || !b.patch)
            return a.patch == b.patch;
        return *a.patch == *b.patch;
    }
};

// The error of applying records.
class StoreError {
public:
    enum class Kind {
        NonContiguous,
        Error,
    };

    static StoreError non_contiguous() { return StoreError(Kind::NonContiguous, std::nullopt); }
    static StoreError error(zevrat::Error error) { return StoreError(Kind::Error, std::move(error)); }

    Kind kind() const { return m_kind; }
    std::string to_string() const;
    zevrat::Error to_error() const;

private:
    StoreError(Kind kind, std::optional<zevrat::Error> error)
        : m_kind(kind)
        , m_error(std::move(error))
    {
    }

    Kind m_kind;
    std::optional<zevrat::Error> m_error;
};

// The undo and redo depth of one project's history.
struct HistoryUpdate {
    std::string project_id;
    std::uint32_t undo = 0;
    std::uint32_t redo = 0;

    bool operator==(HistoryUpdate const&) const = default;
};

// What the store manager broadcasts: records just applied, or a history change.
using StoreUpdate = std::variant<std::vector<GenericPatchRecord>, HistoryUpdate>;

struct Store {
    Root root;
    // The sequence number of the last record applied to this tree; 0 when new.
    std::uint32_t patch_sequence = 0;

    // Applies one patch to the entity that its scope names and returns the
    // inverse under a copy of the same scope. Returns none, leaving the tree
    // as it was, when the scope names no entity of the patch's kind, or when
    // the patch carries a list position outside its list (logged as an error).
    static std::optional<GenericPatch> apply_patch(Root& root, GenericPatch const& patch);

    // Applies records in the order given under the sequence rule: a record at
    // or below `patch_sequence` is skipped with a warning, the next number is
    // applied (and counted even when its patch named nothing), any other
    // number stops with "Patch sequence is not contiguous", keeping what was
    // applied before it. Once `patch_sequence` has reached the last number a
    // record can carry, every further record is the error "patch sequence
    // exhausted". Returns the inverses, newest first.
    Result<std::vector<SharedPatch>> apply_records(std::vector<GenericPatchRecord> const& records);

    bool operator==(Store const&) const = default;
};

// A command's new patches, shared so that a record and a history entry can
// hold the same value.
std::vector<SharedPatch> share_patches(PatchList patches);

// Numbers patches into records in list order, the first one above
// `patch_sequence`: a command's new patches and the stored steps of the undo
// and redo history alike. Fails with "patch sequence exhausted", numbering
// nothing, when the numbers would pass the last that a record can carry.
Result<std::vector<GenericPatchRecord>> number_patches(std::uint32_t patch_sequence, std::vector<SharedPatch> patches);

// The error texts of the sequence rule.
inline constexpr std::string_view non_contiguous_text = "Patch sequence is not contiguous";
inline constexpr std::string_view sequence_exhausted_text = "patch sequence exhausted";

}
