#pragma once

// Runs the screen picker as a process of its own: this executable (or the
// program a test names) with "screen-picker --mode <mode>", and reads its
// whole standard output as one `ScreenPickerResult`. Its exit status is not
// looked at and its standard error is dropped: the result says how it went.
// The pipes are drained and the child reaped on the runtime's blocking pool;
// nothing limits how long the user keeps the picker open.

#include <zevrat/base/result.hpp>
#include <zevrat/screen_picker/selection.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::process::main::runtime::helpers::screen_picker {

enum class PickerMode {
    Screen,
    Window,
    Region,
};

// "screen", "window" or "region".
char const* mode_word(PickerMode);

// The text the picker printed, read: its selection, nothing when the user
// cancelled, the reading error, or "Failed to get screen picker result: "
// and the picker's own message.
Result<std::optional<::zevrat::screen_picker::ScreenPickerSelection>> read_picker_output(std::string const& output);

// The selection, nothing when the user cancelled, or the first failure: the
// executable's path, the start, the pipes, the text (not UTF-8, not one
// result), or the picker's reported error.
asio::awaitable<Result<std::optional<::zevrat::screen_picker::ScreenPickerSelection>>> run_screen_picker(
    PickerMode mode, std::optional<std::filesystem::path> program = std::nullopt);

}
