/*
 * Turns the settings held by a `FileDialog` into a GTK file chooser and brings the user's choice
 * back as the future's answer. An entry moves the settings into work for `ThreadFuture::spawn`; on
 * that thread `run` hands `show_file_dialog` to the main loop and blocks. The response handler
 * gathers the paths and calls `answer`, which releases the thread to fill the slot with file
 * handles. `with_default_extension` completes a typed name before it is answered.
 */
#include "main_loop.hpp"

#include <zevrat/dialog/file_dialog.hpp>

#include <system_error>

namespace zevrat::dialog {

namespace {

    enum class DialogKind {
        Open,
        Folder,
        Save,
    };

    // When present, `paths` holds at least one entry: the response handler turns an empty list
    // into no selection, so callers may use `front()` without a check.
    struct Chosen {
        std::vector<std::filesystem::path> paths;
    };

    // Builds and shows the dialog of `kind`; `answer` gets the chosen paths,
    // or none.
    void show_file_dialog(FileDialog const& d, DialogKind kind, std::function<void(std::optional<Chosen>)> answer)
    {
        if (!detail::display_available()) {
            answer(std::nullopt);
            return;
        }
        auto action = kind == DialogKind::Open ? GTK_FILE_CHOOSER_ACTION_OPEN
            : kind == DialogKind::Folder      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : GTK_FILE_CHOOSER_ACTION_SAVE;
        auto* widget = gtk_file_chooser_dialog_new(d.title() ? d.title()->c_str() : nullptr, nullptr, action, "_Cancel",
            GTK_RESPONSE_CANCEL, kind == DialogKind::Save ? "_Save" : kind == DialogKind::Folder ? "_Select" : "_Open",
            GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(widget);
        gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
        gtk_file_chooser_set_select_multiple(chooser, kind == DialogKind::Open);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, kind == DialogKind::Save);
        // The chooser takes over the floating reference of the added filter, so nothing is
        // unreferenced here. Extensions of one filter are alternatives: "mp4" and "mov" give
        // "*.mp4" and "*.mov" under one name.
        if (kind != DialogKind::Folder) {
            for (auto const& filter : d.filters()) {
                auto* native = gtk_file_filter_new();
                gtk_file_filter_set_name(native, filter.name.c_str());
                for (auto const& extension : filter.extensions)
                    gtk_file_filter_add_pattern(native, filter_pattern(extension).c_str());
                gtk_file_chooser_add_filter(chooser, native);
            }
        }
        // With an error code, a folder that is missing or can't be examined yields false instead
        // of an exception.
        std::error_code error;
        if (d.starting_directory() && std::filesystem::is_directory(*d.starting_directory(), error))
            gtk_file_chooser_set_current_folder(chooser, d.starting_directory()->c_str());
        if (kind == DialogKind::Save && d.file_name())
            gtk_file_chooser_set_current_name(chooser, d.file_name()->c_str());

        // Copied because the handler runs after this function has returned, when `d` can no longer
        // be relied on.
        auto filters = d.filters();
        detail::on_response(
            GTK_DIALOG(widget),
            [widget, kind, filters, answer](int response) {
                auto* chooser = GTK_FILE_CHOOSER(widget);
                std::optional<Chosen> chosen;
                if (response == GTK_RESPONSE_ACCEPT) {
                    chosen.emplace();
                    // The caller owns both the list and its strings, hence a `g_free` for each
                    // name and then `g_slist_free`.
                    GSList* names = gtk_file_chooser_get_filenames(chooser);
                    for (GSList* n = names; n; n = n->next) {
                        chosen->paths.emplace_back(static_cast<char const*>(n->data));
                        g_free(n->data);
                    }
                    g_slist_free(names);
                    if (chosen->paths.empty())
                        chosen.reset();
                }
                if (chosen && kind == DialogKind::Save) {
                    auto& path = chosen->paths.front();
                    // With "mp4" as default, "clip" becomes "clip.mp4". If that file exists, the
                    // dialog stays open with the new name; the next Save finds an extension,
                    // leaves the path unchanged and so passes this test.
                    auto extended = with_default_extension(path, filters);
                    std::error_code error;
                    if (extended != path && std::filesystem::exists(extended, error)) {
                        // The name with its extension is taken: show it, so
                        // the next Save asks before overwriting it.
                        gtk_file_chooser_set_current_name(chooser, extended.filename().c_str());
                        return false;
                    }
                    path = std::move(extended);
                }
                // Answer before destroying: should the destruction lead to the lost callback, its
                // empty answer comes second and `show_and_wait` ignores it.
                answer(std::move(chosen));
                gtk_widget_destroy(widget);
                return true;
            },
            [answer] { answer(std::nullopt); });
        gtk_window_present(GTK_WINDOW(widget));
    }

