#include <zevrat/platform/thread_name.hpp>

#include <algorithm>

namespace zevrat::platform {

namespace {

    // What the system keeps of a thread name, without its terminating zero.
    constexpr std::size_t system_name_limit = 15;

}

std::string thread_name_kept(std::string_view name)
{
    std::size_t length = std::min(name.size(), system_name_limit);
    // While the byte after the cut continues a character, that character
    // would be split: cut before it.
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    return std::string(name.substr(0, length));
}

}
