#include <zevrat/store_handlers/values.hpp>

#include <fmt/format.h>

namespace zevrat::store_handlers {

std::vector<std::string> source_affinities(store::Source const& source)
{
    if (std::holds_alternative<store::SourceKind::Screen>(source.kind.value))
        return { source.name };
    return { source.id, source.name };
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
