#pragma once

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

// The target of the log records of the archive, the set-up and the frame run.
inline constexpr char const* inference_log_target = "zevrat_audio_filter_noise_cancelling::deepfilternet::inference";

}
