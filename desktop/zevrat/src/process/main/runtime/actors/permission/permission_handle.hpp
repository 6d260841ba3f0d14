#pragma once

// The permission actor's refresh request and its handle (permission_actor.hpp).

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/tasks/generated/forms.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace zevrat::process::main::runtime::actors::permission {

inline constexpr std::size_t request_capacity = 8;

using zevrat::tasks::forms::RequestPermissionsTaskArgs;

struct RefreshPermissions { };

// Runs "request_permissions" for one permission and waits for it: the task
// actor in the application (permission_actor.cpp).
class PermissionRequests {
public:
    virtual ~PermissionRequests() = default;
    virtual asio::awaitable<Result<void>> request(RequestPermissionsTaskArgs kind) const = 0;
};

// Cheap to copy; copies share the one queue.
class PermissionActorHandle {
public:
    PermissionActorHandle() = default;
    PermissionActorHandle(std::shared_ptr<PermissionRequests const> tasks, rt::Sender<RefreshPermissions> requests)
        : m_tasks(std::move(tasks))
        , m_requests(std::move(requests))
    {
    }

    // Queues one check, waiting for room; "channel closed" once the actor has
    // ended (or for a handle that names none).
    asio::awaitable<Result<void>> refresh() const;
    // Runs "request_permissions" for `kind` and waits for it; the task's
    // answer is not read. Works also after the actor has ended.
    asio::awaitable<Result<void>> request_permissions(RequestPermissionsTaskArgs kind) const;

private:
    std::shared_ptr<PermissionRequests const> m_tasks;
    mutable rt::Sender<RefreshPermissions> m_requests;
};

}
