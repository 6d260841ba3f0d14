#pragma once

// The files a recording writes where the user chose: plain files only, made
// ready without ever waiting, and writes that fail instead of ending the
// process when a size limit is reached.

#include <zevrat/base/result.hpp>

#include <filesystem>

namespace zevrat::platform {

// Makes sure `path` is a regular file this process may write, creating it
// empty when it does not exist (an existing file is left as it is). Never
// waits: a FIFO (with or without a reader), a device, a folder or a path in a
// missing folder is refused at once, with "Recording destination is not a
// regular file: <path>" or "Cannot open recording destination <path>: <the
// system's reason>".
Result<void> prepare_regular_file(std::filesystem::path const& path);

// From now on a write past the process's file-size limit fails (the writer
// sees an error, as on a full disk) instead of ending the process.
void fail_writes_past_file_size_limit();

}
