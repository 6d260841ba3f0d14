#pragma once

// The transcriber turns one recording (mono, 16000 samples per second, 32-bit
// float) into timed words: the voice-activity detector finds the speech, the
// speech stretches, padded by 50 ms and merged, are joined into one shorter
// recording for the recogniser, and every recognised token is moved back by
// the offset of the stretch it starts in onto the recording's time line.
//
// One transcriber serves one recording: the detector's and the recogniser's
// states are never reset. It runs on the caller's thread (a blocking job),
// which waits inside the recogniser's run. The progress and abort callbacks
// go into the whisper binding's process-wide slots, where they stay after the
// run: two transcriptions at once in one process would share the callbacks
// installed last.
//
// Every failure ends the run with an error and no partial result.

#include <zevrat/base/result.hpp>
#include <zevrat/transcribe/recogniser.hpp>
#include <zevrat/vad/silero.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::transcribe {

inline constexpr std::string_view log_target = "zevrat_transcribe::whisper";

// One word, its text without surrounding white space, its times in seconds on
// the recording's time line.
struct Token {
    std::string text;
    double start = 0;
    double end = 0;

    friend bool operator==(Token const&, Token const&) = default;
};

// One segment of the recogniser, its words in time order (possibly none).
struct Segment {
    std::vector<Token> tokens;

    friend bool operator==(Segment const&, Segment const&) = default;
};

// Takes the fraction done, from 0 to 1.
using ProgressCallback = std::function<void(float)>;
// Answers whether the run shall stop.
using AbortCallback = whisper::AbortCallback;

// The decoded recording, pulled: a read fills up to the whole buffer and
// returns how many samples it filled; fewer than the buffer's size means the
// end of the audio.
class AudioReader {
public:
    virtual ~AudioReader() = default;
    virtual Result<std::size_t> read(std::span<float> buffer) = 0;
};

class Transcriber {
public:
    // Installs the whisper log bridge (once per process), loads the whisper
    // model and makes its state, then the detector; the first error, in that
    // order.
    static Result<Transcriber> create(
        std::filesystem::path const& whisper_model_path, std::filesystem::path const& silero_model_path);

    // Any detector and recogniser: tests give scripted ones.
    Transcriber(vad::SileroVad, std::unique_ptr<Recogniser>);

    // Reads the whole recording, 480000 samples (30 s) per read, until a read
    // fills less than that, then transcribes it. A read error ends it.
    Result<std::vector<Segment>> process(AudioReader&, std::shared_ptr<ProgressCallback const> progress = nullptr,
        std::shared_ptr<AbortCallback const> abort = nullptr);

    // Errors besides the detector's and the recogniser's: "Transcription
    // aborted" when `abort` answers true before anything runs; "Input sample
    // buffer was empty." when there is no speech; "failed to get segment: "
    // and "failed to get token text: " with the binding's error; "retimed_time
    // is not in any retimed_vad segment" for a token starting before the
    // voiced audio. A token starting at or after the voiced audio's end (the
    // recogniser pads its last window) keeps the last stretch's offset, with
    // a warning. No progress callback: no reports; no abort callback: never
    // stopped.
    Result<std::vector<Segment>> transcribe(std::span<float const> samples,
        std::shared_ptr<ProgressCallback const> progress = nullptr,
        std::shared_ptr<AbortCallback const> abort = nullptr);

private:
    vad::SileroVad m_vad;
    std::unique_ptr<Recogniser> m_recogniser;
};

}
