// Permissions: a request runs the permission actor's request for one kind to
// its end (the outcome reaches the store through the actor's own checks); a
// refresh queues one check and does not wait for it.

#include "process/main/runtime/actors/command/actor_requests.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    using permission::RequestPermissionsTaskArgs;
    namespace permission_kinds = zevrat::tasks::forms::request_permissions_args;

    // The handle is a copy held by the coroutine, which starts only when awaited, after the
    // handler that made it has returned.
    asio::awaitable<Result<void>> dispatch_app_permissions_refresh(permission::PermissionActorHandle permission)
    {
        co_return co_await permission.refresh();
    }

    // `kind` is taken by value since callers pass a temporary, which a reference would outlive by
    // the time the body runs. The handler finishes only when the actor's request does, and its
    // error becomes the handler's.
    asio::awaitable<Result<void>> dispatch_app_permissions_request(
        permission::PermissionActorHandle permission, RequestPermissionsTaskArgs kind)
    {
        co_return co_await permission.request_permissions(std::move(kind));
    }

}

// A plain function, not a coroutine: it reads the context right away and returns the awaitable,
// and no check is queued until that is awaited.
asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsRefresh const&)
{
    return dispatch_app_permissions_refresh(context.permission);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsScreenRequest const&)
{
    // The empty tag converts to the `RequestPermissionsTaskArgs` alternative that selects the
    // kind; the four request handlers differ in this tag alone.
    return dispatch_app_permissions_request(context.permission, permission_kinds::Screen {});
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsCameraRequest const&)
{
    return dispatch_app_permissions_request(context.permission, permission_kinds::Camera {});
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsMicrophoneRequest const&)
{
    return dispatch_app_permissions_request(context.permission, permission_kinds::Microphone {});
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsAccessibilityRequest const&)
{
    // Another kind needs its own handler overload with its tag here, while the shared dispatch
    // stays as it is.
    return dispatch_app_permissions_request(context.permission, permission_kinds::Accessibility {});
}

}
