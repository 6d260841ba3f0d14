/*
 * Builds the descriptions of message boxes and file dialogs and hands them to a `DialogBackend`,
 * which answers them. The free functions take plain values, turn them into a zevrat-dialog
 * description and await the matching backend method. `NativeDialogBackend` opens the dialog and
 * waits on the future it gets, while `ScriptedDialogBackend` records the description under its
 * mutex and pops a queued answer. In both, a dialog without an answer ends as `Cancel` or as an
 * empty optional, so callers need no separate error path.
 */
#include "process/main/runtime/actors/dialog/dialog.hpp"

namespace zevrat::process::main::runtime::actors::dialog {

namespace zd = zevrat::dialog;

namespace {

    zd::MessageLevel message_level(DialogLevel level)
    {
        switch (level) {
        case DialogLevel::Info:
            return zd::MessageLevel::Info;
        case DialogLevel::Warning:
            return zd::MessageLevel::Warning;
        case DialogLevel::Error:
            return zd::MessageLevel::Error;
        }
        // Reached only by a value outside the enumerators, such as one cast from a number.
        return zd::MessageLevel::Info;
    }

    zd::MessageButtons message_buttons(DialogButtons buttons)
    {
        switch (buttons) {
        case DialogButtons::Ok:
            return { zd::MessageButtons::Kind::Ok, {} };
        case DialogButtons::OkCancel:
            return { zd::MessageButtons::Kind::OkCancel, {} };
        case DialogButtons::YesNo:
            return { zd::MessageButtons::Kind::YesNo, {} };
        case DialogButtons::YesNoCancel:
            return { zd::MessageButtons::Kind::YesNoCancel, {} };
        }
        return {};
    }

    // Folds three outcomes into two: a failed wait and a dialog closed without a choice both
    // become an empty optional, and a chosen file becomes its path. The outer test is on the
    // `Result`, the inner one on the optional it holds.
    std::optional<std::filesystem::path> chosen_path(Result<std::optional<zd::FileHandle>> answer)
    {
        // A poisoned answer (the dialog thread failed) is no selection, as a
        // dialog that could not be shown.
        if (!answer || !*answer)
            return std::nullopt;
        return (*answer)->path();
    }

    // Holds no members, so calls that wait at the same time share nothing through this object.
    class NativeDialogBackend final : public DialogBackend {
    public:
        asio::awaitable<DialogAnswer> show_message(zd::MessageDialog description) override
        {
            // The future is a local of the coroutine, so it lives on in the coroutine's frame
            // while `wait()` is suspended.
            auto future = std::move(description).show();
            if (!future)
                co_return DialogAnswer { DialogAnswer::Kind::Cancel, {} };
            auto answer = co_await future->wait();
            // A wait that fails is answered like a dialog that did not open.
            co_return answer ? std::move(*answer) : DialogAnswer { DialogAnswer::Kind::Cancel, {} };
        }

        asio::awaitable<std::optional<std::filesystem::path>> save_file(zd::FileDialog description) override
        {
            auto future = std::move(description).save_file();
            if (!future)
                co_return std::nullopt;
            co_return chosen_path(co_await future->wait());
        }

        asio::awaitable<std::optional<std::filesystem::path>> pick_folder(zd::FileDialog description) override
        {
            auto future = std::move(description).pick_folder();
            if (!future)
                co_return std::nullopt;
            co_return chosen_path(co_await future->wait());
        }

        asio::awaitable<std::optional<std::vector<std::filesystem::path>>> pick_files(
            zd::FileDialog description) override
        {
            // The library's `pick_file` answers with a list of handles, unlike the single handle
            // of the two methods above, so `chosen_path` does not fit here.
            auto future = std::move(description).pick_file();
            if (!future)
                co_return std::nullopt;
            auto answer = co_await future->wait();
            if (!answer || !*answer)
                co_return std::nullopt;
            std::vector<std::filesystem::path> paths;
            for (auto const& file : **answer)
                paths.push_back(file.path());
            co_return paths;
        }
    };

    // Both file entries start from the same description: filters (save only),
    // a starting folder when one is given and not empty, a title, a name.
    zd::FileDialog file_description(std::vector<FileFilter> filters, std::optional<std::filesystem::path> directory,
        std::optional<std::string> title, std::optional<std::string> file_name)
    {
        // The setters are called on a moved description and return it, so each step has to assign
        // the result back; a dropped return value would lose the setting.
        zd::FileDialog description;
        for (auto& filter : filters)
            description = std::move(description).add_filter(std::move(filter.name), std::move(filter.extensions));
        // Only presence is tested here; an empty path is handed to `set_directory` as it is.
        if (directory)
            description = std::move(description).set_directory(std::move(*directory));
        if (title)
            description = std::move(description).set_title(std::move(*title));
        if (file_name)
            description = std::move(description).set_file_name(std::move(*file_name));
        return description;
    }

}

// Unlike the other methods of the base this one has a body, so a backend may leave it out and then
// answers no selection.
asio::awaitable<std::optional<std::vector<std::filesystem::path>>> DialogBackend::pick_files(zd::FileDialog)
{
    co_return std::nullopt;
}

DialogBackend& native_dialogs()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads call together.
    static NativeDialogBackend backend;
    return backend;
}

