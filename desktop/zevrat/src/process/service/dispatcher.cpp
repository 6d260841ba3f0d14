#include "process/service/dispatcher.hpp"

#include "process/service/pump.hpp"
#include "service/services/echo.hpp"
#include "service/services/services.hpp"
#include "service/types/payload.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>

namespace zevrat::service {

namespace {

    constexpr char const* target = "zevrat::process::service";

    // The debug rendering of a JSON value: Null, Bool(true), Number(1),
    // String("a"), Array [..], Object {"k": ..}.
    void render(std::string& out, json::Value const& value)
    {
        switch (value.kind()) {
        case json::Kind::Null:
            out += "Null";
            return;
        case json::Kind::Bool:
            out += value.as_bool() ? "Bool(true)" : "Bool(false)";
            return;
        case json::Kind::U64:
        case json::Kind::I64:
        case json::Kind::F64: {
            out += "Number(";
            json::write(out, value);
            out += ")";
            return;
        }
        case json::Kind::String:
            out += "String(";
            json::debug_string(out, value.as_string());
            out += ")";
            return;
        case json::Kind::Array: {
            out += "Array [";
            bool first = true;
            for (auto const& element : value.as_array()) {
                if (!first)
                    out += ", ";
                first = false;
                render(out, element);
            }
            out += "]";
            return;
        }
        case json::Kind::Object: {
            out += "Object {";
            bool first = true;
            for (auto const& member : value.as_object()) {
                if (!first)
                    out += ", ";
                first = false;
                json::debug_string(out, member.key);
                out += ": ";
                render(out, member.value);
            }
            out += "}";
            return;
        }
        }
    }

    template<typename Kind, typename Run>
    asio::awaitable<Result<void>> run_handler(std::string name, std::shared_ptr<ipc::IpcClient> client,
        rt::Receiver<ipc::MainIpcMessage> incoming, json::Value args_value, rt::CancellationToken end, Run run)
    {
        if (log::enabled(log::Level::Debug, target)) {
            std::string rendered;
            render(rendered, args_value);
            ZV_DEBUG(target, "Running service handler for {} with args: {}", name, rendered);
        }
        ZV_CO_TRY(auto args, json::from_value<typename Kind::Args>(std::move(args_value), service::payload_read_options));
        // Fired by `Exit` (the pump), or with `end` when the service must
        // end by itself.
        auto shutdown = end.child_token();
        auto [handler_sender, handler_receiver] = rt::bounded<typename Kind::Main>(handler_queue_capacity);
        auto executor = co_await asio::this_coro::executor;
        rt::spawn(executor, "service-incoming-pump",
            incoming_pump<typename Kind::Main>(std::move(incoming), std::move(handler_sender), shutdown));
        ipc::ServiceIpcMessage ready = ipc::envelope::Ready {};
        ZV_CO_TRY_VOID(co_await client->send(std::move(ready)));
        ServiceChannel<typename Kind::Service> channel(client);
        co_return co_await run(std::move(args), std::move(channel), std::move(handler_receiver), shutdown);
    }

}

asio::awaitable<Result<void>> dispatch(
    ipc::IpcPort port, std::string name, std::shared_ptr<ClientKeeper> keeper, rt::CancellationToken end)
{
    ZV_CO_TRY(auto connected, co_await ipc::IpcClient::connect(port));
    auto client = std::make_shared<ipc::IpcClient>(std::move(connected.client));
    keeper->client = client;
    ipc::ServiceIpcMessage registration = ipc::envelope::Register { port.id };
    ZV_CO_TRY_VOID(co_await client->send(std::move(registration)));

    auto first = co_await connected.incoming.recv();
    if (!first)
        co_return Error("Failed to receive arguments");
    auto* args = std::get_if<ipc::envelope::Args>(&*first);
    if (!args)
        co_return Error("Expected arguments message");
    json::Value value = std::move(args->value);
    auto incoming = std::move(connected.incoming);

    if (name == PlayerKind::name)
        co_return co_await run_handler<PlayerKind>(
            name, client, std::move(incoming), std::move(value), end, services::player::run);
    if (name == PlaybackKind::name)
        co_return co_await run_handler<PlaybackKind>(
            name, client, std::move(incoming), std::move(value), end, services::playback::run);
    if (name == TaskWorkerKind::name)
        co_return co_await run_handler<TaskWorkerKind>(
            name, client, std::move(incoming), std::move(value), end, services::task_worker::run);
    if (name == SourceDetectKind::name)
        co_return co_await run_handler<SourceDetectKind>(
            name, client, std::move(incoming), std::move(value), end, services::source_detect::run);
    if (name == LocalCaptureKind::name)
        co_return co_await run_handler<LocalCaptureKind>(
            name, client, std::move(incoming), std::move(value), end, services::local_capture::run);
    if (name == services::echo::name && services::echo::enabled())
        co_return co_await run_handler<services::echo::EchoKind>(
            name, client, std::move(incoming), std::move(value), end, services::echo::run);
    co_return Error(fmt::format("Unknown service: {}", name));
}

}
