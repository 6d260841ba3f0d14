#pragma once

// The encoder writes one media file from timed video samples, timed audio
// samples or both. The streams are made from the first sample of each kind
// (size and pixel format; rate and channels; timescale), so samples queue up
// until every enabled kind has delivered one; then the header is written and
// the queue replayed in order. The container is the one FFmpeg picks from the
// file's extension (".mp4"/".mov" with video, ".wav" for sound only).
//
// Calling order: `create_encoder`; `encode_video` and `encode_audio` in any
// interleaving, each kind in increasing time and all of one kind at the
// timescale (and, for video, the size and format) of its first sample;
// `finalize` once. Dropping an encoder frees everything without writing the
// trailer: a fragmented file keeps every fragment written so far, which is
// what recovery reads. One thread at a time; no locks; nothing is logged on
// failure (the caller reports).

#include <zevrat/sample/samples.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace zevrat::encode {

// AAC beside video; 32-bit float PCM for sound-only files.
enum class EncoderAudioFormat : std::uint8_t { Aac, Wav };
// "Aac" or "Wav".
std::string_view format_name(EncoderAudioFormat);

struct EncoderOptions {
    std::filesystem::path output_path;
    // Only the owner may read the file (a take's medias, as private as the
    // project's database); else the umask decides.
    bool owner_only { false };
    // Kept for the callers' choice of encoder kind; nothing here reads it.
    bool prefer_hardware { false };
    bool has_video { false };
    // A fragmented movie (the index up front, a fragment at each keyframe
    // and at least every half second), every packet flushed to the file as
    // it is written, from a video encoder set for real time (it holds no
    // frame back and, the software H.264 one, runs its fast preset): what a
    // killed process leaves is readable up to its last half second.
    // Sound-only files get the flushing alone. A plain file gets the video
    // encoder's default settings (B-frames, look-ahead, threads on several
    // frames at once), made for throughput.
    bool fragmented { false };
    // 0, 1 or 2: indexes the bit-rate tables of the two streams.
    std::uint8_t quality { 2 };
    // How many frames a second a real-time video stream is expected to get.
    // Its rate control shares the bit rate out by the frames' times, but has
    // no time for the first frame: that one gets a second's bits divided by
    // this rate, so a rate above the frames' real one starves the take's
    // first picture. 0 leaves the encoder to guess from its time base.
    std::uint32_t frame_rate { 30 };
    // None: no audio stream.
    std::optional<EncoderAudioFormat> audio_format;
};

class Encoder {
public:
    virtual ~Encoder() = default;
    // A sample of a kind that is not enabled is refused and released.
    virtual Result<void> encode_video(sample::VideoSamplePtr sample) = 0;
    virtual Result<void> encode_audio(sample::AudioSamplePtr sample) = 0;
    // Drains both streams and writes the trailer. Fails when the streams were
    // never made because an enabled kind had no sample.
    virtual Result<void> finalize() = 0;
};

// Opens the output file; fails before creating it when neither kind is
// enabled. A path with a NUL or that is not UTF-8 is refused.
Result<std::unique_ptr<Encoder>> create_encoder(EncoderOptions options);

}
