#pragma once

// Recovery of interrupted recordings. A recording stopped before its encoder
// finalized leaves a fragmented MP4 or MOV holding the fragments written so
// far, or a WAV file whose header sizes were never filled in. `recover`
// copies the packets of such a file one by one (no decoding) into a new,
// complete file, stopping at the end of the readable data or at the first
// packet FFmpeg flags as corrupt, and returns the new file's duration.
//
// Synchronous: it blocks the calling thread (the media-recovery task runs it
// on a blocking worker). It logs nothing; every failure is returned. Once the
// output is opened a failure leaves an unfinished or empty output file
// behind, which the caller removes.

#include <zevrat/avbind/format_context.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>

#include <filesystem>
#include <optional>

namespace zevrat::recovery {

struct RecoveryArgs {
    std::filesystem::path input_path;
    // The container follows this path's extension.
    std::filesystem::path output_path;
    // Fractions of the expected length done, at most every half second; a
    // send nobody receives is ignored.
    std::optional<rt::BroadcastSender<float>> progress;
};

// The duration of the new file in seconds. The input's extension picks the
// copy, compared exactly: "mp4" and "mov" hold video, "wav" sound; anything
// else is "Unsupported file type".
Result<double> recover(RecoveryArgs args);

// The two copy loops over an open input and output.
Result<double> recover_video(
    avbind::format::Input&, avbind::format::Output&, std::optional<rt::BroadcastSender<float>>& progress);
Result<double> recover_audio(
    avbind::format::Input&, avbind::format::Output&, std::optional<rt::BroadcastSender<float>>& progress);

}
