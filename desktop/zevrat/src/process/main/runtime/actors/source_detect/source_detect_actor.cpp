/*
 * Feeds the store with the lists of capture sources that a separate service reports. spawn builds
 * the queue and the Actor and detaches run, whose init starts the service and then loops; a second
 * task, forward_service_messages, moves the service's messages into that queue. sources_update
 * turns each list into one command, and the next list is read only after the command queue has
 * taken it. An error from the start or from the command queue ends the actor, while a cancelled
 * token ends it without one.
 */
#include "process/main/runtime/actors/source_detect/source_detect_actor.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

#include <optional>

namespace zevrat::process::main::runtime::actors::source_detect {

namespace {

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
    using store::commands::GenericCommandBuilder;
    namespace source_kind = capture::source_kind;

    // Puts the service handle behind the interface the Actor works with, and owns it, so the
    // handle lives exactly as long as this object.
    class HandleService final : public SourceDetectService {
    public:
        explicit HandleService(service::ServiceHandle<service::SourceDetectKind> handle)
            : m_handle(std::move(handle))
        {
        }
        asio::awaitable<Result<rt::Receiver<SourceDetectServiceMessage>>> take_receiver() override
        {
            return m_handle.take_receiver();
        }

    private:
        service::ServiceHandle<service::SourceDetectKind> m_handle;
    };

    // The manager is taken by value: the coroutine frame keeps its own copy while suspended and
    // does not depend on the starter that called it.
    asio::awaitable<Result<std::unique_ptr<SourceDetectService>>> start_handle(ipc::IpcManager manager)
    {
        auto spawning = service::ServiceHandle<service::SourceDetectKind>::spawn(std::move(manager), {});
        ZV_CO_TRY(auto handle, co_await std::move(spawning));
        std::unique_ptr<SourceDetectService> service = std::make_unique<HandleService>(std::move(handle));
        co_return service;
    }

    bool is_window(capture::SourceKind const& kind)
    {
        auto const* screen = std::get_if<source_kind::Screen>(&kind);
        return screen && screen->is_window;
    }

    bool connected(capture::SourceStatus const& status)
    {
        return std::holds_alternative<capture::source_status::Connected>(status);
    }

    // A kind that is neither camera nor microphone becomes a Screen, for displays and windows
    // alike; is_window tells the two apart.
    store::SourceKind store_kind(capture::SourceKind const& kind)
    {
        if (std::holds_alternative<source_kind::Camera>(kind))
            return store::SourceKind::Camera {};
        if (std::holds_alternative<source_kind::Microphone>(kind))
            return store::SourceKind::Microphone {};
        return store::SourceKind::Screen { is_window(kind) };
    }

    store::SourceUpdate store_source(SourceMetadata const& source)
    {
        std::vector<store::SupportedSourceConfiguration> configurations;
        for (auto const& configuration : source.supported_configurations) {
            auto const& camera = std::get<capture::supported_configuration::Camera>(configuration);
            configurations.push_back(store::SupportedSourceConfiguration::Camera {
                camera.resolution.first, camera.resolution.second, static_cast<double>(camera.framerate) });
        }
        return store::SourceUpdate { source.id, source.name, store_kind(source.kind),
            connected(source.status) ? store::SourceStatus::Connected : store::SourceStatus::Disconnected,
            source.authorized, std::move(configurations) };
    }

    // Takes the service's messages into the actor's queue, one at a time.
    asio::awaitable<void> forward_service_messages(
        rt::Receiver<SourceDetectServiceMessage> messages, rt::Sender<SourceDetectServiceMessage> requests)
    {
        for (;;) {
            auto message = co_await messages.recv();
            if (!message) {
                ZV_DEBUG(log_target, "Source detect service handle closed");
                co_return;
            }
            // Waits while the queue is full, which holds back the reading of further messages. A
            // failed send is logged and the loop goes on, so the messages are still drained until
            // the service's own channel closes.
            auto sent = co_await requests.send(std::move(*message));
            if (sent.is_error())
                ZV_ERROR(log_target, "Failed to send source detect service message: {}", sent.error().to_string());
        }
    }

    class Actor {
    public:
        Actor(SourceDetectServiceStarter start_service, command::CommandSender commands,
            rt::Sender<SourceDetectServiceMessage> own, rt::Receiver<SourceDetectServiceMessage> requests,
            rt::CancellationToken shutdown)
            : m_start_service(std::move(start_service))
            , m_commands(std::move(commands))
            , m_own(std::move(own))
            , m_requests(std::move(requests))
            , m_shutdown(std::move(shutdown))
        {
        }

