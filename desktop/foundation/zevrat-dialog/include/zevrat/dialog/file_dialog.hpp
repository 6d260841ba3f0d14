#pragma once

// File dialogs for code on the asynchronous runtime: open one or more files,
// pick a folder, save a file. A caller fills a `FileDialog` and consumes it
// with one entry, which returns at once a future of the user's answer; the
// dialog is open from that moment, on the GTK main loop, and answers from its
// "response" signal. Several may be open at once. Every failure and the
// user's Cancel or closing give the same answer: no selection.
//
// The thread of the future only waits for the answer; the main loop must be
// turning for the dialog to show. Without a display the answer is no
// selection at once.

#include <zevrat/base/result.hpp>
#include <zevrat/dialog/thread_future.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::dialog {

struct Filter {
    std::string name;
    // Without dot: "mp4".
    std::vector<std::string> extensions;
};

class FileHandle {
public:
    explicit FileHandle(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path const& path() const { return m_path; }
    bool operator==(FileHandle const&) const = default;

private:
    std::filesystem::path m_path;
};

class FileDialog {
public:
    FileDialog add_filter(std::string name, std::vector<std::string> extensions) &&;
    // An empty path clears the starting folder. A folder that does not exist
    // is skipped when the dialog opens.
    FileDialog set_directory(std::filesystem::path path) &&;
    FileDialog set_file_name(std::string name) &&;
    FileDialog set_title(std::string title) &&;

    // Several files may be chosen; no list at all on Cancel.
    Result<ThreadFuture<std::optional<std::vector<FileHandle>>>> pick_file() &&;
    // Filters and the file name are not used.
    Result<ThreadFuture<std::optional<FileHandle>>> pick_folder() &&;
    // Asks before overwriting. A typed name without extension gets the first
    // filter's first extension.
    Result<ThreadFuture<std::optional<FileHandle>>> save_file() &&;

    std::vector<Filter> const& filters() const { return m_filters; }
    std::optional<std::filesystem::path> const& starting_directory() const { return m_starting_directory; }
    std::optional<std::string> const& file_name() const { return m_file_name; }
    std::optional<std::string> const& title() const { return m_title; }

private:
    std::vector<Filter> m_filters;
    std::optional<std::filesystem::path> m_starting_directory;
    std::optional<std::string> m_file_name;
    std::optional<std::string> m_title;
};

// The GTK pattern of one extension: "*.mp4".
std::string filter_pattern(std::string_view extension);

// `chosen`, with the first filter's first extension added when its name has
// none; unchanged without such an extension.
std::filesystem::path with_default_extension(std::filesystem::path chosen, std::vector<Filter> const& filters);

}
