// Generated from tools/gen/tests/mini.schema. Do not edit.

#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store_core/patch.hpp>

namespace mini {

using namespace ::zevrat::store_core;

Shape::Shape(Point v)
    : value(std::in_place_type<Point>, std::move(v))
{
}
Shape::Shape(Box v)
    : value(std::in_place_type<Box>, std::move(v))
{
}
Shape::Shape(Shape const&) = default;
Shape::Shape(Shape&&) noexcept(std::is_nothrow_move_constructible_v<Value>) = default;
Shape& Shape::operator=(Shape const&) = default;
Shape& Shape::operator=(Shape&&) noexcept(std::is_nothrow_move_assignable_v<Value>) = default;
Shape::~Shape() = default;
bool Shape::operator==(Shape const& other) const { return value == other.value; }

static constexpr auto settings_fields = std::make_tuple(
    value_field("size", &SettingsPatch::size, &Settings::size, Saved::No),
    value_field("mode", &SettingsPatch::mode, &Settings::mode, Saved::No));

template<>
Settings* locate<Settings>(Root& root, Scope const& scope)
{
    return member(locate<Root>(root, scope), &Root::settings);
}

std::optional<SettingsPatch> apply(SettingsPatch const& patch, Settings& entity)
{
    return apply_fields(patch, entity, settings_fields, "Settings");
}

bool changes_saved_project(SettingsPatch const& patch)
{
    return carries_saved(patch, settings_fields);
}

bool is_empty(SettingsPatch const& patch)
{
    return !carries_any(patch, settings_fields);
}

}
