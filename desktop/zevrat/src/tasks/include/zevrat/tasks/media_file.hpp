#pragma once

// The one way a task body opens a media file named by the store: only a
// regular file is read. A FIFO, a device or a folder at a media location would
// make a thumbnail or waveform body wait or read forever, so it is refused
// before anything is read. A link is followed: users keep medias behind links,
// and what counts is that its target, once opened, is a regular file.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/handle.hpp>

#include <filesystem>

namespace zevrat::tasks {

// The open file, for reading; or "Media file is not a regular file: <path>"
// for anything else that is there, or the system's error (with the path) when
// nothing can be opened there.
Result<platform::OwnedHandle> open_media_file(std::filesystem::path const& path);

}
