#pragma once

// Runs the screen picker as a process of its own: this executable (or the
// program a test names) with "screen-picker --mode <mode>", and reads its
// whole standard output as one `ScreenPickerResult`. Its exit status is not
// looked at and its standard error is dropped: the result says how it went.
// The pipes and the child's end are waited for on the runtime itself, so an
// open picker holds no thread however long the user keeps it; one picker is
// open at a time, and a picker whose run is cancelled is killed.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/screen_picker/selection.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <mutex>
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

// The one picker open at a time. `open` cancels the run opened before (its
// picker ends and the run answers as if the user had cancelled) and gives
// the new run its token; after `close` (the program is stopping) every run,
// open or yet to come, is cancelled.
class OpenPicker {
public:
    rt::CancellationToken open();
    void close();

private:
    std::mutex m_mutex;
    rt::CancellationToken m_open;
    bool m_closed = false;
};

// The selection, nothing when the user cancelled or `cancel` was cancelled
// (the picker is then killed), or the first failure: the executable's path,
// the start, the pipes, the text (not UTF-8, not one result), or the
// picker's reported error. The picker is killed too when the awaiting task
// is destroyed unfinished.
asio::awaitable<Result<std::optional<::zevrat::screen_picker::ScreenPickerSelection>>> run_screen_picker(
    PickerMode mode, std::optional<std::filesystem::path> program = std::nullopt,
    rt::CancellationToken cancel = rt::CancellationToken());

}
