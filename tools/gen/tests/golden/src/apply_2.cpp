// Generated from tools/gen/tests/mini.schema. Do not edit.

#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store_core/patch.hpp>

namespace mini {

using namespace ::zevrat::store_core;

PatchKind::PatchKind(RootPatch v)
    : value(std::in_place_type<::zevrat::store_core::Box<RootPatch>>, std::move(v))
{
}
PatchKind::PatchKind(SettingsPatch v)
    : value(std::in_place_type<SettingsPatch>, std::move(v))
{
}
PatchKind::PatchKind(ShelfPatch v)
    : value(std::in_place_type<ShelfPatch>, std::move(v))
{
}
PatchKind::PatchKind(PatchKind const&) = default;
PatchKind::PatchKind(PatchKind&&) noexcept(std::is_nothrow_move_constructible_v<Value>) = default;
PatchKind& PatchKind::operator=(PatchKind const&) = default;
PatchKind& PatchKind::operator=(PatchKind&&) noexcept(std::is_nothrow_move_assignable_v<Value>) = default;
PatchKind::~PatchKind() = default;
bool PatchKind::operator==(PatchKind const& other) const { return value == other.value; }

static constexpr auto shelf_fields = std::make_tuple(
    value_field("id", &ShelfPatch::id, &Shelf::id, Saved::Yes),
    value_field("key", &ShelfPatch::key, &Shelf::key, Saved::Yes),
    optional_field("label", &ShelfPatch::label, &Shelf::label, Saved::Yes),
    list_field("tags", &ShelfPatch::tags_linsert, &ShelfPatch::tags_lremove, &ShelfPatch::tags_lappend, &ShelfPatch::tags, &Shelf::tags, Saved::Yes),
    map_field("books", &ShelfPatch::books, &ShelfPatch::books_minsert, &ShelfPatch::books_mremove, &Shelf::books, Saved::No),
    optional_field("template", &ShelfPatch::template_, &Shelf::template_, Saved::Yes));

template<>
Shelf* locate<Shelf>(Root& root, Scope const& scope)
{
    return entry(locate<Root>(root, scope), &Root::shelves, scope.shelf_id());
}

std::optional<ShelfPatch> apply(ShelfPatch const& patch, Shelf& entity)
{
    return apply_fields(patch, entity, shelf_fields, "Shelf");
}

bool changes_saved_project(ShelfPatch const& patch)
{
    return carries_saved(patch, shelf_fields);
}

bool is_empty(ShelfPatch const& patch)
{
    return !carries_any(patch, shelf_fields);
}

}
