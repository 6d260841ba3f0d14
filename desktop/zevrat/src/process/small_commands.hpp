#pragma once

// The subcommands that end on their own: build info, screen overlay, screen picker.

#include <cstdint>
#include <optional>
#include <string>

namespace zevrat::screen_picker {
struct RegionSelection;
}

namespace zevrat::process {

namespace dump_build_info {
    void run();
}

namespace screen_overlay {
    void run(std::string const& target, uint32_t target_id, std::optional<int32_t> region_x,
        std::optional<int32_t> region_y, std::optional<int32_t> region_width, std::optional<int32_t> region_height);
}

namespace screen_picker {
    // Never returns: ends the process with 0 (success, cancelled) or 1 (error).
    [[noreturn]] void run(std::string const& mode);
}

}
