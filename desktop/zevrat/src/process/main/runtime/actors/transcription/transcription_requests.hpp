#pragma once

// The transcription actor's requests and its handle. None carries a reply:
// a sender waits for room in the queue and nothing more. Until the actor
// itself lands, a stand-in (`stand_ins::spawn_dropping`) receives them on a
// queue of the actor's capacity and drops each with a debug line.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::transcription {

inline constexpr std::size_t request_capacity = 512;

namespace request {
    // Every media of the project whose transcription is still to be made.
    struct TranscribePendingMedias {
        std::string project_id;
    };
    struct TranscribeMedias {
        std::string project_id;
        std::vector<std::string> media_ids;
    };
    struct CancelTranscriptions {
        std::string project_id;
        std::vector<std::string> media_ids;
    };
    struct CancelAllTranscriptions { };
}

using TranscriptionActorRequest = std::variant<request::TranscribePendingMedias, request::TranscribeMedias,
    request::CancelTranscriptions, request::CancelAllTranscriptions>;

// "transcribe pending medias of project p", "cancel transcriptions of 2
// medias of project p", ...
std::string describe(TranscriptionActorRequest const&);

// Cloneable; every clone reaches the same actor. A default handle reaches
// nobody: its sends fail with "channel closed".
class TranscriptionActorHandle {
public:
    TranscriptionActorHandle() = default;
    explicit TranscriptionActorHandle(rt::Sender<TranscriptionActorRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Each waits for room in the queue; "channel closed" once the actor is gone.
    asio::awaitable<Result<void>> transcribe_pending_medias(std::string project_id) const;
    asio::awaitable<Result<void>> transcribe_medias(std::string project_id, std::vector<std::string> media_ids) const;
    asio::awaitable<Result<void>> cancel_transcriptions(std::string project_id, std::vector<std::string> media_ids) const;
    asio::awaitable<Result<void>> cancel_all_transcriptions() const;

private:
    asio::awaitable<Result<void>> send(TranscriptionActorRequest request) const;
    mutable rt::Sender<TranscriptionActorRequest> m_sender;
};

}
