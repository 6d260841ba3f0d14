#pragma once

// What the project and media tests share: private HOME and XDG folders, a
// store manager with the state handlers, and a loop that stands in for the
// command actor, applying every command of the command queue to the store
// (effect requests aside) and keeping the list of what went by.

#include "process/main/runtime/actors/command/command_actor.hpp"

#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::projects_testing {

namespace fs = std::filesystem;
using store::commands::CommandKind;
using store::commands::GenericCommand;
using namespace std::chrono_literals;

// What the sqlite3 shell prints for `query` on the database `file`, without
// the last line end.
inline std::string sqlite_read(fs::path const& file, std::string const& query)
{
    std::string command = "sqlite3 '" + file.string() + "' '" + query + "'";
    std::string out;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (auto n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Counts its folder names so two projects made in one second still differ.
struct Folders {
    int next = 0;
    std::string operator()() { return "2026-01-01 10-00-" + std::to_string(next++); }
};

// Points HOME and the XDG folders at a fresh folder for the life of the
// value, and puts the old values back afterwards.
class PrivateHome {
public:
    PrivateHome()
    {
        m_environment.set("HOME", m_dir.path().string());
        m_environment.set("XDG_DATA_HOME", (m_dir.path() / "data").string());
        m_environment.set("XDG_CACHE_HOME", (m_dir.path() / "cache").string());
    }
    fs::path const& path() const { return m_dir.path(); }
    fs::path projects() const { return m_dir.path() / "Zevrat Projects"; }

private:
    test_support::TempDir m_dir { "zevrat-projects-home" };
    test_support::ScopedEnvironment m_environment;
};

// One command as it went by: its wire name, the project its scope names
// and, for status updates, the status.
struct SeenCommand {
    std::string kind;
    std::string project;
    std::string detail;
};

inline SeenCommand describe(GenericCommand const& command)
{
    SeenCommand seen { std::string(command.kind.name()), "", "" };
    if (command.scope) {
        if (auto const* scope = std::get_if<store::ProjectScope>(&command.scope->value))
            seen.project = scope->project_id;
        if (auto const* scope = std::get_if<store::MediaScope>(&command.scope->value))
            seen.project = scope->project_id + "/" + scope->media_id;
    }
    if (auto const* status = command.kind.get_if<CommandKind::ProjectStorageStatusUpdate>())
        seen.detail = std::string(store::ProjectStorageStatus_names[std::size_t(status->status)]);
    return seen;
}

// The command queue and the loop that drains it into the store.
struct CommandLoop {
    store_manager::StoreManager store_manager;
    std::pair<rt::Sender<GenericCommand>, rt::Receiver<GenericCommand>> queue;
    std::shared_ptr<std::vector<SeenCommand>> seen = std::make_shared<std::vector<SeenCommand>>();

    explicit CommandLoop(std::size_t capacity = 1024, std::size_t updates = store_manager::StoreManager::update_capacity)
        : store_manager(updates, std::make_shared<store_handlers::StateHandlers>())
        , queue(rt::bounded<GenericCommand>(capacity))
    {
    }

    rt::Sender<GenericCommand> commands() const { return queue.first; }

    // Starts the loop; it ends when every sender is gone.
    void start(rt::Executor const& executor)
    {
        rt::spawn(executor, "command-loop",
            [](rt::Receiver<GenericCommand> receiver, store_manager::StoreManager manager,
                std::shared_ptr<std::vector<SeenCommand>> seen) -> asio::awaitable<void> {
                for (;;) {
                    auto command = co_await receiver.recv();
                    if (!command)
                        co_return;
                    seen->push_back(describe(*command));
                    if (seen->back().kind.starts_with("request."))
                        continue;
                    // A command the store refuses (a project already closed) is
                    // noted, as the command actor would log it.
                    auto applied = co_await manager.handle_command(std::move(*command));
                    if (applied.is_error())
                        seen->back().detail = "refused";
                }
            }(std::move(queue.second), store_manager, seen));
    }

    // The kinds seen, in order, optionally only those of one project.
    std::vector<std::string> kinds(std::string const& project = {}) const
    {
        std::vector<std::string> out;
        for (auto const& command : *seen)
            if (project.empty() || command.project == project)
                out.push_back(command.kind + (command.detail.empty() ? "" : " " + command.detail));
        return out;
    }
    void clear() { seen->clear(); }
};

}
