#pragma once

// The one way a task body opens a media file named by the store: only a
// regular file is read. A FIFO, a device or a folder at a media location would
// make a thumbnail or waveform body wait or read forever, so it is refused
// before anything is read. A link is followed: users keep medias behind links,
// and what counts is that its target, once opened, is a regular file.
//
// An export reads whole recordings, and reports "Export complete" only for a
// result that holds each of them: every recording it reads is checked before
// it is read (`check_recording`) and once more after (`check_still_whole`),
// so that one that is missing, empty, undecodable or cut while it was read
// fails the export with its path.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/handle.hpp>

#include <cstdint>
#include <filesystem>

namespace zevrat::tasks {

// The open file, for reading; or "Media file is not a regular file: <path>"
// for anything else that is there, or the system's error (with the path) when
// nothing can be opened there.
Result<platform::OwnedHandle> open_media_file(std::filesystem::path const& path);

// A recording as an export found it before reading it.
struct CheckedRecording {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// A regular file (as `open_media_file` has it), not empty, whose container a
// decoder opens and whose first sample it decodes. Every failure names the
// file: "Recording <path> is empty", "Recording <path> cannot be decoded:
// <reason>", or the open's error.
Result<CheckedRecording> check_recording(std::filesystem::path const& path);

// The recording after it was read: still a regular file, and no shorter than
// it was when checked ("Recording <path> was cut while it was exported: ...").
Result<void> check_still_whole(CheckedRecording const& recording);

}
