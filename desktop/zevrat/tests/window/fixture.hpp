#pragma once

// A window actor over a fake window loop, a real store manager and a plain
// queue in place of the command actor, on a runtime of its own.

#include "process/main/runtime/actors/dialog/dialog.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zevrat::process::main::runtime::actors::window::testing {

using store::commands::CommandKind;
using store::commands::GenericCommand;

inline GenericCommand command_of(CommandKind kind)
{
    GenericCommand command;
    command.kind = std::move(kind);
    return command;
}

// The JSON form of a command's kind: {"kind":"request.exit"}.
inline std::string kind_text(GenericCommand const& command)
{
    return store::commands::write_command_kind_text(command.kind);
}

// The kind of each script a page got ("StoreSnapshot", "StorePatch", ...).
inline std::vector<std::string> script_kinds(std::vector<std::string> const& scripts)
{
    std::vector<std::string> kinds;
    for (auto const& script : scripts) {
        auto at = script.find(R"("kind":")");
        auto from = at + 8;
        kinds.push_back(at == std::string::npos ? script : script.substr(from, script.find('"', from) - from));
    }
    return kinds;
}

struct ActorFixture {
    explicit ActorFixture(std::size_t command_capacity = 64,
        std::function<Result<UiLocation>()> ui_location =
            [] { return Result<UiLocation>(UiLocation { zevrat::window::ui_location::Url { "http://127.0.0.1:34256/" } }); },
        store_manager::StoreManager store_state = store_manager::StoreManager())
        : store(std::move(store_state))
    {
        auto [sender, receiver] = rt::bounded<GenericCommand>(command_capacity);
        commands = std::move(receiver);
        command_sender = sender;
        actor = spawn(WindowActorContext { manager.handle(), std::move(sender), store, std::move(ui_location),
                          runtime->executor(), &dialogs })
                    .value();
    }
    ~ActorFixture()
    {
        runtime->block_on(actor->shutdown());
    }

    template<typename T> T run(asio::awaitable<T> task) { return runtime->block_on(std::move(task)); }

    // The next command the actor sent, waiting up to five seconds.
    std::optional<GenericCommand> next_command()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (auto command = commands.try_recv())
                return command;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    std::string next_kind()
    {
        auto command = next_command();
        return command ? kind_text(*command) : "none";
    }

    // Packets other than page events, as the fake writes them down.
    std::vector<std::string> packets()
    {
        std::vector<std::string> out;
        for (auto& packet : manager.packets())
            if (packet.rfind("SendIpcMessage", 0) != 0)
                out.push_back(packet);
        return out;
    }
    bool wait_for_packet(std::string const& packet)
    {
        return manager.wait_for([&] {
            auto seen = packets();
            return std::find(seen.begin(), seen.end(), packet) != seen.end();
        });
    }

    // Returns once the actor has handled every window manager event raised
    // before the call: events are handled in order, and a menu click comes
    // back on the actor's own broadcast.
    void barrier()
    {
        auto events = actor->subscribe();
        manager.raise(zevrat::window::event::MenuClicked { "barrier" });
        run([](rt::BroadcastReceiver<WindowActorEvent> events) -> asio::awaitable<void> {
            for (;;) {
                auto received = co_await events.recv();
                auto* event = std::get_if<WindowActorEvent>(&received);
                if (event && std::holds_alternative<actor_event::MenuClicked>(*event))
                    co_return;
                if (std::holds_alternative<rt::Closed>(received))
                    co_return;
            }
        }(std::move(events)));
    }

    // The boxes the actor shows; it outlives the actor's tasks.
    dialog::ScriptedDialogBackend dialogs;
    zevrat::window::testing::FakeWindowManager manager;
    store_manager::StoreManager store;
    rt::Receiver<GenericCommand> commands;
    // Another sender of the queue the actor sends on.
    rt::Sender<GenericCommand> command_sender;
    std::unique_ptr<rt::Runtime> runtime = test_support::multi_thread(2);
    std::optional<WindowActorHandle> actor;
};

}