        // Runs for the actor's whole life, not just for its start. It returns without an error on
        // cancellation or a closed queue, and with one when the service cannot be started or a
        // command cannot be sent.
        asio::awaitable<Result<void>> init()
        {
            ZV_CO_TRY_VOID(co_await spawn_service());
            for (;;) {
                auto next = co_await rt::select(m_shutdown, m_requests);
                if (next.index() == 0)
                    co_return Result<void> {};
                // A reference into next, which lives until the end of this round, so the list
                // stays valid while sources_updated waits.
                auto& message = std::get<1>(next);
                if (!message)
                    co_return Result<void> {};
                auto& updated = std::get<service::source_detect_message::SourcesUpdated>(*message);
                ZV_CO_TRY_VOID(co_await sources_updated(updated.sources));
            }
        }

    private:
        asio::awaitable<Result<void>> spawn_service()
        {
            auto starting = m_start_service();
            ZV_CO_TRY(auto started, co_await std::move(starting));
            // Taken before the service is stored: when this fails, started is destroyed on return
            // and m_service stays empty.
            ZV_CO_TRY(auto messages, co_await started->take_receiver());
            m_service = std::move(started);
            // Makes the next command carry hard_refresh = true; sources_updated clears the flag,
            // so the second and later lists carry false.
            m_hard_refresh = true;
            auto executor = co_await asio::this_coro::executor;
            rt::spawn(executor, "source-detect-forward", forward_service_messages(std::move(messages), m_own));
            co_return Result<void> {};
        }

        asio::awaitable<Result<void>> sources_updated(std::vector<SourceMetadata> const& sources)
        {
            ZV_INFO(log_target, "Sources updated:");
            for (auto const& source : sources)
                ZV_INFO(log_target, "{}", describe(source));
            auto command = sources_update(sources, m_hard_refresh);
            // Cleared once the command has been built. A failed send need not set it again,
            // because the error ends the actor.
            m_hard_refresh = false;
            co_return co_await m_commands.send(std::move(command));
        }

        SourceDetectServiceStarter m_start_service;
        command::CommandSender m_commands;
        // Copied for the forwarding task. As the actor keeps this sender, its queue stays open
        // after the service has ended, and init goes on waiting for cancellation.
        rt::Sender<SourceDetectServiceMessage> m_own;
        rt::Receiver<SourceDetectServiceMessage> m_requests;
        rt::CancellationToken m_shutdown;
        // Not called again after take_receiver; it is held because dropping it ends the service.
        std::unique_ptr<SourceDetectService> m_service;
        bool m_hard_refresh { false };
    };

    // Takes the pointer by value, so the coroutine frame owns the actor for as long as init, which
    // works on its members, is running.
    asio::awaitable<void> run(std::unique_ptr<Actor> actor)
    {
        auto ended = co_await actor->init();
        if (ended.is_error())
            ZV_ERROR(log_target, "Failed to initialize source detect actor: {}", ended.error().to_string());
    }

}

SourceDetectServiceStarter service_starter(ipc::IpcManager manager)
{
    // Each call copies the manager, so the starter can be called again, and the coroutine it
    // returns needs nothing from the closure.
    return [manager = std::move(manager)] { return start_handle(manager); };
}

std::string describe(SourceMetadata const& source)
{
    std::string kind = "Camera";
    if (std::holds_alternative<source_kind::Microphone>(source.kind))
        kind = "Microphone";
    else if (auto const* screen = std::get_if<source_kind::Screen>(&source.kind))
        kind = fmt::format("Screen {{ is_window: {} }}", screen->is_window);
    // Only a window's name is replaced. A connected, authorized camera named Cam with id c1 gives
    // "-> [Camera] (name=Cam, id=c1, status=Connected, authorized=true)".
    return fmt::format("-> [{}] (name={}, id={}, status={}, authorized={})", kind,
        is_window(source.kind) ? std::string("Redacted") : source.name, source.id,
        connected(source.status) ? "Connected" : "Disconnected", source.authorized);
}

GenericCommand sources_update(std::vector<SourceMetadata> const& sources, bool hard_refresh)
{
    Kind::SourcesUpdate update;
    update.hard_refresh = hard_refresh;
    for (auto const& source : sources) {
        // A disconnected window w1 adds just its id to removals, while a disconnected camera c1
        // goes to sources with the status Disconnected.
        if (is_window(source.kind) && !connected(source.status))
            update.removals.push_back(source.id);
        else
            update.sources.push_back(store_source(source));
    }
    // The build fails only without a kind.
    return GenericCommandBuilder().kind(Kind(std::move(update))).build().value();
}

SourceDetectActorHandle spawn(rt::Executor const& executor, SourceDetectServiceStarter start_service,
    command::CommandSender commands, rt::CancellationToken shutdown)
{
    auto [requests, receiver] = rt::bounded<SourceDetectServiceMessage>(SourceDetectActorHandle::request_capacity);
    // requests is copied here and moved into the handle below, so the actor and the caller each
    // hold a sender.
    auto actor = std::make_unique<Actor>(
        std::move(start_service), std::move(commands), requests, std::move(receiver), std::move(shutdown));
    rt::spawn(executor, "source-detect-actor", run(std::move(actor)));
    return SourceDetectActorHandle { std::move(requests) };
}

}
