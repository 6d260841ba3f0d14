/*
 * Checks names, takes and scenes before they are accepted, and turns sources into the strings
 * other code uses for them. The checks nest: a scene checks its own name and then each take, and a
 * take checks its name before its other bounds. Each returns at the first failure, so a caller
 * sees one refusal even when several values are bad.
 */
#include <zevrat/store_handlers/values.hpp>

#include <zevrat/store/bounds.hpp>

#include <fmt/format.h>

namespace zevrat::store_handlers {

std::vector<std::string> source_affinities(store::Source const& source)
{
    if (std::holds_alternative<store::SourceKind::Screen>(source.kind.value))
        return { source.name };
    return { source.id, source.name };
}

Result<void> check_name_length(std::string_view what, std::string const& name)
{
    // A name never has more characters than bytes, so one that is short enough in bytes passes
    // without a count. With a limit of 1000, a name of 600 two-byte letters is 1200 bytes long,
    // gets counted and still passes.
    if (name.size() <= name_length_limit)
        return {};
    // Every byte but the continuation bytes of UTF-8 starts a character.
    std::size_t characters = 0;
    for (unsigned char byte : name)
        characters += (byte & 0xC0) != 0x80;
    if (characters <= name_length_limit)
        return {};
    return Error(fmt::format("{} refused: it has {} characters, more than the {} a name may have", what, characters,
        name_length_limit));
}

Result<void> check_name_length(std::string_view what, std::optional<std::string> const& name)
{
    // An absent name passes.
    return name ? check_name_length(what, *name) : Result<void> {};
}

Result<void> check_new_take(store::Take const& take)
{
    ZV_TRY_VOID(check_name_length("Take name", take.name));
    return store::bounds::check_take(take);
}

Result<void> check_scene(store::Scene const& scene)
{
    ZV_TRY_VOID(check_name_length("Scene name", scene.name));
    for (auto const& [id, take] : scene.takes)
        ZV_TRY_VOID(check_new_take(take));
    return {};
}

std::string layout_source_text(store::LayoutSource const& source)
{
    std::string_view prefix = "Unknown:";
    if (source.content_kind == store::VideoContentKind::Camera)
        prefix = "Camera:";
    else if (source.content_kind == store::VideoContentKind::Screen)
        prefix = "Screen:";
    return fmt::format("{}{}", prefix, source.layer_index);
}

}
