#pragma once

// The encode worker: one thread per recorded source that owns the source's
// media encoder, encodes the frames or chunks the session queues, and
// finishes the file when asked, or by itself when the session goes away
// without asking (a forced finalization, so the file keeps a readable end).

#include "service/services/local_capture/record/worker.hpp"

#include <zevrat/encode/encoder.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/sample/samples.hpp>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace zevrat::service::services::local_capture::record {

using EncodeWorkerRequest = std::variant<sample::VideoSamplePtr, sample::AudioSamplePtr, Finalize>;

// Makes the media encoder of one source: the real one in the service, a
// fake in tests.
using EncoderFactory = std::function<Result<std::unique_ptr<encode::Encoder>>(encode::EncoderOptions)>;

struct EncodeWorkerConfiguration {
    std::string source_id;
    encode::EncoderOptions options;
    // How far below the capture the worker runs: added to its thread's nice
    // value before the encoder is made, so the encoder's own threads (made
    // by the thread) run there too. A screen's encoder is the take's heavy
    // work; below the captures, the sound and a camera's light encoder, a
    // busy machine costs it frames (which the session then keeps at an even,
    // lower rate) rather than freezing the sources that need little.
    int niceness { 0 };
};

namespace encoder {
    // The thread body. Answers `InitializationSuccess` or
    // `InitializationError` first; then encodes requests in queue order until
    // `Finalize` (answered, and nothing queued behind it is read) or until the
    // queue closes (finalized without an answer). `Finalize`'s end fills what
    // a full queue dropped at the end: silence for audio, the last frame
    // repeated for video, so the file lasts as long as the session reports.
    // A failed encode is logged, the file is still finalized so it keeps
    // what was written, and the thread ends with the error. An answer the
    // session can no longer take ends the thread with "Failed to send success
    // response" or "Failed to send error response".
    Result<void> run_worker(EncodeWorkerConfiguration configuration, EncoderFactory const& encoders,
        rt::Receiver<EncodeWorkerRequest> requests, rt::Sender<EncodeWorkerResponse> responses);
}

}
