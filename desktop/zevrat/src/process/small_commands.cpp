#include "process/small_commands.hpp"
#include "process/small_command_types.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/platform/parent_watch.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/screen_picker/screen_picker.hpp>
#include <zevrat/screen_picker/state.hpp>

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

    // Nobody reads the result once the main process is gone: the picker
    // then closes with it (its windows, and the web processes of its pages,
    // with it) instead of staying on the screen.
    auto on_parent_end = [] {
        ZV_WARN(zevrat::screen_picker::picker_log_target, "Parent process is dead, closing the screen picker");
        log::flush();
        std::_Exit(1);
    };
    auto watch = platform::ParentWatch::start(
        [] { platform::set_current_thread_name("parent-watch"); }, std::move(on_parent_end));
    // At error level: the terminal's standard output carries the result
    // alone, and lower levels would go there.
    if (watch.is_error()) {
        ZV_ERROR(zevrat::screen_picker::picker_log_target, "{}; relying on the parent-death signal",
            watch.error().to_string());
        if (auto armed = platform::kill_with_parent(); armed.is_error())
            ZV_ERROR(zevrat::screen_picker::picker_log_target, "{}", armed.error().to_string());
    }

    auto picked = zevrat::screen_picker::run(mode);
    ScreenPickerResult result = picked.is_error() ? ScreenPickerResult(Failed { picked.error().message() })
        : picked.value()                          ? ScreenPickerResult(Success { *picked.value() })
                                                  : ScreenPickerResult(Canceled {});
    auto line = json::try_to_text(result);
    if (line.is_error())
        fatal("Failed to serialize screen picker result");
    write_stdout(line.value() + "\n");
    int status = std::holds_alternative<Failed>(result) ? 1 : 0;
    // The watch's thread is joined before the exit runs the destructors of
    // what it might touch.
    if (!watch.is_error())
        watch.value().reset();
    log::flush();
    std::exit(status);
}

}
