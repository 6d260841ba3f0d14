#pragma once

// Folders walked without ever following a link, for the collectors (the task
// cache, the log sessions) and anything else that lists, removes or writes
// entries in a folder that someone else may also change.
//
// A `Folder` is an open descriptor of one folder; every operation names an
// entry of it by its plain name and acts below that descriptor, so a folder
// renamed or swapped for a link after it was opened cannot send an operation
// elsewhere. No operation follows a link in the entry it names: a link is
// listed, measured and removed as itself, and a file is never created through
// one. Entry names are single path components; anything with a `/`, an empty
// name, `.` or `..` is refused.
//
// A `Folder` is immutable once opened: any thread may use it, and several at
// once.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/handle.hpp>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::platform {

enum class EntryKind {
    File,
    Folder,
    Link,
    // A FIFO, a socket or a device.
    Special,
};

struct EntryInfo {
    EntryKind kind = EntryKind::File;
    // The entry's own size: a link's is the length of the path it holds,
    // whatever it points to.
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};

enum class FileAccess {
    Read,
    // Creates the file (0600) or empties the one that is there.
    Replace,
};

class Folder {
public:
    // Opens the folder at `path`. Links on the way, the last one included,
    // are followed: the path is the caller's (a user's cache root may well be
    // a link to another disk). Everything below it is walked without links.
    static Result<Folder> open(std::filesystem::path const& path);

    // Opens the folder `name` of this one; a link there is an error, also a
    // link to a folder.
    Result<Folder> open_folder(std::string_view name) const;
    // Makes the folder `name` (0700, or without `owner_only` 0777 less the
    // umask) unless one is there already; a link or anything else of that
    // name is an error, and nothing is made.
    Result<Folder> create_folder(std::string_view name, bool owner_only = true) const;

    // The names of the entries, in the system's order, without `.` and `..`.
    Result<std::vector<std::string>> names() const;
    // What the entry is, as itself.
    Result<EntryInfo> info(std::string_view name) const;

    // Opens the regular file `name`. A link, folder, FIFO or device of that
    // name is an error (opening one never waits), and `Replace` creates only
    // a regular file, never the target of a link.
    Result<OwnedHandle> open_file(std::string_view name, FileAccess access) const;
    // Makes the regular file `name` (0600, or without `owner_only` 0666 less
    // the umask) for appending, only when no entry of that name is there:
    // nothing when the name is taken, a link or a FIFO of that name included,
    // which is never opened.
    Result<std::optional<OwnedHandle>> create_new_file(std::string_view name, bool owner_only = true) const;
    // The whole content of the regular file `name`.
    Result<std::string> read_file(std::string_view name) const;
    // Replaces the content of the regular file `name` (in place, no
    // temporary file), creating it when missing.
    Result<void> write_file(std::string_view name, std::string_view bytes) const;

    // Removes the entry as itself: a file, a link or a special file is
    // unlinked (a link's target stays as it is); a folder is removed only
    // when it is empty.
    Result<void> remove(std::string_view name) const;
    // Removes the entry and, for a folder, everything in it first, each entry
    // as itself and each folder through a descriptor opened without following
    // links. The walk keeps its own stack (a tree of any depth costs memory,
    // never the thread's stack) and holds at most three descriptors open. An
    // entry that cannot be removed is left and the rest still goes; the
    // answer is then the first such failure.
    Result<void> remove_tree(std::string_view name) const;

    // Puts `bytes` in place as the regular file `name` for readers that may
    // come at any moment: written into a new file of a random hidden name
    // made exclusively (never through a link, never into a FIFO), flushed,
    // then renamed over `name`. Whatever entry has that name, a link or a
    // FIFO included, is replaced as itself, never followed or opened; a
    // folder there is an error. The file's mode is 0666 less the umask and
    // less the group's and others' write: no one else may rewrite what this
    // program reads or runs. On failure the new file is removed again.
    Result<void> replace_file(std::string_view name, std::string_view bytes) const;

    // Renames the entry `name`, as itself, to "<name>.<why>-<UTC time>" (a
    // number added when that is taken: nothing is replaced), for a file that
    // is kept but no longer used. Gives the new name.
    Result<std::string> move_aside(std::string_view name, std::string_view why) const;

    // Renames the entry `from`, as itself, to `to` only while no entry of
    // that name is there: nothing is ever replaced, and a taken name fails
    // with the system's "File exists".
    Result<void> rename_new(std::string_view from, std::string_view to) const;

