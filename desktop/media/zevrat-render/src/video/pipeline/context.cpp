/*
 * Finds a layer by id with a linear scan in drawing order: the first match wins, and no match
 * gives null.
 */
#include "video/pipeline/context.hpp"

namespace zevrat::render {

RenderLayer* RenderContext::find(std::string_view id)
{
    for (auto& layer : layers)
        if (layer.id == id)
            return &layer;
    return nullptr;
}

RenderLayer const* RenderContext::find(std::string_view id) const
{
    for (auto const& layer : layers)
        if (layer.id == id)
            return &layer;
    return nullptr;
}

}