// `backend` is kept by reference across the wait, so it must outlive the awaited call. The strings
// are taken by value, so the coroutine owns them.
asio::awaitable<Result<DialogAnswer>> show_message(DialogBackend& backend, std::string title, std::string text,
    bool system_modal, DialogLevel level, DialogButtons buttons)
{
    auto description = zd::MessageDialog()
                           .set_title(std::move(title))
                           .set_description(std::move(text))
                           .set_level(message_level(level))
                           .set_buttons(message_buttons(buttons))
                           .set_system_modal(system_modal);
    co_return co_await backend.show_message(std::move(description));
}

asio::awaitable<Result<std::optional<std::filesystem::path>>> save_file(DialogBackend& backend,
    std::vector<FileFilter> filters, std::optional<std::filesystem::path> directory, std::optional<std::string> title,
    std::optional<std::string> file_name)
{
    auto description
        = file_description(std::move(filters), std::move(directory), std::move(title), std::move(file_name));
    co_return co_await backend.save_file(std::move(description));
}

asio::awaitable<Result<std::optional<std::filesystem::path>>> pick_folder(
    DialogBackend& backend, std::optional<std::string> title, std::optional<std::filesystem::path> directory)
{
    // No filters and no file name: a folder picker uses only the title and the starting folder.
    auto description = file_description({}, std::move(directory), std::move(title), std::nullopt);
    co_return co_await backend.pick_folder(std::move(description));
}

asio::awaitable<Result<std::optional<std::vector<std::filesystem::path>>>> pick_files(
    DialogBackend& backend, std::optional<std::string> title, std::optional<std::filesystem::path> directory)
{
    auto description = file_description({}, std::move(directory), std::move(title), std::nullopt);
    co_return co_await backend.pick_files(std::move(description));
}

void ScriptedDialogBackend::push_message_answer(DialogAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_message_answers.push_back(std::move(answer));
}

void ScriptedDialogBackend::push_file_answer(std::optional<std::filesystem::path> answer)
{
    std::lock_guard lock(m_mutex);
    m_file_answers.push_back(std::move(answer));
}

void ScriptedDialogBackend::push_files_answer(std::optional<std::vector<std::filesystem::path>> answer)
{
    std::lock_guard lock(m_mutex);
    m_files_answers.push_back(std::move(answer));
}

std::vector<ScriptedDialogBackend::Description> ScriptedDialogBackend::descriptions() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // recording.
    return m_descriptions;
}

asio::awaitable<DialogAnswer> ScriptedDialogBackend::show_message(zd::MessageDialog description)
{
    // The answer that stands when the queue is empty.
    DialogAnswer answer { DialogAnswer::Kind::Cancel, {} };
    {
        // The inner block ends the lock before the coroutine returns, so the mutex is not held
        // into the awaiting code.
        std::lock_guard lock(m_mutex);
        // Recorded before the queue is looked at, so a call that finds no answer is still listed.
        m_descriptions.emplace_back(std::move(description));
        if (!m_message_answers.empty()) {
            answer = std::move(m_message_answers.front());
            m_message_answers.pop_front();
        }
    }
    co_return answer;
}

// Shared by saving and folder picking, which draw from one queue: the next answer goes to
// whichever asks first. A queued empty optional is a scripted cancel and uses up its place.
std::optional<std::filesystem::path> ScriptedDialogBackend::take_file(FileEntry entry, zd::FileDialog description)
{
    std::lock_guard lock(m_mutex);
    m_descriptions.emplace_back(FileRequest { entry, std::move(description) });
    if (m_file_answers.empty())
        return std::nullopt;
    auto answer = std::move(m_file_answers.front());
    m_file_answers.pop_front();
    return answer;
}

asio::awaitable<std::optional<std::filesystem::path>> ScriptedDialogBackend::save_file(zd::FileDialog description)
{
    co_return take_file(FileEntry::SaveFile, std::move(description));
}

asio::awaitable<std::optional<std::filesystem::path>> ScriptedDialogBackend::pick_folder(zd::FileDialog description)
{
    co_return take_file(FileEntry::PickFolder, std::move(description));
}

asio::awaitable<std::optional<std::vector<std::filesystem::path>>> ScriptedDialogBackend::pick_files(
    zd::FileDialog description)
{
    // Starts empty, which is the "no selection" answer when nothing was queued.
    std::optional<std::vector<std::filesystem::path>> answer;
    {
        std::lock_guard lock(m_mutex);
        m_descriptions.emplace_back(FileRequest { FileEntry::PickFiles, std::move(description) });
        if (!m_files_answers.empty()) {
            answer = std::move(m_files_answers.front());
            m_files_answers.pop_front();
        }
    }
    co_return answer;
}

}
