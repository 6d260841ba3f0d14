#pragma once

// The hidden partial exports a crash, a kill or a power cut left, found
// again. An export writes under a hidden name in the folder the user chose
// and renames it once whole; the program notes each folder an export writes
// into in a journal folder of its own (one small file per folder, named by a
// digest of its path and holding the path), so that the next start, and the
// end of a run, can remove what no export writes any more
// (`tasks::ReplacedFile::remove_left_behind`). A note stays until its folder
// holds no partial still in use. Blocking; any thread may call.

#include <zevrat/base/result.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

namespace zevrat::process::main::runtime::actors::exports {

// "exports" in the runtime folder, made when missing.
Result<std::filesystem::path> export_journal();

// Notes `folder` in `journal` (once, however often it is noted), with what
// tells that very folder from one that takes its path later (its device and
// inode) when it is there. With `make`, a missing `folder` is made first,
// with its missing parents, and the folders made are noted with it: an
// export that does not end leaves no empty folder of ours.
Result<void> note_export_folder(
    std::filesystem::path const& journal, std::filesystem::path const& folder, bool make = false);

// Removes the partials left behind in every folder `journal` notes (only
// `folder` when given), then the folders noted as made for them that are
// empty again, and the notes of the folders that hold none in use any more.
// A noted folder that is not where it was (its disk gone, another folder at
// its path) keeps its note, so that what is in it is found when it comes
// back, for `noted_folder_patience`. While some are still in use, tries again
// until `patience` has passed: at the end of a run its workers are ending,
// and their locks go with them. Gives how many partials went.
std::size_t remove_exports_left_behind(std::filesystem::path const& journal,
    std::chrono::milliseconds patience = std::chrono::milliseconds(0),
    std::optional<std::filesystem::path> const& folder = std::nullopt);

// How long a note waits for its folder to come back.
inline constexpr std::chrono::hours noted_folder_patience { 24 * 30 };

}
