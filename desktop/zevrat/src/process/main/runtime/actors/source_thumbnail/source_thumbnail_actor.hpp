#pragma once

// The "source_thumbnail" resource of the custom scheme:
// `zevrat://resource/source_thumbnail/<source id>` answers a PNG picture of
// that capture source at half its size, taken by the `source_thumbnail` task
// in the task-worker process kept for source thumbnails. Further path pieces
// are ignored; no id at all is 400 "Missing 'source_id' parameter"; a task
// that fails (no such source among them) is 500 with its error's text.
//
// Not an actor with a queue: a handler the resource manager holds and calls
// once per request, on its own runtime. It keeps no mutable state, so any
// number of requests may run at once; two for one source in flight at once
// share one task run (the task manager joins identical requests), and none
// is cached, so every later request takes a new picture.

#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/window/resource.hpp>

#include <asio/awaitable.hpp>

namespace zevrat::process::main::runtime::actors::source_thumbnail {

class SourceThumbnailActor final : public zevrat::window::ResourceHandler {
public:
    explicit SourceThumbnailActor(task::TaskActorHandle tasks)
        : m_tasks(std::move(tasks))
    {
    }

    // Exactly "source_thumbnail".
    bool matches(zevrat::window::ResourceRequest const& request) const override;
    asio::awaitable<zevrat::window::ResourceAnswer> handle(zevrat::window::ResourceRequest request) override;

private:
    task::TaskActorHandle m_tasks;
};

}
