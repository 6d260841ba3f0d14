#include "process/small_commands.hpp"
#include "process/small_command_types.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/screen_picker/screen_picker.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace zevrat::process {

namespace {

    void write_stdout(std::string const& text)
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

}

void dump_build_info::run()
{
    // The key keeps the name the build tooling reads ("Path"); on this system
    // the variable itself is PATH.
    char const* value = std::getenv("PATH");
    if (!value)
        fatal("Failed to read the Path environment variable: not set");
    if (!json::is_valid_utf8(value))
        fatal("Failed to read the Path environment variable: not valid text");
    write_stdout(json::to_pretty_text(BuildInfo { value }) + "\n");
}

void screen_overlay::run(std::string const& target, uint32_t, std::optional<int32_t>, std::optional<int32_t>,
    std::optional<int32_t>, std::optional<int32_t>)
{
    if (target == "screen" || target == "window")
        return;
    fatal("Invalid target: " + target);
}

void screen_picker::run(std::string const& mode_text)
{
    namespace picker_mode = zevrat::screen_picker::mode;
    zevrat::screen_picker::ScreenPickerMode mode;
    if (mode_text == "region")
        mode = picker_mode::Region {};
    else if (mode_text == "window")
        mode = picker_mode::Window {};
    else if (mode_text == "screen")
        mode = picker_mode::Screen {};
    else
        fatal("Invalid mode: " + mode_text);

    auto picked = zevrat::screen_picker::run(mode);
    ScreenPickerResult result = picked.is_error() ? ScreenPickerResult(Failed { picked.error().message() })
        : picked.value()                          ? ScreenPickerResult(Success { *picked.value() })
                                                  : ScreenPickerResult(Canceled {});
    auto line = json::try_to_text(result);
    if (line.is_error())
        fatal("Failed to serialize screen picker result");
    write_stdout(line.value() + "\n");
    int status = std::holds_alternative<Failed>(result) ? 1 : 0;
    log::flush();
    std::exit(status);
}

}
