#include "process/main/runtime/actors/export/left_behind.hpp"

#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/tasks/replaced_file.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>


namespace zevrat::process::main::runtime::actors::exports {

namespace {

    constexpr char const* journal_target = "zevrat::process::main::runtime::actors::export::left_behind";

    // FNV-1a of the path's bytes: the same name for the same folder in every
    // build and run.
    std::string note_name(std::filesystem::path const& folder)
    {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : folder.native()) {
            hash ^= c;
            hash *= 0x100000001b3ull;
        }
        return fmt::format("{:016x}.folder", hash);
    }

}

Result<std::filesystem::path> export_journal()
{
    ZV_TRY(auto runtime, util::directory::runtime_dir());
    return util::directory::ensure_dir(runtime / "exports", "Failed to create the exports journal folder: ");
}

namespace {

    using platform::folder_identity;

    // A note: the folder's path on its first line, then, when it was there,
    // its identity, then one line for each folder made for the export
    // ("<identity> <path>"), innermost first. A path holding a line break
    // is noted alone.
    struct Note {
        std::filesystem::path folder;
        std::optional<std::string> identity;
        std::vector<std::pair<std::string, std::filesystem::path>> made;
    };

    std::string note_text(Note const& note)
    {
        std::string text = note.folder.native();
        if (!note.identity || text.find('\n') != std::string::npos)
            return text;
        text += "\n" + *note.identity;
        for (auto const& [identity, path] : note.made)
            if (path.native().find('\n') == std::string::npos)
                text += "\n" + identity + " " + path.native();
        return text;
    }

    Note read_note(std::string const& text)
    {
        std::vector<std::string> lines;
        for (std::size_t from = 0; from <= text.size();) {
            auto end = std::min(text.find('\n', from), text.size());
            lines.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        Note note { lines.front(), std::nullopt, {} };
        if (lines.size() > 1)
            note.identity = lines[1];
        for (std::size_t at = 2; at < lines.size(); ++at) {
            // "<device> <inode> <path>"
            auto first = lines[at].find(' ');
            auto second = first == std::string::npos ? first : lines[at].find(' ', first + 1);
            if (second != std::string::npos)
                note.made.emplace_back(lines[at].substr(0, second), lines[at].substr(second + 1));
        }
        return note;
    }

    // The identity a note gives the folder and the folders it is about to
    // make, written before the first of them is made: a note that still
    // says so is of an export killed while it made them.
    constexpr char const* pending_identity = "pending -";

    // Removes the folders `note` made that are empty, innermost first, each
    // only while it is the very folder made (or, for a note written before
    // they were made, while it is a folder); stops at the first that stays.
    void remove_made_folders(Note const& note)
    {
        for (auto const& [identity, path] : note.made) {
            auto parent = platform::Folder::open(path.parent_path());
            if (!parent)
                return;
            auto const name = path.filename().native();
            if (identity == pending_identity) {
                auto info = parent.value().info(name);
                if (!info && !std::filesystem::exists(std::filesystem::symlink_status(path)))
                    continue; // not made yet
                if (!info || info.value().kind != platform::EntryKind::Folder)
                    return;
            } else if (folder_identity(path) != identity) {
                return;
            }
            if (!parent.value().remove(name))
                return;
            ZV_INFO(journal_target, "Removed the empty folder {}, made for an export that did not end", path.string());
            (void)parent.value().sync();
        }
    }

    // Whether the note `name` of `notes` is older than the patience of a
    // note whose folder is not there.
    bool waited_enough(std::filesystem::path const& notes, std::string const& name)
    {
        std::error_code code;
        auto written = std::filesystem::last_write_time(notes / name, code);
        return !code && std::filesystem::file_time_type::clock::now() - written > noted_folder_patience;
    }

}

Result<void> note_export_folder(std::filesystem::path const& journal, std::filesystem::path const& folder, bool make)
{
    ZV_TRY(auto notes, platform::Folder::open(journal));
    Note note { folder.lexically_normal(), std::nullopt, {} };
    if (!note.folder.has_filename())
        note.folder = note.folder.parent_path();
    auto const name = note_name(note.folder);
    if (make && !folder_identity(note.folder)) {
        // The folders missing, innermost first, made here rather than by
        // the export's worker, so that each is known as ours.
        std::vector<std::filesystem::path> missing;
        std::error_code code;
        for (auto at = note.folder; !at.empty() && !std::filesystem::exists(std::filesystem::symlink_status(at, code));
             at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path())
                break;
        }
        // Named in the note before the first is made, so that a kill while
        // they are made leaves nothing the next start does not find.
        if (!missing.empty()) {
            Note planned { note.folder, pending_identity, {} };
            for (auto const& at : missing)
                planned.made.emplace_back(pending_identity, at);
            ZV_TRY_VOID(notes.replace_file(name, note_text(planned)));
            ZV_TRY_VOID(notes.sync());
        }
        for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
            ZV_TRY(auto parent, platform::Folder::open(at->parent_path().empty() ? "." : at->parent_path()));
            auto made = parent.create_folder(at->filename().native(), false);
            if (!made)
                return std::move(made).error().context("Failed to make the export folder " + at->string());
            if (auto identity = folder_identity(*at))
                note.made.emplace(note.made.begin(), *identity, *at);
            ZV_TRY_VOID(parent.sync());
        }
    }
    note.identity = folder_identity(note.folder);
    auto const text = note_text(note);
    if (auto noted = notes.read_file(name); noted && noted.value() == text)
        return {};
    // A note of the same folder keeps the folders it made, when the folder
    // is still the one it names.
    if (auto noted = notes.read_file(name); noted && note.made.empty()) {
        auto const earlier = read_note(noted.value());
        if (earlier.folder == note.folder && earlier.identity == note.identity && !earlier.made.empty())
            return {};
    }
    // Whole or not at all: a kill while it is written leaves the note before.
    return notes.replace_file(name, text);
}

