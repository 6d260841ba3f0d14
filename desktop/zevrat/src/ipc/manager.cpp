#include "ipc/manager.hpp"

#include "ipc/socket.hpp"
#include "process/main/forward.hpp"
#include "service/types/payload.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <chrono>

namespace zevrat::ipc {

namespace {

    constexpr char const* target = "zevrat::ipc::manager";
    using Registry = std::shared_ptr<rt::Mutex<IpcRegistry>>;
    using namespace std::chrono_literals;

    // Carries frames of one service connection into the channel's incoming
    // queue until the read fails or nobody takes them any more.
    asio::awaitable<void> read_pump(HalfPtr read, rt::Sender<ServiceIpcMessage> incoming, rt::CancellationToken token)
    {
        for (;;) {
            auto message = co_await read_service_frame(*read);
            if (message.is_error()) {
                ZV_DEBUG(target, "Failed to read incoming IPC message, service is probably closed. Terminating: {}",
                    message.error().to_string());
                break;
            }
            auto delivered = co_await incoming.send(std::move(message).value());
            if (delivered.is_error()) {
                ZV_ERROR(target, "Failed to send IPC message from service: channel closed");
                break;
            }
        }
        token.cancel();
    }

    asio::awaitable<Result<void>> serve_external(HalfPtr read, Registry registry)
    {
        ZV_DEBUG(target, "External client connected");
        rt::BroadcastSender<SharedExternalMessage> external;
        {
            auto guard = co_await registry->lock();
            external = guard->external;
        }
        for (;;) {
            auto message = co_await read_service_frame(*read);
            if (message.is_error()) {
                ZV_DEBUG(target, "Failed to read incoming IPC message, service is probably closed. Terminating: {}",
                    message.error().to_string());
                co_return Result<void> {};
            }
            auto* payload = std::get_if<envelope::Payload>(&message.value());
            if (!payload)
                continue; // Register and Ready mean nothing here.
            auto request = json::from_value<IpcExternalMessage>(std::move(payload->value), service::payload_read_options);
            if (request.is_error()) {
                ZV_ERROR(target, "Failed to parse external message: {}", request.error().to_string());
                continue;
            }
            auto shared = std::make_shared<IpcExternalMessage const>(std::move(request).value());
            if (external.send(std::move(shared)).is_error()) {
                ZV_ERROR(target, "Failed to send IPC message from external client: channel closed");
                co_return Result<void> {};
            }
        }
    }

    asio::awaitable<Result<void>> serve_service(Halves halves, Registry registry, std::uint32_t id)
    {
        ZV_DEBUG(target, "Service connected with IPC channel ID {}", id);
        rt::Receiver<MainIpcMessage> outgoing;
        {
            auto guard = co_await registry->lock();
            auto entry = guard->receivers.find(id);
            if (entry != guard->receivers.end()) {
                outgoing = std::move(entry->second);
                guard->receivers.erase(entry);
            }
        }
        if (!outgoing)
            co_return Error(fmt::format("IPC channel with ID {} does not exist", id));
        rt::Sender<ServiceIpcMessage> incoming;
        {
            auto guard = co_await registry->lock();
            auto entry = guard->senders.find(id);
            if (entry != guard->senders.end())
                incoming = entry->second;
        }
        if (!incoming)
            co_return Error(fmt::format("unable to obtain incoming IPC channel with ID {}", id));

        rt::CancellationToken token;
        auto executor = co_await asio::this_coro::executor;
        rt::spawn(executor, "ipc-read-pump", read_pump(halves.read, std::move(incoming), token));
        halves.read.reset();

        std::string batch;
        for (;;) {
            auto event = co_await rt::select(outgoing, token);
            if (event.index() == 1) {
                ZV_INFO(target, "IPC connection closed for channel {}", id);
                co_return Result<void> {};
            }
            auto& message = std::get<0>(event);
            if (!message)
                co_return Result<void> {}; // every IpcChannel copy is gone
            batch.clear();
            Result<void> encoded {};
            fill_batch(outgoing, batch, std::move(*message), [&](auto next) {
                encoded = append_frame(batch, std::move(next));
                return encoded.has_value();
            });
            // What was encoded before a failure still goes out, in order.
            if (!batch.empty()) {
                auto written = co_await halves.write->write_all(batch);
                if (written.is_error())
                    co_return Error(
                        fmt::format("Failed to send IPC message to service: {}", written.error().to_string()));
            }
            if (encoded.is_error())
                co_return Error(fmt::format("Failed to send IPC message to service: {}", encoded.error().to_string()));
        }
    }