    std::optional<Chosen> run(FileDialog const& dialog, DialogKind kind)
    {
        // Capturing `dialog` by reference works because this call blocks until the answer arrives.
        return detail::show_and_wait<std::optional<Chosen>>(
            [&dialog, kind](std::function<void(std::optional<Chosen>)> answer) { show_file_dialog(dialog, kind, std::move(answer)); });
    }

}

FileDialog FileDialog::add_filter(std::string name, std::vector<std::string> extensions) &&
{
    // Order matters: the first filter added supplies the default extension when saving.
    m_filters.push_back({ std::move(name), std::move(extensions) });
    return std::move(*this);
}

FileDialog FileDialog::set_directory(std::filesystem::path path) &&
{
    if (path.empty())
        m_starting_directory.reset();
    else
        m_starting_directory = std::move(path);
    return std::move(*this);
}

FileDialog FileDialog::set_file_name(std::string name) &&
{
    m_file_name = std::move(name);
    return std::move(*this);
}

FileDialog FileDialog::set_title(std::string title) &&
{
    m_title = std::move(title);
    return std::move(*this);
}

Result<ThreadFuture<std::optional<std::vector<FileHandle>>>> FileDialog::pick_file() &&
{
    return ThreadFuture<std::optional<std::vector<FileHandle>>>::spawn(
        [dialog = std::move(*this)](std::optional<std::optional<std::vector<FileHandle>>>& slot) {
            auto chosen = run(dialog, DialogKind::Open);
            if (!chosen) {
                // The outer optional means "answered", the inner one "files chosen". This fills
                // the outer with an empty inner; leaving the slot itself empty would make `poll`
                // report that no answer is there yet.
                slot.emplace(std::nullopt);
                return;
            }
            std::vector<FileHandle> files;
            for (auto& path : chosen->paths)
                files.emplace_back(std::move(path));
            slot.emplace(std::move(files));
        });
}

namespace {
    // Serves the kinds for which multiple selection is off, so the first path is the whole choice.
    Result<ThreadFuture<std::optional<FileHandle>>> pick_one(FileDialog dialog, DialogKind kind)
    {
        return ThreadFuture<std::optional<FileHandle>>::spawn(
            [dialog = std::move(dialog), kind](std::optional<std::optional<FileHandle>>& slot) {
                auto chosen = run(dialog, kind);
                slot.emplace(chosen ? std::optional<FileHandle>(FileHandle(chosen->paths.front())) : std::nullopt);
            });
    }
}

Result<ThreadFuture<std::optional<FileHandle>>> FileDialog::pick_folder() &&
{
    return pick_one(std::move(*this), DialogKind::Folder);
}

Result<ThreadFuture<std::optional<FileHandle>>> FileDialog::save_file() &&
{
    return pick_one(std::move(*this), DialogKind::Save);
}

std::string filter_pattern(std::string_view extension)
{
    return "*." + std::string(extension);
}

std::filesystem::path with_default_extension(std::filesystem::path chosen, std::vector<Filter> const& filters)
{
    // Only the name's last component counts: "v1.2/clip" still gains an extension, while
    // "clip.mov" stays as typed even if the filter says "mp4".
    if (filters.empty() || filters.front().extensions.empty() || chosen.filename().has_extension())
        return chosen;
    chosen += "." + filters.front().extensions.front();
    return chosen;
}

}
