#include "process/main/runtime/helpers/screen_picker/screen_picker.hpp"

#include "ipc/child_process.hpp"
#include "process/small_command_types.hpp"

#include <zevrat/json/format.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <asio/buffer.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <array>
#include <memory>

namespace zevrat::process::main::runtime::helpers::screen_picker {

using ::zevrat::screen_picker::ScreenPickerSelection;

namespace {

    // Everything `pipe` yields up to its end.
    asio::awaitable<Result<std::string>> read_to_end(platform::OwnedHandle handle)
    {
        asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, handle.release());
        std::string text;
        std::array<char, 16384> buffer;
        for (;;) {
            asio::error_code ec;
            std::size_t got = co_await pipe.async_read_some(
                asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::eof)
                co_return text;
            if (ec)
                co_return Error(fmt::format("Failed to read the screen picker's output: {}", ec.message()));
            text.append(buffer.data(), got);
        }
    }

    // The picker's standard output once it has ended and been reaped; its
    // standard error is read beside it (a full pipe would stall the picker)
    // and dropped.
    asio::awaitable<void> drain(std::shared_ptr<platform::Process> process, platform::CapturedPipes pipes,
        rt::OneshotSender<Result<std::string>> sender)
    {
        auto executor = co_await asio::this_coro::executor;
        auto errors = rt::spawn(executor, "screen picker errors", read_to_end(std::move(pipes.error)));
        auto output = co_await read_to_end(std::move(pipes.output));
        (void)co_await errors.join();
        auto ended = co_await ipc::wait_exit(process);
        if (!output.is_error() && ended.is_error())
            output = std::move(ended).error();
        (void)sender.send(std::move(output));
    }

    // Kills the picker on every way out of its run, the destruction of an
    // unfinished run included; a reaped picker is left alone.
    struct KillOnExit {
        std::shared_ptr<platform::Process> process;
        ~KillOnExit() { (void)process->kill(); }
    };

}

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

rt::CancellationToken OpenPicker::open()
{
    std::lock_guard lock(m_mutex);
    m_open.cancel();
    m_open = rt::CancellationToken();
    if (m_closed)
        m_open.cancel();
    return m_open;
}

void OpenPicker::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_open.cancel();
}

asio::awaitable<Result<std::optional<ScreenPickerSelection>>> run_screen_picker(
    PickerMode mode, std::optional<std::filesystem::path> program, rt::CancellationToken cancel)
{
    if (cancel.is_cancelled())
        co_return std::optional<ScreenPickerSelection>();
    if (!program) {
        ZV_CO_TRY(auto executable, platform::executable_path());
        program = std::move(executable);
    }
    std::vector<std::string> args { "screen-picker", "--mode", mode_word(mode) };
    platform::SpawnOptions options;
    options.capture_output = true;
    ZV_CO_TRY(auto child, platform::Process::spawn(*program, args, options));
    std::shared_ptr<platform::Process> process = std::move(child);
    KillOnExit killer { process };
    ZV_CO_TRY(auto pipes, process->take_output_pipes());

    auto [sender, receiver] = rt::oneshot<Result<std::string>>();
    auto executor = co_await asio::this_coro::executor;
    rt::spawn(executor, "screen picker output", drain(process, std::move(pipes), std::move(sender)));
    auto event = co_await rt::select(receiver, cancel);
    if (event.index() == 1)
        co_return std::optional<ScreenPickerSelection>();
    auto received = std::move(std::get<0>(event));
    if (received.is_error())
        co_return std::move(received).error();
    auto output = std::move(received).value();
    if (output.is_error())
        co_return std::move(output).error();
    co_return read_picker_output(output.value());
}

}
