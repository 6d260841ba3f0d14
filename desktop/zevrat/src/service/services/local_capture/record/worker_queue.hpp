#pragma once

// How the recording session hands samples to an encode worker and cursor
// events to a cursor-encode worker: one bounded queue per worker, with a put
// that never waits, so a slow encoder costs dropped samples, never a stalled
// capture. The worker thread takes items with `Receiver::blocking_recv`.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zevrat::service::services::local_capture::record {

// The failures of one worker kind. `Names` gives the kind's name for the
// skipped item; the other variants are shared.
template<typename Names> class WorkerError {
public:
    enum class Kind {
        Skipped, // the queue was full: the item was dropped
        WorkerCrashed, // the worker has ended: its queue is closed
        UnexpectedTermination,
        FinalizationError,
    };

    static WorkerError skipped() { return WorkerError(Kind::Skipped); }
    static WorkerError worker_crashed() { return WorkerError(Kind::WorkerCrashed); }
    static WorkerError unexpected_termination() { return WorkerError(Kind::UnexpectedTermination); }
    static WorkerError finalization_error(Error cause)
    {
        return WorkerError(Kind::FinalizationError, std::move(cause));
    }

    Kind kind() const { return m_kind; }
    // The finalisation's own error (FinalizationError only).
    Error const* cause() const { return m_cause ? &*m_cause : nullptr; }

    // "Skipped sample", "Worker crashed", "Unexpected termination",
    // "Finalization error <the finalisation's error>".
    std::string to_string() const
    {
        switch (m_kind) {
        case Kind::Skipped:
            return std::string(Names::skipped_text);
        case Kind::WorkerCrashed:
            return "Worker crashed";
        case Kind::UnexpectedTermination:
            return "Unexpected termination";
        case Kind::FinalizationError:
            return "Finalization error " + m_cause->to_string();
        }
        return {};
    }

    // The variant's name, as the debug form shows it.
    std::string_view debug_name() const
    {
        switch (m_kind) {
        case Kind::Skipped:
            return Names::skipped_name;
        case Kind::WorkerCrashed:
            return "WorkerCrashed";
        case Kind::UnexpectedTermination:
            return "UnexpectedTermination";
        case Kind::FinalizationError:
            return "FinalizationError";
        }
        return {};
    }

    // As a plain error, for callers that only report it.
    Error to_error() const { return Error(to_string()); }

private:
    explicit WorkerError(Kind kind, std::optional<Error> cause = std::nullopt)
        : m_kind(kind)
        , m_cause(std::move(cause))
    {
    }
    Kind m_kind;
    std::optional<Error> m_cause;
};

struct EncodeWorkerNames {
    static constexpr std::string_view skipped_name = "SkippedSample";
    static constexpr std::string_view skipped_text = "Skipped sample";
};
struct CursorEncodeWorkerNames {
    static constexpr std::string_view skipped_name = "SkippedEvent";
    static constexpr std::string_view skipped_text = "Skipped event";
};

using EncodeWorkerError = WorkerError<EncodeWorkerNames>;
using CursorEncodeWorkerError = WorkerError<CursorEncodeWorkerNames>;

// The session's end of one worker's queue. Copies share the queue.
template<typename Item, typename ErrorType> class WorkerSender {
public:
    WorkerSender() = default;
    explicit WorkerSender(rt::Sender<Item> sender)
        : m_sender(std::move(sender))
    {
    }

    // Queues `item` without waiting. Nothing when it was queued; `Skipped`
    // when the queue is full (the item is dropped); `WorkerCrashed` when the
    // worker has ended and closed its queue.
    std::optional<ErrorType> put(Item item)
    {
        switch (m_sender.try_send(std::move(item))) {
        case rt::TrySend::Sent:
            return std::nullopt;
        case rt::TrySend::Full:
            return ErrorType::skipped();
        case rt::TrySend::Closed:
            break;
        }
        return ErrorType::worker_crashed();
    }

    // How many items wait in the queue at this moment (the worker may take
    // one right away).
    std::size_t waiting() const { return m_sender.size(); }

    // Waits for room, for the requests that must not be lost (`Finalize`).
    // Fails with "channel closed" when the worker has ended.
    asio::awaitable<Result<void>> send(Item item) { return m_sender.send(std::move(item)); }

private:
    rt::Sender<Item> m_sender;
};

template<typename Item, typename ErrorType> struct WorkerQueue {
    WorkerSender<Item, ErrorType> sender;
    rt::Receiver<Item> receiver; // the worker's end; dropping it ends the puts
};

template<typename Item, typename ErrorType> WorkerQueue<Item, ErrorType> worker_queue(std::size_t capacity)
{
    auto [sender, receiver] = rt::bounded<Item>(capacity);
    return { WorkerSender<Item, ErrorType>(std::move(sender)), std::move(receiver) };
}

}
