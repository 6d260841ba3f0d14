#pragma once

// A file another writer is filling, watched through a handle of its own: its
// written data can be forced to the disk whoever wrote it, and whether
// anyone can still reach it can be asked (a disk unmounted lazily, or the
// file deleted, leaves the handle on a file no path reaches; a file moved,
// or its folder, is reachable where it went).

#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zevrat::platform {

class WrittenFile {
public:
    // Opens the existing file at `path` for reading only; fails with "Cannot
    // watch recording file <path>: <the system's reason>".
    static Result<WrittenFile> open(std::filesystem::path const& path);

    std::filesystem::path const& path() const { return m_path; }

    // Waits until everything written to the file so far is on the disk.
    // Fails with "Cannot sync recording file <path>: <the system's reason>".
    Result<void> sync() const;

    // Whether the file can still be reached by a path: false when it was
    // deleted, or when the place the system names for it now (where it was
    // moved or renamed to, with its folder or alone) does not lead to it, as
    // on a disk that was unmounted. The path it was opened at plays no part.
    bool reachable() const;

    // The path that leads to the file now: the path it was opened at while
    // that still does, else the place the system names for it (where it or
    // its folder was moved or renamed to); none when it cannot be reached.
    std::optional<std::filesystem::path> where() const;

    // Whether the file was deleted: no path leads to it any more, on a disk
    // that is still there.
    bool removed() const;

    // What the file holds now: its size, and where its first hole begins
    // (its size when it has none). A file cut shorter under its writer, who
    // writes on at its own offset, is shorter than it was, or has a hole
    // where the cut part was, which a file written front to back never has.
    struct Extent {
        std::uint64_t size = 0;
        std::uint64_t data_end = 0;
    };
    std::optional<Extent> extent() const;

private:
    WrittenFile(OwnedHandle handle, std::filesystem::path path);

    OwnedHandle m_handle;
    std::filesystem::path m_path;
};

// Whether `path` leads to the file or folder open as `handle` (the same one,
// not another that took its name). False for one whose disk was unmounted,
// though the system may still name a place inside that disk for it.
bool same_file(NativeHandle handle, std::filesystem::path const& path);

}
