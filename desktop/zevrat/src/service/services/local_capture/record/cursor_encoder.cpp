/*
 * Runs one cursor track from creation to its end on a blocking loop: the opening result is
 * answered first, then queued events are written in order until a `Finalize`, a closed queue or a
 * failed write ends it.
 */
#include "service/services/local_capture/record/cursor_encoder.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::service::services::local_capture::record::cursor_encoder {

namespace {
    constexpr char const* cursor_target = "zevrat::service::services::local_capture::record::cursor_encoder";
}

Result<void> run_worker(CursorWorkerConfiguration configuration, rt::Receiver<CursorWorkerRequest> requests,
    rt::Sender<EncodeWorkerResponse> responses)
{
    auto const& source = configuration.source_id;
    auto track = cursor::write_version(configuration.path);
    if (!track) {
        // Once this answer is delivered the worker returns success: the failure travels in the
        // answer, and an error result here means only that nobody received it.
        if (!responses.blocking_send(worker_response::InitializationError { std::move(track).error() }))
            return Error("Failed to send error response");
        return {};
    }
    if (!responses.blocking_send(worker_response::InitializationSuccess {}))
        return Error("Failed to send success response");

    for (;;) {
        auto request = requests.blocking_recv();
        if (!request) {
            ZV_WARN(cursor_target,
                "Recording session terminated before asking cursor encoder '{}' to finalize, attempting forced "
                "finalization",
                source);
            // No answer is sent on this road, and no closing step is needed: events are already in
            // the file, and `track` is released on return.
            ZV_INFO(cursor_target, "Cursor encoder '{}' forced-finalized successfully", source);
            return {};
        }
        if (std::holds_alternative<Finalize>(*request)) {
            if (!responses.blocking_send(worker_response::FinalizationSuccess {}))
                return Error("Failed to send success response");
            return {};
        }
        // `std::get` cannot throw here, since `Finalize`, the only other alternative, has returned
        // above.
        auto written = cursor::write_event(track.value().get(), std::get<cursor::CursorEvent>(*request));
        if (!written) {
            // Answered before the queue closes, as the encode worker does.
            auto error = std::move(written).error().context("Failed to write cursor event");
            (void)responses.blocking_send(worker_response::FinalizationError { error });
            // Later sends then fail instead of queueing events that no one would write.
            requests.close();
            return error;
        }
    }
}

}
