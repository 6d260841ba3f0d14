#pragma once

// Joins one recorded audio file and one recorded video file of a take into
// one output, each input trimmed at its own start offset: both are decoded
// and their samples encoded again, in time order (video first on equal
// times), so nothing is copied as compressed packets. Either input may be
// missing, which re-encodes a single recording. The container follows the
// output's extension (".mp4" with video, ".wav" otherwise).
//
// Synchronous: it blocks its thread until the output is finalized or an
// error ends it; on an error the output is left without its trailer. At most
// one decoded sample per input is held. The progress sender is released when
// `mux` returns, whatever the outcome.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>

#include <filesystem>
#include <optional>

namespace zevrat::muxer {

struct MuxerInput {
    std::filesystem::path path;
    // Seconds of the input left out; the output's 0 is this point. Negative
    // offsets are refused.
    double start_offset { 0.0 };
};

struct MuxerArgs {
    std::filesystem::path output_path;
    std::optional<MuxerInput> audio_input;
    std::optional<MuxerInput> video_input;
    // Fractions done, at most every half second. When every receiver is
    // gone, the next report ends the muxing with "channel closed".
    std::optional<rt::BroadcastSender<float>> progress;
    bool prefer_hardware { false };
};

Result<void> mux(MuxerArgs args);

// One progress report: sends current / total (as the division gives it, so
// a total of 0 sends infinity or NaN) and logs "Progress with muxing: P%
// (Cs / Ts)" with two decimals each.
Result<void> report_progress(double current, double total, std::optional<rt::BroadcastSender<float>>& progress);

}
