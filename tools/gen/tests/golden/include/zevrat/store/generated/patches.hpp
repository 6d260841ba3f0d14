// Generated from tools/gen/tests/mini.schema. Do not edit.

#pragma once

#include <zevrat/store/generated/types.hpp>

#include <optional>

namespace mini {

struct RootPatch {
    using Entity = Root;
    using ScopeRecord = RootScope;
    std::optional<::zevrat::store_core::IdMap<::mini::Shelf>> shelves;
    ::zevrat::store_core::IdMap<::mini::Shelf> shelves_minsert;
    std::vector<std::string> shelves_mremove;
    std::optional<::mini::Settings> settings;
    bool operator==(RootPatch const&) const = default;
};

struct SettingsPatch {
    using Entity = Settings;
    using ScopeRecord = SettingsScope;
    std::optional<double> size;
    std::optional<::mini::Mode> mode;
    bool operator==(SettingsPatch const&) const = default;
};

struct ShelfPatch {
    using Entity = Shelf;
    using ScopeRecord = ShelfScope;
    std::optional<std::string> id;
    std::optional<::mini_ext::Key> key;
    ::zevrat::store_core::Clearable<std::string> label;
    std::vector<::zevrat::store_core::ListInsert<std::string>> tags_linsert;
    std::vector<::zevrat::store_core::ListIndex> tags_lremove;
    std::vector<std::string> tags_lappend;
    std::optional<std::vector<std::string>> tags;
    std::optional<::zevrat::store_core::IdMap<::mini::Book>> books;
    ::zevrat::store_core::IdMap<::mini::Book> books_minsert;
    std::vector<std::string> books_mremove;
    ::zevrat::store_core::Clearable<std::string> template_;
    bool operator==(ShelfPatch const&) const = default;
};

// A patch of any entity kind. The kinds much larger than the rest are held
// in a box, so that a patch is about the size of its usual kinds.
struct PatchKind {
    using Value = std::variant<::zevrat::store_core::Box<RootPatch>, SettingsPatch, ShelfPatch>;
    Value value;

    PatchKind() = default;
    PatchKind(RootPatch v);
    PatchKind(SettingsPatch v);
    PatchKind(ShelfPatch v);
    // Defined in the generated sources (variant_wrapper_members), so that
    // code using the type does not compile the variant's constructors,
    // copies, moves and comparison again.
    PatchKind(PatchKind const&);
    PatchKind(PatchKind&&) noexcept(std::is_nothrow_move_constructible_v<Value>);
    PatchKind& operator=(PatchKind const&);
    PatchKind& operator=(PatchKind&&) noexcept(std::is_nothrow_move_assignable_v<Value>);
    ~PatchKind();

    template<typename V>
    using Held = std::conditional_t<std::is_same_v<V, RootPatch>, ::zevrat::store_core::Box<V>, V>;
    template<typename V>
    bool is() const { return std::holds_alternative<Held<V>>(value); }
    template<typename V>
    V const* get_if() const
    {
        auto const* held = std::get_if<Held<V>>(&value);
        return held ? &::zevrat::store_core::unbox(*held) : nullptr;
    }
    template<typename V>
    V* get_if()
    {
        auto* held = std::get_if<Held<V>>(&value);
        return held ? &::zevrat::store_core::unbox(*held) : nullptr;
    }
    std::size_t index() const { return value.index(); }
    bool operator==(PatchKind const&) const;
};

// Finds the entity of kind E that `scope` names, following each id of the
// entity's path through the scope's accessor for that id. Null when an id is
// missing from the scope or from its map.
template<typename E>
E* locate(mini::Root&, Scope const&);

template<>
Root* locate<Root>(Root&, Scope const&);
// Applies the patch and returns its inverse; none when a list position is
// out of range, in which case nothing changed.
std::optional<RootPatch> apply(RootPatch const&, Root&);
bool changes_saved_project(RootPatch const&);
bool is_empty(RootPatch const&);

template<>
Settings* locate<Settings>(Root&, Scope const&);
// Applies the patch and returns its inverse; none when a list position is
// out of range, in which case nothing changed.
std::optional<SettingsPatch> apply(SettingsPatch const&, Settings&);
bool changes_saved_project(SettingsPatch const&);
bool is_empty(SettingsPatch const&);

template<>
Shelf* locate<Shelf>(Root&, Scope const&);
// Applies the patch and returns its inverse; none when a list position is
// out of range, in which case nothing changed.
std::optional<ShelfPatch> apply(ShelfPatch const&, Shelf&);
bool changes_saved_project(ShelfPatch const&);
bool is_empty(ShelfPatch const&);

}
