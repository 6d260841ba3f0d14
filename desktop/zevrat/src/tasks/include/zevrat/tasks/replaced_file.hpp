#pragma once

// The one file or folder an export writes where the user chose. It is
// written under a name of its own in the same folder, and takes the chosen
// path only once it is whole: a file already there stays as it was, byte for
// byte, until then, and an export that fails or is cancelled leaves it so
// and takes away what it wrote. Owned by the export's body; not shared
// between threads.
//
// While its writer lives, the file or folder under its own name is locked
// (`platform::FileLock::try_lock_entry`): one whose lock can be taken was
// left by a writer that is gone (killed, or cut off by a power cut), and
// `remove_left_behind` takes it away.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/file_lock.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zevrat::tasks {

class ReplacedFile {
public:
    // Picks a name that is not taken in the folder of `target`: "." + its
    // stem + "." + 16 random hex digits + ".part" + its extension (the
    // extension last, since writers pick the format by it). Makes it empty
    // (0644) and holds its lock; the writer writes over it. Fails when
    // `target` names no file.
    static Result<ReplacedFile> create(std::filesystem::path target);
    // The same for a folder the export fills: "." + the name of `target` +
    // "." + 16 random hex digits + ".part", made (empty) at once. Its
    // `commit` gives it the chosen name only while no entry holds that name:
    // nothing there is ever replaced.
    static Result<ReplacedFile> create_folder(std::filesystem::path target);

    ReplacedFile(ReplacedFile&&) noexcept;
    ReplacedFile& operator=(ReplacedFile&&) = delete;
    // Removes the file (the folder with all it holds) written so far unless
    // `commit` succeeded.
    ~ReplacedFile();

    // Where the writer writes.
    std::filesystem::path const& path() const { return m_temporary; }
    std::filesystem::path const& target() const { return m_target; }

    // Flushes what was written to the disk (a folder's every file and
    // folder), then moves it over the target in one step (a rename within
    // the folder; a folder only to a free name) and flushes the folder, so
    // that once this answers the target outlasts a power cut. On failure
    // before the rename the written file is removed when this ends, and the
    // target is left as it was.
    Result<void> commit();

    // Removes the written file now; the failure's text when it cannot be.
    Result<void> discard();

    // Whether `name` is one this class picks: "." + a stem + "." + 16
    // lowercase hex digits + ".part", an extension after it or none.
    static bool is_temporary_name(std::string_view name);
    // Removes from `folder` every file or folder of such a name whose writer
    // is gone (its lock is free), a link never; those still being written
    // stay. Gives how many went and how many stay in use, or the first
    // failure (the rest still go).
    struct LeftBehind {
        std::size_t removed = 0;
        std::size_t in_use = 0;
    };
    static Result<LeftBehind> remove_left_behind(std::filesystem::path const& folder);

private:
    ReplacedFile(std::filesystem::path target, std::filesystem::path temporary, bool folder,
        std::optional<platform::FileLock> hold);
    // Picks the name, makes the file or folder there and holds its lock.
    static Result<ReplacedFile> make(std::filesystem::path target, bool folder);
    static Result<ReplacedFile> pick(std::filesystem::path target, bool folder);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    bool m_folder = false;
    bool m_done = false;
    // Held until this ends: tells a collector the writer is alive.
    std::optional<platform::FileLock> m_hold;
};

}
