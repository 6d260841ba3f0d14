/*
 * Builds the channels between the local capture actor and its callers, starts the actor's task,
 * and implements the handle that callers send through. Each handle method wraps its arguments in
 * one `LocalCaptureRequest` alternative and passes it to `queued`, which puts it on the queue that
 * `run_actor` receives from; events come back over two broadcasts. The service process is reached
 * through an adapter, so the actor depends only on the `LocalCaptureService` interface. Two tokens
 * shared by handle and actor carry the request to stop and the news that the loop has ended.
 */
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"

#include "process/main/runtime/actors/local_capture/session.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/select.hpp>

namespace zevrat::process::main::runtime::actors::local_capture {

namespace {

    using Kind = store::commands::CommandKind;

    // The real process: a `ServiceHandle` of the `local_capture` kind.
    class HandleService final : public LocalCaptureService {
    public:
        explicit HandleService(service::ServiceHandle<service::LocalCaptureKind> handle)
            : m_handle(std::move(handle))
        {
        }
        // A plain function, not a coroutine: it returns the handle's own awaitable, as the other
        // overrides with an awaitable result do, so no second frame is added. Keep this object
        // alive until that awaitable is done.
        asio::awaitable<Result<rt::Receiver<LocalCaptureServiceMessage>>> take_receiver() override
        {
            return m_handle.take_receiver();
        }
        rt::BroadcastReceiver<service::ServiceStatus> exit_watch() override { return m_handle.watch_status(); }
        asio::awaitable<Result<void>> send(LocalCaptureMainMessage message) override
        {
            return m_handle.send(std::move(message));
        }
        asio::awaitable<service::ServiceStatus> status() override { return m_handle.status(); }
        asio::awaitable<void> terminate(rt::Duration timeout) override { return m_handle.terminate(timeout); }

    private:
        service::ServiceHandle<service::LocalCaptureKind> m_handle;
    };

    asio::awaitable<Result<std::unique_ptr<LocalCaptureService>>> start_handle(
        ipc::IpcManager manager, LocalCaptureArgs args)
    {
        auto spawning = service::ServiceHandle<service::LocalCaptureKind>::spawn(std::move(manager), std::move(args));
        ZV_CO_TRY(auto handle, co_await std::move(spawning));
        // Held as a pointer to the interface, the type that the returned `Result` carries.
        std::unique_ptr<LocalCaptureService> service = std::make_unique<HandleService>(std::move(handle));
        co_return service;
    }

