#pragma once

// The main process's collector of idle shared-memory mappings. Frames and
// audio from the services are read through one consumer pool, which keeps
// the mapping of every buffer it has read; this actor has it unmap those that
// have stayed idle, every 2 seconds for as long as the runtime runs.
//
// One task on the main runtime whose loop is its 2 s timer and a collection
// on the pool for blocking work. It has no inbox, follows no broadcast and
// holds no state but the collection it runs (the consumer pool, which locks
// its own mappings); the runtime drops it at shutdown.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/shared_pool/consumer.hpp>

#include <functional>

namespace zevrat::process::main::runtime::actors::shared_pool {

class SharedPoolActor {
public:
    // The pause between the end of one collection and the start of the next.
    static constexpr rt::Duration interval = std::chrono::seconds(2);

    // Starts the loop on `executor` as a detached task: the first collection
    // runs 2 s after the start. Never fails.
    static Result<void> spawn(rt::Executor const& executor, zevrat::shared_pool::ConsumerPool pool);

    // The same loop over any collection, run on the runtime's blocking pool;
    // a failure (an error or an exception) is logged at error level as
    // "Failed to run shared pool garbage collection: " and the error, and the
    // loop goes on.
    static void spawn_with(rt::Executor const& executor, std::function<Result<void>()> collect);
};

}
