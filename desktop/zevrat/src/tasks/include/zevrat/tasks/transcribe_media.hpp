#pragma once

// The parts of the transcribe_media body that stand on their own: the audio
// source it hands the transcriber, and the blocking job that decodes one
// media and transcribes it. The body (TranscribeMediaTask::run, declared with
// the task types) runs the job on the runtime's blocking pool, forwards its
// progress as updates and turns a cancellation of the task into the job's
// abort flag.

#include <zevrat/decode/decoder.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/store/generated/types.hpp>
#include <zevrat/transcribe/transcriber.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace zevrat::tasks::transcribe_media {

inline constexpr std::string_view log_target = "zevrat::tasks::transcribe_media";

// The decoder's audio as the transcriber pulls it: a read fills the whole
// buffer unless the stream ends, so a short read means the end of the media.
// Video samples and audio samples without values are skipped; a decoder
// error ends the read at once (what it had filled is lost to the caller).
// Owns the decoder; used on the job's thread only.
class DecoderAudioReader final : public transcribe::AudioReader {
public:
    explicit DecoderAudioReader(std::unique_ptr<decode::Decoder> decoder)
        : m_decoder(std::move(decoder))
    {
    }

    Result<std::size_t> read(std::span<float> buffer) override;

private:
    // Asks the decoder until it yields audio values or ends; false at the end.
    Result<bool> refill();

    std::unique_ptr<decode::Decoder> m_decoder;
    // The values of the last audio sample not handed out yet, from m_next on.
    std::vector<float> m_queued;
    std::size_t m_next = 0;
};

struct JobPaths {
    std::filesystem::path media;
    std::filesystem::path whisper_model;
    std::filesystem::path silero_vad_model;
};

// Decodes the media to 16 kHz mono and transcribes it, sending the
// recogniser's fraction done into `progress` (a value nobody takes is
// dropped) and stopping the recogniser once `abort` is set. Errors:
// "Failed to create decoder: ...", "Failed to create transcriber: ...",
// "Failed to process: ..." with the failing step's error. Blocks: call it on
// a blocking thread.
Result<store::Transcription> transcription_job(
    JobPaths paths, rt::BroadcastSender<float> progress, std::shared_ptr<std::atomic<bool> const> abort);

}
