#pragma once

// The cursor encode worker: one thread per recorded screen whose media has a
// cursor-track path. It creates the track, writes every event the session
// queues (each is in the file once written), and closes the track on
// `Finalize` or when the session goes away without asking.

#include "service/services/local_capture/record/worker.hpp"

#include <zevrat/cursor/track.hpp>
#include <zevrat/rt/queue.hpp>

#include <filesystem>
#include <string>
#include <variant>

namespace zevrat::service::services::local_capture::record {

using CursorWorkerRequest = std::variant<cursor::CursorEvent, Finalize>;

struct CursorWorkerConfiguration {
    std::string source_id;
    std::filesystem::path path;
};

namespace cursor_encoder {
    // The thread body. Answers `InitializationSuccess`, or
    // `InitializationError` when the track cannot be created; then writes
    // events in queue order until `Finalize` (answered `FinalizationSuccess`)
    // or until the queue is closed and empty. A failed write ends the thread
    // with its error and no answer; the track keeps what was written.
    Result<void> run_worker(CursorWorkerConfiguration configuration, rt::Receiver<CursorWorkerRequest> requests,
        rt::Sender<EncodeWorkerResponse> responses);
}

}
