#pragma once

// The recovery actor's request and its handle (recovery_actor.hpp).

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <string>

namespace zevrat::process::main::runtime::actors::recovery {

inline constexpr std::size_t request_capacity = 32;

struct RecoveryActorRequest {
    std::string media_id;
    std::string project_id;
};

// The sending side; cheap to copy, every copy feeds the same actor.
class RecoveryActorHandle {
public:
    RecoveryActorHandle() = default;
    explicit RecoveryActorHandle(rt::Sender<RecoveryActorRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Queues one recovery, waiting for room; "channel closed" once the actor
    // has ended (or for a handle that names none).
    asio::awaitable<Result<void>> recover(std::string project_id, std::string media_id) const;

private:
    mutable rt::Sender<RecoveryActorRequest> m_sender;
};

}
