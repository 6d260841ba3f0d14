#pragma once

// Native dialogs for handler tasks: a message box, a save-file dialog, a
// folder picker and a picker of one or more files, each described here and answered through a `DialogBackend`.
// The native backend shows them with zevrat-dialog, each on the GTK main
// loop with a thread of its own waiting for the answer, so the awaiting task
// is suspended and no runtime worker waits. `ScriptedDialogBackend` records
// the descriptions and pops answers a test queued, so handlers can be run
// without a display.
//
// None of the helpers fails: a dialog that cannot be shown answers `Cancel`
// (message boxes) or no selection (file dialogs), as the user's Cancel does.
// Nothing is logged here. Two calls at once open two dialogs.

#include <zevrat/base/result.hpp>
#include <zevrat/dialog/file_dialog.hpp>
#include <zevrat/dialog/message_dialog.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::dialog {

enum class DialogLevel : std::uint8_t {
    Info,
    Warning,
    Error,
};

enum class DialogButtons : std::uint8_t {
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel,
};

// Yes, No, Ok or Cancel; a custom answer is passed through as it came (these
// helpers never ask for custom buttons).
using DialogAnswer = zevrat::dialog::MessageDialogResult;
using FileFilter = zevrat::dialog::Filter;

// Where the described dialogs go. Called from any runtime task; an
// implementation must let several calls wait at once.
class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    virtual asio::awaitable<DialogAnswer> show_message(zevrat::dialog::MessageDialog description) = 0;
    virtual asio::awaitable<std::optional<std::filesystem::path>> save_file(zevrat::dialog::FileDialog description) = 0;
    virtual asio::awaitable<std::optional<std::filesystem::path>> pick_folder(zevrat::dialog::FileDialog description)
        = 0;
    // The chosen files in the dialog's order, or none. A backend that cannot
    // show it answers none, as a dialog that failed to open.
    virtual asio::awaitable<std::optional<std::vector<std::filesystem::path>>> pick_files(
        zevrat::dialog::FileDialog description);
};

// The process's native backend (zevrat-dialog); lives as long as the process.
DialogBackend& native_dialogs();

// A box with `title` as its caption and `text` as its message, no owner
// window; system-modal keeps it above every other window until answered.
asio::awaitable<Result<DialogAnswer>> show_message(DialogBackend& backend, std::string title, std::string text,
    bool system_modal, DialogLevel level, DialogButtons buttons);

// The file the user chose, or none. The filters are offered in their order;
// an empty `directory` leaves the starting folder to the system.
asio::awaitable<Result<std::optional<std::filesystem::path>>> save_file(DialogBackend& backend,
    std::vector<FileFilter> filters, std::optional<std::filesystem::path> directory, std::optional<std::string> title,
    std::optional<std::string> file_name);

// The folder the user chose, or none.
asio::awaitable<Result<std::optional<std::filesystem::path>>> pick_folder(
    DialogBackend& backend, std::optional<std::string> title, std::optional<std::filesystem::path> directory);

// The files the user chose (several may be), in the dialog's order, or none.
// No filter, so every file is offered.
asio::awaitable<Result<std::optional<std::vector<std::filesystem::path>>>> pick_files(
    DialogBackend& backend, std::optional<std::string> title, std::optional<std::filesystem::path> directory);

// A backend for tests: keeps every description in the order they came and
// answers from the queues (front first); an empty queue answers `Cancel` or
// no selection. Safe to use from several threads.
class ScriptedDialogBackend final : public DialogBackend {
public:
    enum class FileEntry {
        SaveFile,
        PickFolder,
        PickFiles,
    };
    struct FileRequest {
        FileEntry entry;
        zevrat::dialog::FileDialog description;
    };
    using Description = std::variant<zevrat::dialog::MessageDialog, FileRequest>;

    void push_message_answer(DialogAnswer answer);
    void push_file_answer(std::optional<std::filesystem::path> answer);
    // The answers of `pick_files`, a queue of their own.
    void push_files_answer(std::optional<std::vector<std::filesystem::path>> answer);
    std::vector<Description> descriptions() const;

    asio::awaitable<DialogAnswer> show_message(zevrat::dialog::MessageDialog description) override;
    asio::awaitable<std::optional<std::filesystem::path>> save_file(zevrat::dialog::FileDialog description) override;
    asio::awaitable<std::optional<std::filesystem::path>> pick_folder(zevrat::dialog::FileDialog description) override;
    asio::awaitable<std::optional<std::vector<std::filesystem::path>>> pick_files(
        zevrat::dialog::FileDialog description) override;

private:
    std::optional<std::filesystem::path> take_file(FileEntry entry, zevrat::dialog::FileDialog description);

    mutable std::mutex m_mutex;
    std::vector<Description> m_descriptions;
    std::deque<DialogAnswer> m_message_answers;
    std::deque<std::optional<std::filesystem::path>> m_file_answers;
    std::deque<std::optional<std::vector<std::filesystem::path>>> m_files_answers;
};

}
