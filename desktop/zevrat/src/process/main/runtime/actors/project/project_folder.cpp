// Which entries of a project folder are the project's, and how they go.

#include "process/main/runtime/actors/project/project_folder.hpp"

#include "process/main/runtime/actors/project/project_actor.hpp"
#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/sqlite_manager/manager.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace zevrat::process::main::runtime::actors::project {

namespace {

    // The same name is spelled out in is_database_entry and in create_project_dirs,
    // check_project_dirs and follow_folder; they have to change together.
    constexpr std::string_view database_name = "project.zvproj";

    // The database and the files SQLite keeps beside it.
    bool is_database_entry(std::string_view name)
    {
        // The media removal record is not SQLite's, but it belongs to the project too: listed
        // here, it goes with the database after the medias and is not reported as kept.
        constexpr std::array<std::string_view, 5> names { "project.zvproj", "project.zvproj-journal",
            "project.zvproj-wal", "project.zvproj-shm", media_removal_record };
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    // The media id a file the application writes in `medias` is named by,
    // when `name` is such a file's name: a recording or its cursor track,
    // named by its media's id, the original a recovery sets aside, and a
    // recovery's copy in progress.
    std::optional<std::string_view> media_file_id(std::string_view name)
    {
        constexpr std::string_view recovery_prefix = "recovery-";
        if (name.starts_with(recovery_prefix))
            name.remove_prefix(recovery_prefix.size());
        // The last dot counts, so "ab.mp4.zevrat-old" has the id "ab.mp4", while "recovery-ab.mov"
        // has "ab". The comparison below is case-sensitive: "ab.MP4" is not taken for a media
        // file.
        auto dot = name.rfind('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        constexpr std::array<std::string_view, 6> extensions { ".mp4", ".mov", ".wav", ".m4a", ".cursor", ".zevrat-old" };
        if (std::find(extensions.begin(), extensions.end(), name.substr(dot)) == extensions.end())
            return std::nullopt;
        // A view into the caller's `name`, valid only as long as the text behind it.
        return name.substr(0, dot);
    }

}

Error fs_error(std::error_code const& code, fs::path const& path)
{
    return Error(code.message() + ": " + shown_path(path));
}

bool is_media_file_of(std::string_view name, std::set<std::string> const& media_ids)
{
    auto id = media_file_id(name);
    return id && media_ids.contains(std::string(*id));
}

// A path that cannot be read makes the answer false, so true means both were found and are one
// folder.
bool same_folder(fs::path const& a, fs::path const& b)
{
    std::error_code code;
    bool same = fs::equivalent(a, b, code);
    return !code && same;
}

// Tells whether the project file is there and how many names it has on disk. A file that is
// missing, or whose status cannot be read, gives the default shape and no error; a link is
// refused.
Result<ProjectFileShape> project_file_shape(fs::path const& database_path)
{
    std::error_code code;
    // symlink_status looks at the entry itself; status would follow a link and hide it from the
    // check below.
    auto status = fs::symlink_status(database_path, code);
    if (code || !fs::exists(status))
        return ProjectFileShape {};
    if (fs::is_symlink(status))
        return Error("Refusing to open a project file that is a link: " + shown_path(database_path));
    // One name is assumed until the hard link count is read, and stays the answer when the count
    // fails.
    ProjectFileShape shape { true, 1 };
    auto names = fs::hard_link_count(database_path, code);
    if (!code)
        shape.names = std::size_t(names);
    return shape;
}

// Compares the text of the paths without asking the disk, so links and inner ".." parts must be
// resolved beforehand. Inside /p, the path /p/a gives "a" and is within; /p itself gives "." and
// /q gives "../q", and neither is.
bool lies_within(fs::path const& path, fs::path const& inside)
{
    auto relative = path.lexically_relative(inside);
    // The first component is compared whole, so an entry named "..a" still counts as inside. An
    // empty result means no relative path exists between the two.
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Where a link leads, as an absolute path when `folder_path` is one; empty when the link cannot be
// read. `folder_path` must be the folder the link lies in, since a relative target is counted from
// there.
fs::path link_target(fs::path const& folder_path, fs::path const& link)
{
    std::error_code code;
    auto target = fs::read_symlink(link, code);
    if (code)
        return {};
    if (target.is_relative())
        target = folder_path / target;
    // weakly_canonical resolves the part that exists and normalises the rest, so a target that is
    // not there still gives a path to compare.
    auto resolved = fs::weakly_canonical(target, code);
    return code ? target.lexically_normal() : resolved;
}

// A `medias` that is not a link gives false. For a project in /home/p, a link to "data" stays
// inside, while one to "../m" leads to /home/m and gives true. Doubt counts as outside: a root
// that cannot be resolved or a link that cannot be read gives true, and so does a link to the
// project folder itself.
bool medias_leads_outside(fs::path const& root)
{
    std::error_code code;
    auto medias = root / "medias";
    if (!fs::is_symlink(fs::symlink_status(medias, code)))
        return false;
    // link_target gives resolved paths, so the root has to be resolved as well before the two are
    // compared as text.
    auto project = fs::canonical(root, code);
    if (code)
        return true;
    return !lies_within(link_target(project, medias), project);
}

namespace {

    Result<platform::Folder> removal_journal()
    {
        ZV_TRY(auto runtime, util::directory::runtime_dir());
        ZV_TRY(auto journal, util::directory::ensure_dir(runtime / "deletions", "Failed to create the deletions folder: "));
        return platform::Folder::open(journal);
    }

    // "<path>\n<identity>", named after the identity: the folder's own name
    // while it is there.
    std::optional<std::string> note_folder_removal(platform::Folder const& journal, fs::path const& root)
    {
        auto identity = platform::folder_identity(root);
        if (!identity)
            return std::nullopt;
        // Spaces are replaced in the file name only; the text of the note keeps the identity as it
        // was read, because finish_folder_removal compares it exactly.
        auto name = *identity;
        std::replace(name.begin(), name.end(), ' ', '-');
        name += ".folder";
        // A note counts once it is both written and flushed; otherwise the caller goes on as if
        // there were none.
        if (!journal.write_file(name, root.native() + "\n" + *identity) || !journal.sync())
            return std::nullopt;
        return name;
    }

}

// Settles the note that note_folder_removal left for `root`, and returns true when the folder is
// gone, either already or by this call. False covers no note, a journal that cannot be read,
// another folder now at that path, and a folder that could not be removed.
bool finish_folder_removal(fs::path const& root)
{
    auto journal = removal_journal();
    if (journal.is_error())
        return false;
    auto names = journal.value().names();
    if (names.is_error())
        return false;
    for (auto const& name : names.value()) {
        auto note = journal.value().read_file(name);
        if (note.is_error())
            continue;
        auto const line = note.value().find('\n');
        // The path is compared as written, without resolving links, so `root` has to be spelled as
        // it was when the note was made.
        if (line == std::string::npos || fs::path(note.value().substr(0, line)) != root)
            continue;
        auto const identity = platform::folder_identity(root);
        bool finished = false;
        if (!identity) {
            finished = true;
        } else if (*identity == note.value().substr(line + 1)) {
            // Removed only while empty: what came into it since is someone's.
            if (auto parent = platform::Folder::open(root.parent_path()))
                finished = parent.value().remove(root.filename().native()).has_value() && parent.value().sync().has_value();
        }
        (void)journal.value().remove(name);
        (void)journal.value().sync();
        // The first note for this path decides, and it is dropped whatever the outcome: a folder
        // that stayed is not tried again on its account.
        return finished;
    }
    return false;
}

namespace {

    Result<ProjectRemoval> remove_recorded_project_files(platform::Folder const& folder, fs::path const& root,
        std::set<std::string> const& media_ids, std::optional<platform::FileLock> lock);

}

// Deletes the project's own entries and leaves the rest. The media ids are written to a record in
// the folder before anything goes, so finish_project_removal can take up an interrupted deletion
// without the database. The lock is handed over and let go near the end.
Result<ProjectRemoval> remove_project_files(
    fs::path const& root, std::set<std::string> const& media_ids, std::optional<platform::FileLock> lock)
{
    // A folder directly at the root of a file system has no parent entry to be removed from, so it
    // is refused before anything is written.
    if (!root.has_parent_path() || root == root.root_path())
        return Error("Refusing to delete the folder " + shown_path(root));
    ZV_TRY(auto folder, platform::Folder::open(root));
    std::string ids;
    for (auto const& id : media_ids)
        ids += id + "\n";
    ZV_TRY_VOID(folder.write_file(project_removal_record, ids));
    ZV_TRY_VOID(folder.sync());
    auto removed = remove_recorded_project_files(folder, root, media_ids, std::move(lock));
    if (removed.is_error() && folder.info(project_removal_record)) {
        // Not cut short but refused: the user is told, and the project
        // stays what is left of it.
        (void)folder.remove(project_removal_record);
        (void)folder.sync();
    }
    return removed;
}

// True means a deletion was begun here and its record is still in place. A link or a folder of
// that name does not count.
bool holds_project_removal(fs::path const& root)
{
    auto folder = platform::Folder::open(root);
    if (folder.is_error())
        return false;
    auto info = folder.value().info(project_removal_record);
    return info && info.value().kind == platform::EntryKind::File;
}

// Goes on with a deletion from the ids in its record. Unlike remove_project_files it leaves the
// record in place on an error, so it can be called again.
Result<ProjectRemoval> finish_project_removal(fs::path const& root, std::optional<platform::FileLock> lock)
{
    if (!root.has_parent_path() || root == root.root_path())
        return Error("Refusing to delete the folder " + shown_path(root));
    ZV_TRY(auto folder, platform::Folder::open(root));
    ZV_TRY(auto record, folder.read_file(project_removal_record));
    std::set<std::string> media_ids;
    for (std::size_t from = 0; from < record.size();) {
        // The last id may lack its newline: for "a\nb" the ends are 1 and 3, giving "a" and "b".
        // Empty lines are skipped.
        auto end = std::min(record.find('\n', from), record.size());
        if (end > from)
            media_ids.insert(record.substr(from, end - from));
        from = end + 1;
    }
    return remove_recorded_project_files(folder, root, media_ids, std::move(lock));
}

namespace {

Result<ProjectRemoval> remove_recorded_project_files(platform::Folder const& folder, fs::path const& root,
    std::set<std::string> const& media_ids, std::optional<platform::FileLock> lock)
{
    // Listed once, at the start. An entry that arrives later is not looked at, and shows up when
    // the folder itself refuses to go.
    ZV_TRY(auto names, folder.names());
    ProjectRemoval removal;
    // The medias first and the database after them, the lock file last: a
    // deletion that fails half-way leaves a project that still opens, and
    // that no other process took meanwhile.
    std::vector<std::string> database_entries;
    bool has_lock = false;
    for (auto const& name : names) {
        if (is_database_entry(name)) {
            database_entries.push_back(name);
            continue;
        }
        if (name == project_lock_name) {
            has_lock = true;
            continue;
        }
        if (name == project_removal_record)
            continue;
        if (name != "medias") {
            removal.kept.push_back(name);
            continue;
        }
        ZV_TRY(auto info, folder.info(name));
        if (info.kind == platform::EntryKind::Link) {
            // A link goes as itself, whatever it leads to.
            ZV_TRY_VOID(folder.remove(name));
            continue;
        }
        if (info.kind != platform::EntryKind::Folder) {
            removal.kept.push_back(name);
            continue;
        }
        ZV_TRY(auto medias, folder.open_folder(name));
        ZV_TRY(auto media_names, medias.names());
        bool medias_empty = true;
        for (auto const& media : media_names) {
            // An entry whose kind cannot be read is treated like a foreign one: it is kept and
            // reported as "medias/<name>", and `medias` stays with it.
            auto media_info = medias.info(media);
            bool plain = media_info
                && (media_info.value().kind == platform::EntryKind::File || media_info.value().kind == platform::EntryKind::Link);
            if (plain && is_media_file_of(media, media_ids)) {
                ZV_TRY_VOID(medias.remove(media));
            } else {
                removal.kept.push_back(name + "/" + media);
                medias_empty = false;
            }
        }
        ZV_TRY_VOID(medias.sync());
        if (medias_empty)
            ZV_TRY_VOID(folder.remove(name));
    }
    for (auto const& name : database_entries)
        ZV_TRY_VOID(folder.remove(name));
    // Let go before its file is removed, and after the database is gone, so the lock covers
    // everything deleted above.
    lock.reset();
    if (has_lock)
        ZV_TRY_VOID(folder.remove(project_lock_name));
    // The deletion is done once its record goes: what is left is the user's.
    if (!removal.kept.empty()) {
        // With something kept the folder stays too, so no note in the journal is needed and
        // folder_removed is not set.
        ZV_TRY_VOID(folder.remove(project_removal_record));
        ZV_TRY_VOID(folder.sync());
        std::sort(removal.kept.begin(), removal.kept.end());
        return removal;
    }
    // The record is the folder's last entry: the folder's removal is noted
    // elsewhere before the record goes, so that no kill leaves an empty
    // folder that the next open cannot tell from one the user made.
    std::optional<std::string> noted;
    auto journal = removal_journal();
    if (journal.is_error())
        ZV_WARN(log_target, "The removal of the folder {} cannot be noted: {}", shown_path(root),
            journal.error().to_string());
    else
        noted = note_folder_removal(journal.value(), root);
    // `noted` is set only when the journal opened, so journal.value() holds a folder here.
    auto drop_note = [&] {
        if (noted) {
            (void)journal.value().remove(*noted);
            (void)journal.value().sync();
        }
    };
    if (auto dropped = folder.remove(project_removal_record); dropped.is_error()) {
        drop_note();
        return std::move(dropped).error();
    }
    ZV_TRY(auto parent, platform::Folder::open(root.parent_path()));
    // Removes an empty folder only, and by its name in the parent. When this fails the note stays
    // in the journal for finish_folder_removal to settle.
    auto gone = parent.remove(root.filename().native());
    if (gone.is_error()) {
        // Something appeared in it meanwhile: it stays, with what came.
        auto left = folder.names();
        // With nothing left in the folder, or no way to list it, newcomers do not explain the
        // failure, so the first error is returned.
        if (left.is_error() || left.value().empty())
            return std::move(gone).error();
        removal.kept = std::move(left).value();
        std::sort(removal.kept.begin(), removal.kept.end());
        ZV_TRY_VOID(folder.sync());
        return removal;
    }
    // Flushed before the note is dropped: the other way round, a crash between the two could bring
    // the empty folder back with no note about it.
    ZV_TRY_VOID(parent.sync());
    drop_note();
    removal.folder_removed = true;
    return removal;
}

}

// Writes the names planned for removal, one a line and relative to `medias`. It returns after the
// flush, so files removed afterwards are covered by a record that is already on disk.
Result<void> record_media_removal(fs::path const& root, std::vector<std::string> const& names)
{
    std::string lines;
    for (auto const& name : names)
        lines += name + "\n";
    ZV_TRY(auto folder, platform::Folder::open(root));
    ZV_TRY_VOID(folder.write_file(media_removal_record, lines));
    return folder.sync();
}

Result<void> drop_media_removal_record(fs::path const& root)
{
    ZV_TRY(auto folder, platform::Folder::open(root));
    auto info = folder.info(media_removal_record);
    // No record means nothing to drop, so calling this twice is no failure.
    if (info.is_error())
        return {};
    ZV_TRY_VOID(folder.remove(media_removal_record));
    return folder.sync();
}

// Completes a removal that record_media_removal planned and returns the names it deleted.
// `media_ids` are the medias the project still has: with "a.mp4" in the record, the file goes when
// "a" is not among them and stays when it is.
Result<std::vector<std::string>> finish_media_removal(fs::path const& root, std::set<std::string> const& media_ids)
{
    std::vector<std::string> removed;
    ZV_TRY(auto folder, platform::Folder::open(root));
    auto record_info = folder.info(media_removal_record);
    if (record_info.is_error() || record_info.value().kind != platform::EntryKind::File)
        return removed;
    ZV_TRY(auto record, folder.read_file(media_removal_record));
    ZV_TRY(auto medias, folder.open_folder("medias"));
    std::size_t from = 0;
    while (from < record.size()) {
        auto end = record.find('\n', from);
        if (end == std::string::npos)
            end = record.size();
        std::string name = record.substr(from, end - from);
        from = end + 1;
        // Only a name the removal could have planned: one of `medias`'s own
        // entries named as a media's file.
        if (name.find('/') != std::string::npos || !media_file_id(name) || is_media_file_of(name, media_ids))
            continue;
        // A file that is already gone is passed over, so a run that was cut short can be repeated.
        // A link is left alone here.
        auto info = medias.info(name);
        if (info.is_error() || info.value().kind != platform::EntryKind::File)
            continue;
        ZV_TRY_VOID(medias.remove(name));
        removed.push_back(std::move(name));
    }
    if (!removed.empty())
        ZV_TRY_VOID(medias.sync());
    // Dropped after the removals in `medias` are flushed; an earlier return on an error leaves it
    // for the next try.
    ZV_TRY_VOID(folder.remove(media_removal_record));
    ZV_TRY_VOID(folder.sync());
    return removed;
}

// Returns true only when the folder was made by this call. A database that fails the check gives
// false and no error.
Result<bool> remake_missing_medias(fs::path const& root)
{
    std::error_code code;
    auto medias = root / "medias";
    // Looks at the entry itself, so a link whose target is missing counts as present and is not
    // replaced by a new folder.
    if (fs::exists(fs::symlink_status(medias, code)))
        return false;
    auto database = root / database_name;
    // Only a database this application made: another file of that name is
    // no project, and is left as it is.
    if (sqlite_manager::check_database_is_ours(database).is_error())
        return false;
    code.clear();
    fs::create_directory(medias, code);
    if (code)
        return fs_error(code, medias);
    return true;
}

}
