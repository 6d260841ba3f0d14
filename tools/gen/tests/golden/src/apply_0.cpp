// Generated from tools/gen/tests/mini.schema. Do not edit.

#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store_core/patch.hpp>

namespace mini {

using namespace ::zevrat::store_core;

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
