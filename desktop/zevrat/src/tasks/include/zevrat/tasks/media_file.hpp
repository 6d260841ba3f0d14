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
//
// The same check is what every other reader of a recording (the open, the
// preview, playback, thumbnails, waveforms, transcription) asks before it
// trusts a media's file: given what the store knows of the recording (its
// kind, its length), a file of another kind or length under its name (a
// picture, another take's recording, a file cut short) is not taken for it.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/handle.hpp>
#include <zevrat/store/generated/types.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::tasks {

// The open file, for reading; or "Media file is not a regular file: <path>"
// for anything else that is there, or the system's error (with the path) when
// nothing can be opened there.
Result<platform::OwnedHandle> open_media_file(std::filesystem::path const& path);

// The file at `path` as an answer about it is kept by: its identity
// (`platform::file_identity`: device, inode, type, size, modification time)
// and whether this process can open it now, which a change of its mode (or
// its folder's) changes though the identity stays; nothing when nothing is
// there.
std::optional<std::string> recording_identity(std::filesystem::path const& path);

// A recording as an export found it before reading it.
struct CheckedRecording {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// What the store knows of a recording, that its file must match.
struct RecordingExpectation {
    enum class Kind { Any, Video, Audio };
    Kind kind = Kind::Any;
    // The length the store holds, in seconds; none while it has none.
    std::optional<double> duration;
};
// The media's kind, and its length once it is recorded (`Ready`, `Error`).
RecordingExpectation expectation_of(store::Media const& media);

// How far a file's length may be from the length the store holds: the
// store's is the recording session's clock from a source's first sample to
// the take's end, the file's its packets', which a source's start and the
// last packet's rounding move apart by less than this.
inline constexpr double length_tolerance = 0.25;

// A regular file (as `open_media_file` has it), not empty, whose container a
// decoder opens and whose first sample it decodes, read to its end; and,
// where `expected` says, holding a picture stream (a `Video` media; a still
// image is none) or a sound stream (an `Audio` media), and lasting the
// expected length within `length_tolerance` or one frame, whichever is
// more. Every failure names the file: "Recording <path> is empty",
// "Recording <path> cannot be decoded: <reason>", "Recording <path> holds no
// picture", "Recording <path> holds no sound", "Recording <path> lasts
// <n> s where its take recorded <m> s", or the open's error. A file's
// answer is kept while the file is as it was (`recording_identity`), so a
// reader asking again reads it only once changed.
Result<CheckedRecording> check_recording(std::filesystem::path const& path, RecordingExpectation const& expected = {});

// The recordings of `medias` (an export's range), each once, checked as
// `check_recording` checks them against what the store knows of each. A
// media the store names no file for is refused with the reason its status
// gives. Every failing one is named, together: "Recordings cannot be read:
// <reason>; <reason>".
Result<std::vector<CheckedRecording>> check_media_recordings(std::vector<store::Media const*> const& medias);

// The recording after it was read: still a regular file, and no shorter than
// it was when checked ("Recording <path> was cut while it was exported: ...").
Result<void> check_still_whole(CheckedRecording const& recording);

}