    asio::awaitable<void> serve_connection(Halves halves, Registry registry)
    {
        auto result = co_await [](Halves halves, Registry registry) -> asio::awaitable<Result<void>> {
            ZV_CO_TRY(auto first, co_await read_service_frame(*halves.read));
            auto* registration = std::get_if<envelope::Register>(&first);
            if (!registration)
                co_return Error(fmt::format("Expected a connect message, got {}", variant_name(first)));
            if (registration->id == 0)
                co_return co_await serve_external(std::move(halves.read), std::move(registry));
            co_return co_await serve_service(std::move(halves), std::move(registry), registration->id);
        }(std::move(halves), std::move(registry));
        if (result.is_error())
            ZV_ERROR(target, "There was an error with an IPC connection: {}", result.error().to_string());
    }

    asio::awaitable<void> accept_loop(std::unique_ptr<Listener> listener, Registry registry)
    {
        auto executor = co_await asio::this_coro::executor;
        for (;;) {
            auto connection = co_await listener->accept();
            if (connection.is_error()) {
                ZV_ERROR(
                    target, "There was an error with an incoming IPC connection: {}", connection.error().to_string());
                // Out of descriptors or memory: give the system a moment
                // rather than spinning on the same failure.
                if (listener->last_error_was_resource())
                    co_await rt::sleep(100ms);
                continue;
            }
            rt::spawn(executor, "ipc-connection", serve_connection(std::move(connection).value(), registry));
        }
    }

}

asio::awaitable<Result<void>> IpcChannel::send(MainIpcMessage message)
{
    auto sent = co_await m_sender.send(std::move(message));
    if (sent.is_error())
        co_return Error("Failed to send IPC message: channel closed");
    co_return Result<void> {};
}

asio::awaitable<Result<IpcManager>> IpcManager::start(std::filesystem::path ipc_folder)
{
    auto name = IpcName::namespaced(process::main::main_socket_name(ipc_folder));
    co_return co_await start_on(std::move(name));
}

asio::awaitable<Result<IpcManager>> IpcManager::start_on(IpcName name)
{
    auto path = socket_path(name);
    if (path.is_error())
        co_return std::move(path).error().context("Failed to obtain the IPC server address name.");
    ZV_INFO(target, "Starting IPC listener on: {}", display_name(name));
    auto listener = Listener::create(path.value());
    if (listener.is_error())
        co_return std::move(listener).error().context("Failed to create the IPC listener.");
    ZV_INFO(target, "Service IPC listener started on: {}", display_name(name));

    auto [external, first_receiver] = rt::broadcast<SharedExternalMessage>(external_capacity);
    (void)first_receiver; // dropped: nobody listens until someone subscribes
    IpcRegistry registry;
    registry.external = std::move(external);
    auto state = std::make_shared<rt::Mutex<IpcRegistry>>(std::move(registry));

    auto executor = co_await asio::this_coro::executor;
    rt::spawn(executor, "ipc-accept", accept_loop(std::move(listener).value(), state));
    co_return IpcManager(std::move(name), std::move(state));
}

asio::awaitable<Result<RegisteredChannel>> IpcManager::register_channel()
{
    std::uint32_t id = 0;
    {
        auto guard = co_await m_state->lock();
        id = guard->next_id++;
    }
    auto [outgoing_sender, outgoing_receiver] = rt::bounded<MainIpcMessage>(channel_queue_capacity);
    // A frame read from the socket wakes the channel's reader (the service
    // handle's pump) on the reading task's worker.
    auto [incoming_sender, incoming_receiver] = rt::bounded<ServiceIpcMessage>(channel_queue_capacity, rt::Wake::Follow);
    {
        auto guard = co_await m_state->lock();
        if (guard->senders.contains(id) || guard->receivers.contains(id))
            co_return Error(fmt::format("IPC channel with ID {} already exists", id));
        guard->senders.emplace(id, std::move(incoming_sender));
        guard->receivers.emplace(id, std::move(outgoing_receiver));
    }
    co_return RegisteredChannel { IpcChannel(id, std::move(outgoing_sender)), std::move(incoming_receiver) };
}

asio::awaitable<rt::BroadcastReceiver<SharedExternalMessage>> IpcManager::subscribe_external()
{
    auto guard = co_await m_state->lock();
    co_return guard->external.subscribe();
}

}
