#pragma once

// The recovery actor's request and its handle (recovery_actor.hpp).

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::recovery {

inline constexpr std::size_t request_capacity = 32;

// What ends the `Error` text of a media whose recovery failed for a cause
// that may pass (a full disk, a file-size limit, an I/O error, the task's
// process lost or stopped): the media actor recovers it again when its
// project is next opened.
inline constexpr std::string_view tried_again_note = " (recovery is tried again when the project is next opened)";

// What a media is set `Error` with when the media actor finds no file for
// it, followed by the quoted id or folder.
inline constexpr std::string_view no_media_file_text = "No media file found for media: ";
inline constexpr std::string_view no_medias_folder_text = "Medias folder not found in path: ";
// What a media is set `Error` with when its file is not where the store
// names it (a folder renamed or a file moved under it), followed by the
// quoted path; it turns `Ready` again once the file is there.
inline constexpr std::string_view file_not_found_text = "Media file not found at ";
std::string file_not_found(std::string const& location);
// What a media is set `Error` with when its file is there but is not the
// recording (of another kind or length, empty, unreadable, undecodable),
// followed by the check's reason naming the file; it turns `Ready` again
// once the file passes the check.
inline constexpr std::string_view damaged_file_text = "The recording's file is not what was recorded: ";

// Whether a failed recovery's message names a cause that may pass: its
// file not found included (a disk that went away, a folder moved under it),
// which is looked for again.
bool may_pass(std::string_view failure);
// Whether a media in `Error` with `error` is recovered again when its
// project is opened and its file is found: its recovery failed for a cause
// that may have passed (also in a text written before the note existed), or
// no file was found for it.
bool tried_again(std::string_view error);

struct RecoveryActorRequest {
    std::string media_id;
    std::string project_id;
    // The media's failure was told already (its take told its source's
    // file removed, say): a recovery that fails sets its `Error` untold.
    bool told = false;
};

// The sending side; cheap to copy, every copy feeds the same actor.
class RecoveryActorHandle {
public:
    RecoveryActorHandle() = default;
    explicit RecoveryActorHandle(rt::Sender<RecoveryActorRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Queues one recovery, waiting for room; "channel closed" once the actor
    // has ended (or for a handle that names none). `told`: the media's
    // failure was told already, and a failed recovery is not told again.
    asio::awaitable<Result<void>> recover(std::string project_id, std::string media_id, bool told = false) const;

private:
    mutable rt::Sender<RecoveryActorRequest> m_sender;
};

}
