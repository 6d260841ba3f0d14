#pragma once

// The settings or activity actor beside a real store manager, for the tests
// of both actors and of their recovery from a damaged database.

#include "process/main/runtime/helpers/persisted_entity.hpp"

#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::actors::entity_harness {

using namespace std::chrono_literals;
using Kind = store::commands::CommandKind;
using store::commands::GenericCommand;

// The actor beside a store manager with the application's handlers, and
// the command queue it announces on. The test plays the command actor:
// it takes the queued commands and applies them.
template<typename Entity> class Harness {
public:
    explicit Harness(
        helpers::PersistedEntity<Entity> entity, std::size_t capacity = store_manager::StoreManager::update_capacity)
        : m_runtime(test_support::current_thread(rt::Clock::manual()))
        , m_store(capacity, std::make_shared<store_handlers::StateHandlers>())
    {
        auto [sender, receiver] = rt::bounded<GenericCommand>(16);
        m_commands = std::move(receiver);
        m_task = rt::spawn(m_runtime->executor(), "entity-actor",
            helpers::run_persisted_entity(std::move(entity), m_store, std::move(sender), m_shutdown));
    }
    ~Harness()
    {
        m_shutdown.cancel();
        (void)m_runtime->block_on(m_task.join());
    }

    // The next command the actor queues, or none within 5 s.
    std::optional<GenericCommand> announced()
    {
        return m_runtime->block_on(
            [](rt::Receiver<GenericCommand>& commands) -> asio::awaitable<std::optional<GenericCommand>> {
                auto next = co_await rt::select(commands, rt::Timeout::after(5s));
                if (next.index() == 1 || !std::get<0>(next))
                    co_return std::nullopt;
                co_return std::move(*std::get<0>(next));
            }(m_commands));
    }
    void apply(GenericCommand command)
    {
        auto applied = m_runtime->block_on(m_store.handle_command(std::move(command)));
        ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    }
    // Applies every command before the actor may run again.
    void apply_at_once(std::vector<GenericCommand> commands)
    {
        auto applied = m_runtime->block_on([](store_manager::StoreManager store,
                                               std::vector<GenericCommand> commands) -> asio::awaitable<Result<void>> {
            for (auto& command : commands)
                ZV_CO_TRY_VOID(co_await store.handle_command(std::move(command)));
            co_return Result<void> {};
        }(m_store, std::move(commands)));
        ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    }
    // Runs the actor until `log` holds `count` lines with `text` (at most 5 s).
    bool logged(test_support::CapturedLog const& log, std::string_view text, std::size_t count = 1)
    {
        return m_runtime->block_on([](test_support::CapturedLog const& log, std::string_view text,
                                       std::size_t count) -> asio::awaitable<bool> {
            for (int i = 0; i < 5000; ++i) {
                if (log.count(text) >= count)
                    co_return true;
                co_await rt::sleep(1ms);
            }
            co_return false;
        }(log, text, count));
    }
    // Runs the actor until it waits with nothing left to do: on the manual
    // clock the sleep ends only once every task waits and no blocking job
    // (a save) runs.
    void settle() { m_runtime->block_on(rt::sleep(50ms)); }
    store_manager::StoreManager& store() { return m_store; }

private:
    std::unique_ptr<rt::Runtime> m_runtime;
    store_manager::StoreManager m_store;
    rt::Receiver<GenericCommand> m_commands;
    rt::CancellationToken m_shutdown;
    rt::JoinHandle<void> m_task;
};

inline helpers::DatabasePath at(std::filesystem::path file)
{
    return [file] { return Result<std::filesystem::path>(file); };
}

// The entries of `folder` whose names start with `prefix`: where a store was
// moved aside.
inline std::vector<std::filesystem::path> beside(std::filesystem::path const& folder, std::string const& prefix)
{
    std::vector<std::filesystem::path> found;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

inline GenericCommand command(Kind kind)
{
    return GenericCommand { std::move(kind) };
}

// Runs `sql` on the database at `file`, made first when missing. (The
// sqlite3 shell would take the JSON texts' quotes for its own.)
inline void execute(
    std::filesystem::path const& file, sqlite_manager::Migrations const& migrations, std::string_view sql)
{
    auto database = sqlite_manager::SqliteManager::open(file, migrations);
    ASSERT_TRUE(database.has_value()) << database.error().to_string();
    auto transaction = database->acquire();
    ASSERT_TRUE(transaction.has_value());
    auto done = transaction->connection().execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    ASSERT_TRUE(transaction->commit());
}

}
