// Generated from tools/gen/tests/mini.schema. Do not edit.

#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store_core/patch.hpp>

namespace mini {

using namespace ::zevrat::store_core;

Scope::Scope(RootScope v)
    : value(std::in_place_type<RootScope>, std::move(v))
{
}
Scope::Scope(SettingsScope v)
    : value(std::in_place_type<SettingsScope>, std::move(v))
{
}
Scope::Scope(ShelfScope v)
    : value(std::in_place_type<ShelfScope>, std::move(v))
{
}
Scope::Scope(Scope const&) = default;
Scope::Scope(Scope&&) noexcept(std::is_nothrow_move_constructible_v<Value>) = default;
Scope& Scope::operator=(Scope const&) = default;
Scope& Scope::operator=(Scope&&) noexcept(std::is_nothrow_move_assignable_v<Value>) = default;
Scope::~Scope() = default;
bool Scope::operator==(Scope const& other) const { return value == other.value; }

static constexpr auto root_fields = std::make_tuple(
    map_field("shelves", &RootPatch::shelves, &RootPatch::shelves_minsert, &RootPatch::shelves_mremove, &Root::shelves, Saved::No),
    value_field("settings", &RootPatch::settings, &Root::settings, Saved::No));

template<>
Root* locate<Root>([[maybe_unused]] Root& root, [[maybe_unused]] Scope const& scope)
{
    return &root;
}

std::optional<RootPatch> apply(RootPatch const& patch, Root& entity)
{
    return apply_fields(patch, entity, root_fields, "Root");
}

bool changes_saved_project(RootPatch const& patch)
{
    return carries_saved(patch, root_fields);
}

bool is_empty(RootPatch const& patch)
{
    return !carries_any(patch, root_fields);
}

}
