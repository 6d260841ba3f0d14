#include "process/main/runtime/helpers/screen_picker/screen_picker.hpp"

#include "process/small_command_types.hpp"

#include <zevrat/json/format.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/rt/runtime.hpp>

namespace zevrat::process::main::runtime::helpers::screen_picker {

using ::zevrat::screen_picker::ScreenPickerSelection;

char const* mode_word(PickerMode mode)
{
    if (mode == PickerMode::Screen)
        return "screen";
    if (mode == PickerMode::Window)
        return "window";
    return "region";
}

Result<std::optional<ScreenPickerSelection>> read_picker_output(std::string const& output)
{
    if (!json::is_valid_utf8(output))
        return Error("Screen picker output is not valid UTF-8");
    ZV_TRY(auto result, json::from_text<ScreenPickerResult>(output));
    if (auto* success = std::get_if<Success>(&result))
        return std::optional<ScreenPickerSelection>(std::move(success->selection));
    if (auto* failed = std::get_if<Failed>(&result))
        return Error("Failed to get screen picker result: " + failed->message);
    return std::optional<ScreenPickerSelection>();
}

asio::awaitable<Result<std::optional<ScreenPickerSelection>>> run_screen_picker(
    PickerMode mode, std::optional<std::filesystem::path> program)
{
    if (!program) {
        ZV_CO_TRY(auto executable, platform::executable_path());
        program = std::move(executable);
    }
    std::vector<std::string> args { "screen-picker", "--mode", mode_word(mode) };
    platform::SpawnOptions options;
    options.capture_output = true;
    ZV_CO_TRY(auto child, platform::Process::spawn(*program, args, options));
    std::shared_ptr<platform::Process> process = std::move(child);
    // Reading the picker's output until it ends blocks: on the blocking pool.
    auto drain = [process] { return process->collect_output(); };
    auto collected = co_await rt::spawn_blocking(std::move(drain));
    if (collected.is_error())
        co_return std::move(collected).error();
    co_return read_picker_output(collected.value().output);
}

}