std::size_t remove_exports_left_behind(
    std::filesystem::path const& journal, std::chrono::milliseconds patience, std::optional<std::filesystem::path> const& only)
{
    auto const until = std::chrono::steady_clock::now() + patience;
    std::size_t removed = 0;
    std::optional<std::string> only_name;
    if (only) {
        auto normal = only->lexically_normal();
        only_name = note_name(normal.has_filename() ? normal : normal.parent_path());
    }
    for (;;) {
        auto notes = platform::Folder::open(journal);
        if (notes.is_error())
            return removed;
        auto names = notes.value().names();
        if (names.is_error())
            return removed;
        std::size_t in_use = 0;
        for (auto const& name : names.value()) {
            if (only_name && name != *only_name)
                continue;
            // A note's draft, being put in place or left by a kill: never a
            // note (the one before it stands).
            if (name.starts_with("."))
                continue;
            auto noted = notes.value().read_file(name);
            if (noted.is_error())
                continue;
            auto const note = read_note(noted.value());
            auto const& folder = note.folder;
            if (note.identity == pending_identity) {
                // Killed while it made its folders: nothing was written in them.
                remove_made_folders(note);
                (void)notes.value().remove(name);
                continue;
            }
            auto const identity = folder_identity(folder);
            if (note.identity && identity != note.identity) {
                // Not the folder noted (its disk gone, or another folder
                // at its path): what it holds is looked for when it is back.
                if (waited_enough(journal, name))
                    (void)notes.value().remove(name);
                continue;
            }
            std::error_code code;
            if (!identity) {
                // Gone, or on a disk not there now: the note waits for it
                // only while something could still be in it.
                if (!std::filesystem::exists(folder.parent_path(), code))
                    continue;
                (void)notes.value().remove(name);
                continue;
            }
            auto found = tasks::ReplacedFile::remove_left_behind(folder);
            if (found.is_error()) {
                ZV_WARN(journal_target, "Failed to remove the partial exports left in {}: {}", folder.string(),
                    found.error().to_string());
                continue;
            }
            removed += found.value().removed;
            in_use += found.value().in_use;
            if (found.value().in_use == 0) {
                remove_made_folders(note);
                (void)notes.value().remove(name);
            }
        }
        if (in_use == 0 || std::chrono::steady_clock::now() >= until)
            return removed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
