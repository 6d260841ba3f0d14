#pragma once

// A page's rectangle for a channel, as the presenter tests write them.

#include <zevrat/window/messages.hpp>

namespace zevrat::window::testing {

inline FramebufferView view(std::string channel, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height)
{
    FramebufferView v;
    v.channel = std::move(channel);
    v.x = x;
    v.y = y;
    v.width = width;
    v.height = height;
    return v;
}

}