    // Flushes the folder's own entries (names made, renamed or removed in
    // it) to the disk: what a rename or a removal here needs to outlast a
    // power cut. A file system that keeps no such flush (some network
    // shares) is no failure, here and in `sync_tree`.
    Result<void> sync() const;
    // Flushes the entry `name` to the disk: a file's content, or a folder's
    // files and folders at every depth and the folder itself, each as itself
    // (links are neither followed nor flushed). For a file or folder this
    // program wrote before it gives it its final name.
    Result<void> sync_tree(std::string_view name) const;

    // Where this folder is now: the path it was opened as, or the one it was
    // renamed or moved to since (on one file system). An error when it was
    // removed, or when the system cannot tell.
    Result<std::filesystem::path> current_path() const;

    // The path this folder was opened as, for messages; operations never use it.
    std::filesystem::path const& path() const { return m_path; }
    NativeHandle handle() const { return m_handle.get(); }

private:
    Folder(std::filesystem::path path, OwnedHandle handle)
        : m_path(std::move(path))
        , m_handle(std::move(handle))
    {
    }
    std::filesystem::path m_path;
    OwnedHandle m_handle;
};

// Whether this process may write the entry at `path` now, by its ids and
// privileges and the mount the entry is on; asks without opening or changing
// anything. A missing entry is not writable.
bool may_write(std::filesystem::path const& path);

// Opens `path` for reading only if, once opened, it is a regular file. Links
// are followed (the path is the caller's), but the open never waits: a FIFO,
// a device or a folder is opened without blocking, seen for what it is and
// refused with `not_regular` as the message.
Result<OwnedHandle> open_regular_file(std::filesystem::path const& path, std::string_view not_regular);

// For a layer that opens files of its own by name (the database library
// opens a database's journal beside it): why what is at `path` must not be
// opened, in words ("Not a regular file, so not opened: <path> (a FIFO)"),
// or nothing when it may (a regular file, a folder, nothing there). A link
// is followed, unless `follow_links` is false: then the link itself is
// refused ("A link, not a file, so not opened: <path>").
std::optional<std::string> refusal_to_open(std::filesystem::path const& path, bool follow_links);

// The system's open of `path` with `flags` and `mode` (a handle, or -1 with
// the system's error number set) for such a layer, which never waits on what
// is not a file: the open is made without blocking, and what it opened is
// kept only when it is a regular file or a folder; anything else (a FIFO, a
// socket, a device) is closed again and refused with EINVAL, its words (as
// `refusal_to_open` gives them) put in `refused`. With `follow_links` false a
// link at `path` is refused too (ELOOP). The handle is closed in children.
int open_never_blocking(char const* path, int flags, int mode, bool follow_links, std::string* refused);

// The size of the regular file at `path` and its first `count` bytes (fewer
// when the file is shorter), opened as `open_regular_file` opens it.
struct FileStart {
    std::uint64_t size = 0;
    std::string bytes;
};
Result<FileStart> read_file_start(std::filesystem::path const& path, std::size_t count, std::string_view not_regular);

// Copies the content of the regular file `from` into `to`, made (0666 less
// the umask, whatever the mode of `from`, or 0600 with `owner_only`, which
// also narrows a file that is there) or
// emptied, and flushes it to the disk. The failure names the file that
// failed and the system's words for why ("No space left on device: <to>").
// Once `stop` is set (looked at between megabytes) it ends with "The copy
// was stopped: <to>", leaving `to` part written.
Result<void> copy_file_contents(std::filesystem::path const& from, std::filesystem::path const& to,
    bool owner_only = false, std::atomic<bool> const* stop = nullptr);

// Makes `path` an empty file that only its owner may read and write, unless
// an entry (a link included) is there already; whether it made one. A
// program that opens the path next by its own means then finds the file
// private, whatever mode it would have given it.
bool create_private_file(std::filesystem::path const& path);

// Narrows the folder (to 0700) or the regular file (to 0600) at `path` to its
// owner, whatever mode it had; links are followed, as the path is the
// caller's. Anything else, or an entry of another user, is an error.
Result<void> make_private(std::filesystem::path const& path);

// Whether `bytes` can be written in `folder` now: really reserved on its disk
// in a file without a name, then given back. A folder that can be entered but
// lies on a full disk fails here, where a sparse file or a mapping would only
// fail once written to.
Result<void> check_room(std::filesystem::path const& folder, std::uint64_t bytes);

// Which folder is at `path` now, as itself (a link there is no folder): text
// that another folder taking the path later never has ("<device> <inode>"
// here); nothing when no folder is there.
std::optional<std::string> folder_identity(std::filesystem::path const& path);

// The file at `path` now, links followed, as text that changes whenever it
// is replaced or written (its device, inode, type, size and modification
// time); nothing when nothing is there.
std::optional<std::string> file_identity(std::filesystem::path const& path);

}
