#pragma once

// The bodies that read a media file open it only when it is a regular file:
// FFmpeg's open of a FIFO waits for a writer that may never come, and would
// hold the task worker with it. A missing file passes, so that the reader's
// own error names it.

#include <zevrat/base/result.hpp>

#include <filesystem>

namespace zevrat::tasks {

// "Media file is not a regular file: <path>" for anything that exists and is
// not a regular file once symbolic links are followed.
Result<void> check_media_file(std::filesystem::path const& path);

}
