#pragma once

// Zip archives of single files and whole folders, for the feedback upload
// (session logs under "logs", attachments under "attachments"). Every entry is
// streamed: local header, Deflate data at level 6, then a data descriptor with
// the CRC-32 and the sizes. Entries carry no modification time and no comment;
// names are made of `/`-separated components, and bytes of a file name that
// are not valid UTF-8 become U+FFFD.
//
// Every call blocks on file I/O: tasks of the asynchronous runtime run them on
// its pool for blocking work, one call after the other. File contents go
// through one 8192-byte buffer, so memory use does not grow with file size.

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct archive;

namespace zevrat::async_archive {

// A regular file found below a folder, and the entry name it gets.
using FileEntry = std::pair<std::filesystem::path, std::string>;

// Lists every regular file at any depth below `directory`, depth first in the
// order the file system returns entries, each named `prefix/relative/path`.
// Links to files are followed; links to folders are not descended into (no
// loop, and nothing is pulled in from outside the tree); anything else is
// skipped. Fails with "Path is not a directory: <path>" unless `directory` is
// one, or with the I/O error of a folder that cannot be read.
Result<std::vector<FileEntry>> collect_files(std::filesystem::path const& directory, std::string_view prefix);

class ZipArchive {
public:
    // Creates (or truncates) the file at `path` and starts a zip writer on it.
    static Result<ZipArchive> create(std::filesystem::path const& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    // An archive dropped without `close` is finished as `close` would.
    ~ZipArchive();

    // Writes the file as the entry `prefix/<file name>`. Fails with "Path has
    // no file name" when the path has no last component.
    Result<void> add_file(std::filesystem::path const& file, std::string_view prefix);

    // Writes every file `collect_files` lists, in its order, stopping at the
    // first failure; the entries written before it stay.
    Result<void> add_directory(std::filesystem::path const& directory, std::string_view prefix);

    // Writes one entry named `name` from the file's content. A failure leaves
    // a partly written entry as it is.
    Result<void> write_file(std::filesystem::path const& file, std::string_view name);

    // Writes the central directory and end records and closes the file. The
    // archive is not usable afterwards.
    Result<void> close();

private:
    ZipArchive(struct archive*, int fd);
    void release();

    struct archive* m_archive { nullptr };
    int m_fd { -1 };
};

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}
