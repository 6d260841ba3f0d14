#pragma once

// The main runtime as `zevrat main` runs it, for the process tests and the
// benchmarks: `run` with every start-up row of `actor_rows()`, the fake
// window loop in place of GTK, a store manager with the application's
// handlers and the command queue the window actor feeds. Commands go in as
// the page's would, onto the command queue or, as page texts, through the
// window actor; the store is read through snapshots. `stop` (or the
// destructor) cancels the run and waits for its end. Holds no test
// framework.

#include "process/main/runtime/run.hpp"
#include "service_children.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::service::harness {

class MainRuntime {
public:
    using GenericCommand = store::commands::GenericCommand;

    explicit MainRuntime(std::string const& name)
        : runtime(rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, name }).value())
        , store(store_manager::StoreManager::update_capacity, std::make_shared<store_handlers::StateHandlers>())
    {
        namespace main = process::main::runtime;
        auto [resources, registrations] = rt::bounded<window::ResourceManagerMessage>(16);
        m_registrations.emplace(std::move(registrations));
        main::StartupInputs inputs { windows.handle(), store, window::ResourceManagerHandle(std::move(resources)),
            window::UiTarget::Bundled, {} };
        auto [sender, receiver] = rt::bounded<GenericCommand>(main::actors::command::command_queue_capacity);
        m_commands.emplace(sender);
        m_running = rt::spawn(runtime->executor(), "run",
            main::run(std::move(inputs), std::move(sender), std::move(receiver), m_cancel, main::actor_rows(),
                main::StartupWaits { std::chrono::seconds(3), std::chrono::hours(1) }));
    }
    ~MainRuntime() { (void)stop(); }
    MainRuntime(MainRuntime const&) = delete;
    MainRuntime& operator=(MainRuntime const&) = delete;

    // Queues `kind` as window 1's command, scoped to `project_id` when given;
    // waits for room. False once the command actor has ended.
    bool send(store::commands::CommandKind kind, std::optional<std::string> project_id = std::nullopt)
    {
        GenericCommand command { std::move(kind) };
        if (project_id)
            command.scope = store::Scope(store::ProjectScope { std::move(*project_id) });
        command.source_window = 1;
        return static_cast<bool>(m_commands->blocking_send(std::move(command)));
    }

    // Queues `command` as it stands (any scope); waits for room.
    bool send(GenericCommand command) { return static_cast<bool>(m_commands->blocking_send(std::move(command))); }

    // Posts `kind` as window 1's page does: its text on the window host's
    // page-message queue, which the window actor reads and forwards to the
    // command queue in order. Never waits; false once the reader is gone.
    bool post_page(store::commands::CommandKind kind, std::optional<std::string> project_id = std::nullopt)
    {
        GenericCommand command { std::move(kind) };
        if (project_id)
            command.scope = store::Scope(store::ProjectScope { std::move(*project_id) });
        auto text = R"({"type":"ipc","message":)" + store::commands::write_command_text(command) + "}";
        return static_cast<bool>(windows.handle().page_messages().send(window::PageMessage { 1, std::move(text) }));
    }

    store::Store snapshot() { return runtime->block_on(store.snapshot()); }

    // Ends the run once; its error, if it failed.
    Result<void> stop()
    {
        if (m_stopped)
            return {};
        m_stopped = true;
        m_cancel.cancel();
        auto ended = runtime->block_on(m_running.join());
        if (!ended)
            return std::move(ended).error();
        return std::move(ended).value();
    }

    std::unique_ptr<rt::Runtime> runtime;
    window::testing::FakeWindowManager windows;
    store_manager::StoreManager store;

private:
    std::optional<rt::Receiver<window::ResourceManagerMessage>> m_registrations;
    std::optional<rt::Sender<GenericCommand>> m_commands;
    rt::CancellationToken m_cancel;
    rt::JoinHandle<Result<void>> m_running;
    bool m_stopped = false;
};

}