    // Both parameters are by value: while the coroutine waits for room, its frame owns a sender
    // and the request, so the caller's handle may be gone by then.
    asio::awaitable<Result<void>> queued(rt::Sender<LocalCaptureRequest> sender, LocalCaptureRequest request)
    {
        // A default-constructed handle has no queue behind it. It gets the same error text as an
        // actor that has ended, so callers have one failure to deal with.
        if (!sender)
            co_return Error("local capture actor request channel closed");
        auto sent = co_await sender.send(std::move(request));
        if (sent.is_error())
            co_return Error("local capture actor request channel closed");
        co_return Result<void> {};
    }

}

std::string_view request_name(LocalCaptureRequest const& request)
{
    // Indexed by the variant's `index()`, so the order must be that of the alternatives in
    // `LocalCaptureRequest`: a `StopRecording` has index 4 and reads `names[4]`, "StopRecording".
    static constexpr std::string_view names[] = { "PrepareSources", "StartPreview", "StopPreview", "StartRecording",
        "StopRecording", "PauseRecording", "ResumeRecording", "Restart", "ServiceMessage" };
    // Catches an alternative added or removed without its name, but not two names in the wrong
    // order.
    static_assert(std::size(names) == std::variant_size_v<LocalCaptureRequest>);
    return names[request.index()];
}

LocalCaptureServiceStarter service_starter(ipc::IpcManager manager)
{
    // The lambda keeps its manager and passes a copy to each `start_handle`, so one starter can
    // start any number of processes, as a restart or a change of sources needs.
    return [manager = std::move(manager)](LocalCaptureArgs args) { return start_handle(manager, std::move(args)); };
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::send(LocalCaptureRequest request) const
{
    return queued(m_requests, std::move(request));
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::prepare_sources(SourceSpecs sources) const
{
    return queued(m_requests, request::PrepareSources { std::move(sources) });
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::start_preview(SourceSpecs sources) const
{
    return queued(m_requests, request::StartPreview { std::move(sources) });
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::stop_preview() const
{
    return queued(m_requests, request::StopPreview {});
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::start_recording(
    SourceSpecs sources, LocalCaptureRecordingOptions options) const
{
    return queued(m_requests, request::StartRecording { std::move(sources), std::move(options) });
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::stop_recording(
    std::optional<std::chrono::steady_clock::time_point> asked) const
{
    // An absent `asked` is passed on as it is, not replaced by the current time: time spent
    // waiting in the queue must not be mistaken for the moment of asking.
    return queued(m_requests, request::StopRecording { asked });
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::pause_recording() const
{
    return queued(m_requests, request::PauseRecording {});
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::resume_recording() const
{
    return queued(m_requests, request::ResumeRecording {});
}

asio::awaitable<Result<void>> LocalCaptureActorHandle::restart() const
{
    return queued(m_requests, request::Restart {});
}

// Uses the same capacities and wake modes as `spawn` but starts no task. Nothing here cancels the
// `finished` token, so `shutdown()` on such a handle waits until the holder cancels that token
// itself.
LocalCaptureActorHandle::Detached LocalCaptureActorHandle::detached()
{
    auto [requests, receiver] = rt::bounded<LocalCaptureRequest>(request_capacity, rt::Wake::Follow);
    auto [events, first] = rt::broadcast<LocalCaptureEvent>(event_capacity, rt::Wake::Follow);
    auto [session_events, first_session] = rt::broadcast<LocalCaptureEvent>(session_event_capacity);
    LocalCaptureActorHandle handle(
        requests, events, session_events, rt::CancellationToken(), rt::CancellationToken());
    return { std::move(handle), std::move(receiver), std::move(events), std::move(session_events) };
}

asio::awaitable<void> LocalCaptureActorHandle::shutdown() const
{
    m_shutdown.cancel();
    // Here a cancelled token is a signal that the loop is over, not a request to stop. Waiting on
    // it before cancelling `m_shutdown` would leave the actor with no reason to end.
    co_await m_finished.cancelled();
}

LocalCaptureActorHandle spawn(LocalCaptureActorContext context)
{
    // A message goes on with the actor on the worker that queued it, and a
    // preview sample with its reader on the actor's: a frame crosses the
    // actors without a thread wake-up.
    auto [requests, receiver]
        = rt::bounded<LocalCaptureRequest>(LocalCaptureActorHandle::request_capacity, rt::Wake::Follow);
    // Both ends go to the actor and neither to the handle; callers can inject a service message
    // only as a `request::ServiceMessage` on the request queue.
    auto [service_sender, service_messages] = rt::bounded<LocalCaptureServiceMessage>(
        LocalCaptureActorHandle::service_message_capacity, rt::Wake::Follow);
    // The first receivers are dropped: events reach only later subscribers.
    auto [events, first] = rt::broadcast<LocalCaptureEvent>(LocalCaptureActorHandle::event_capacity, rt::Wake::Follow);
    // Created without `Wake::Follow`, which is used for the channels a preview frame passes
    // through.
    auto [session_events, first_session]
        = rt::broadcast<LocalCaptureEvent>(LocalCaptureActorHandle::session_event_capacity);
    rt::CancellationToken shutdown;
    rt::CancellationToken finished;
    // Made from copies, before the originals are moved into `ActorParts` below, so that the handle
    // and the actor share the same channels and tokens.
    LocalCaptureActorHandle handle(requests, events, session_events, shutdown, finished);
    // Copied out first: in a single call, the order in which `context.executor` is read and
    // `context` is moved from would be unspecified.
    auto executor = context.executor;
    rt::spawn(executor, "local-capture-actor",
        run_actor(ActorParts { std::move(context), std::move(requests), std::move(receiver), std::move(service_sender),
            std::move(service_messages), std::move(events), std::move(session_events), std::move(shutdown),
            std::move(finished) }));
    return handle;
}

}
