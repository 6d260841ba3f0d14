#pragma once

// What the project actor asks of a project folder beyond its two folder
// operations: whether two paths name one folder, whether a project file may
// be opened at all, which entries of a folder are the project's own (so that
// a deletion removes those and nothing else), and whether a link leads out of
// the project. Blocking file-system work, for the pool for blocking work,
// except the metadata reads (`same_folder`, `project_file_shape`,
// `leads_outside`), which the actor makes on its own task.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/file_lock.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zevrat::process::main::runtime::actors::project {

namespace fs = std::filesystem;

// Whether both paths resolve, links followed, to one folder, or one file
// (one device and inode). A path that cannot be resolved (a folder deleted
// or renamed since it was opened) is nobody's folder.
bool same_folder(fs::path const& a, fs::path const& b);

// A failed file-system call on `path`, as the user reads it: the system's
// reason, then the path.
Error fs_error(std::error_code const& code, fs::path const& path);

// Whether `name` is a file the application writes in `medias` for one of
// `media_ids`: a recording or its cursor track named by the media's id, the
// original a recovery set aside and a recovery's copy in progress.
bool is_media_file_of(std::string_view name, std::set<std::string> const& media_ids);

// What opening a project must know of its `project.zvproj` before SQLite
// opens it.
struct ProjectFileShape {
    bool exists = false;
    // The file's number of names: more than one means that another folder
    // may hold the same database (a hard link).
    std::size_t names = 1;
};
// A project file that is a link is refused: what it leads to is another
// folder's database, or no project's at all, and would be written.
Result<ProjectFileShape> project_file_shape(fs::path const& database_path);

// Whether `path` lies inside the folder `inside` (both canonical), not the
// folder itself.
bool lies_within(fs::path const& path, fs::path const& inside);
// Where the link `link` of the folder `folder_path` (canonical) leads, made
// canonical as far as it exists; empty when it is no link.
fs::path link_target(fs::path const& folder_path, fs::path const& link);
// Whether the `medias` of the project folder `root` is a link whose target
// lies outside the folder.
bool medias_leads_outside(fs::path const& root);

// What deleting the project in `root` removed and left.
struct ProjectRemoval {
    // The folder itself went: nothing but the project was in it.
    bool folder_removed = false;
    // The entries left because the project did not make them, relative to
    // the folder ("thesis", "medias/notes.txt"), sorted.
    std::vector<std::string> kept;
};
// Removes what a project is made of in the folder `root` (canonical): its
// database with SQLite's files beside it, its lock file, and its `medias`
// with the files of the project's own medias there (`is_media_file_of`
// `media_ids`: a file named like a recording that no media of the project
// holds is the user's, copied from elsewhere, and stays; a `medias` that is
// a link goes as a link); then the folder, when nothing else is in it.
// Every entry goes as itself, never what a link leads to. `lock`, the
// folder's lock, is held while the rest goes and let go of before its own
// file is removed: a file still open when it is removed is kept by FUSE and
// network file systems under a hidden name, and with it the folder. Each
// folder removed from is synced before the answer, so a deletion reported
// done outlives a power cut. Before anything goes, the deletion is recorded
// beside the database (`project_removal_record`, with `media_ids`), and the
// record goes last: a deletion cut short by a kill or a power cut is found
// and finished (`finish_project_removal`), never opened as a project whose
// files are gone. A deletion that fails drops its record again.
Result<ProjectRemoval> remove_project_files(
    fs::path const& root, std::set<std::string> const& media_ids, std::optional<platform::FileLock> lock);

// The record of a project deletion under way: the ids of the project's
// medias, one a line.
inline constexpr std::string_view project_removal_record = "project.zvproj.deleting";
// Whether the folder `root` holds the record of a deletion cut short.
bool holds_project_removal(fs::path const& root);
// Finishes the deletion the record in `root` (canonical) names, as
// `remove_project_files` would have; `lock` is the folder's.
Result<ProjectRemoval> finish_project_removal(fs::path const& root, std::optional<platform::FileLock> lock);

// A deletion's last step, the removal of its folder once the record (the
// folder's last entry) is gone, is noted in the runtime folder's
// `deletions` first (the folder's path and identity): a kill between the
// two leaves a note, and `finish_folder_removal` removes the empty folder
// it names. Whether it finished one for `root`: the folder was the one
// noted, and is gone now. A note of a folder that is gone, or that holds
// something new or is another folder now, is dropped.
bool finish_folder_removal(fs::path const& root);

// The record of a "delete all medias" under way, beside the database: the
// names of the files of `medias` it removes, one a line. Written before the
// project without those medias is saved and removed once the files are gone,
// so that an open after a kill in between finishes the removal.
inline constexpr std::string_view media_removal_record = "project.zvproj.removing";
Result<void> record_media_removal(fs::path const& root, std::vector<std::string> const& names);
Result<void> drop_media_removal_record(fs::path const& root);
// Finishes the removal a record in `root` names, once the project holds
// `media_ids`: a recorded file that is a file of none of them (the save
// without them went through) goes, one they still hold (the kill came before
// the save) stays, and so does every file the record does not name. The record
// then goes; it stays while `medias` is no folder that can be opened. Gives
// the names removed.
Result<std::vector<std::string>> finish_media_removal(fs::path const& root, std::set<std::string> const& media_ids);

// Makes `medias` again in the project folder `root` when it is missing and
// `project.zvproj` is a database of this application; true when it was made.
Result<bool> remake_missing_medias(fs::path const& root);

}
