#pragma once

// The one file or folder an export writes where the user chose. It is
// written under a name of its own in the same folder, and takes the chosen
// path only once it is whole: a file already there stays as it was, byte for
// byte, until then, and an export that fails or is cancelled leaves it so
// and takes away what it wrote. Owned by the export's body; not shared
// between threads.

#include <zevrat/base/result.hpp>

#include <filesystem>

namespace zevrat::tasks {

class ReplacedFile {
public:
    // Picks a name that is not taken in the folder of `target`: "." + its
    // stem + "." + 16 random hex digits + ".part" + its extension (the
    // extension last, since writers pick the format by it). Creates nothing;
    // the writer creates the file. Fails when `target` names no file.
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

    // Moves the written file over the target in one step (a rename within
    // the folder); a folder only to a free name. On failure the written file
    // is removed when this ends, and the target is left as it was.
    Result<void> commit();

    // Removes the written file now; the failure's text when it cannot be.
    Result<void> discard();

private:
    ReplacedFile(std::filesystem::path target, std::filesystem::path temporary, bool folder);
    static Result<ReplacedFile> pick(std::filesystem::path target, bool folder);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    bool m_folder = false;
    bool m_done = false;
};

}
