#pragma once

// The one loop of the settings and activity actors, which keep a store entity
// in a key-value database of their own: subscribe to the store's updates
// first, so nothing changed meanwhile is missed; open the database; load the
// entity in a transaction that only reads; hand it to the store as one
// whole-value command, which the store applies as a change of the entity's
// parent and which therefore causes no save; then rewrite the database whole
// after every update that carries a patch of the entity and after every lag.
// A save copies the entity under the store's read lock and writes the copy on
// the pool for blocking work; an entity the store still holds unloaded (a
// change that reached the store before the loaded values did) is not saved,
// so defaults never replace what the database holds.
//
// One task on the main runtime; no request queue. It follows the store-update
// broadcast and the runtime's shutdown token, nothing else; only it touches
// its state (the database handle). A start-up failure ends it with one error
// record and leaves the entity at its defaults, `loaded` false; when the
// database has no path or could not be opened or read, the user is also told
// once that nothing will be saved, and why.
//
// A save that fails (a full disk, a folder turned read-only) keeps the entity
// unsaved: the user is told once, until a save succeeds again, and the save
// is tried again on the next change, every `retry_every` while it fails, and
// once more when the shutdown token ends the loop.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/helpers/store_recovery.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::process::main::runtime::helpers {

using DatabasePath = std::function<Result<std::filesystem::path>()>;

// What one entity's actor is made of. `name` is the entity's name in log
// texts ("settings"), `title` the same capitalised ("Settings").
template<typename Entity> struct PersistedEntity {
    std::string_view target;
    std::string_view name;
    std::string_view title;
    DatabasePath database_path;
    sqlite_manager::Migrations (*migrations)();
    Result<Entity> (*load)(sqlite_manager::SqliteManager const&);
    Result<void> (*save)(sqlite_manager::SqliteManager const&, Entity const&);
    bool (*touches)(store::StoreUpdate const&);
    Entity const& (*entity_of)(store::Root const&);
    store::commands::GenericCommand (*announce)(Entity);
    // What the user is told when a damaged database was moved aside and the
    // entity starts afresh at its defaults.
    std::string_view reset_title;
    // What the user is told cannot be saved when the database can be neither
    // opened nor moved aside ("Settings" for "Settings cannot be saved: ...").
    std::string_view unsaved_what;
    // How long a failed save waits before it is tried again without a change.
    rt::Duration retry_every = std::chrono::seconds(30);
};

// True when `update` is a batch of records of which one holds a patch of the
// alternative `Patch`; false for a history update.
template<typename Patch> bool update_touches(store::StoreUpdate const& update)
{
    auto const* records = std::get_if<std::vector<store::GenericPatchRecord>>(&update);
    if (!records)
        return false;
    for (auto const& record : *records)
        if (record.patch && std::holds_alternative<Patch>(record.patch->kind.value))
            return true;
    return false;
}

namespace detail {

    // Whether the last save failed, and whether the user was told so.
    struct SaveState {
        bool pending = false;
        bool told = false;
        // When a pending save is tried again without a change; fixed at the
        // failure, so a stream of other updates does not put it off.
        rt::TimePoint retry_at {};
    };

    // Saves the entity once; a failure is logged and left to the caller.
    template<typename Entity> asio::awaitable<Result<void>> save_once(
        PersistedEntity<Entity> const& entity, store_manager::StoreManager const& store_manager,
        sqlite_manager::SqliteManager const& database)
    {
        ZV_INFO(entity.target, "Persisting {} to storage...", entity.name);
        Entity copy;
        {
            auto state = co_await store_manager.state()->read();
            copy = entity.entity_of(state->store.root);
        }
        if (!copy.loaded) {
            ZV_DEBUG(entity.target, "Not saving {}: the store has not received the stored values yet", entity.name);
            co_return Result<void> {};
        }
        // Writing to the database blocks: on the blocking pool, from a copy.
        auto job = [save = entity.save, database, copy = std::move(copy)] { return save(database, copy); };
        auto saved = co_await rt::spawn_blocking(std::move(job));
        if (saved.is_error())
            ZV_ERROR(entity.target, "Failed to save {} to storage: {}", entity.name, saved.error().detailed());
        else
            ZV_INFO(entity.target, "{} updated and saved to storage.", entity.title);
        co_return saved;
    }

    // Saves the entity and tells the user of the first failure since the
    // last success; a later success makes the next failure worth telling.
    template<typename Entity> asio::awaitable<void> save(PersistedEntity<Entity> const& entity,
        store_manager::StoreManager const& store_manager, sqlite_manager::SqliteManager const& database,
        actors::command::CommandSender const& commands, SaveState& state)
    {
        auto saved = co_await save_once(entity, store_manager, database);
        state.pending = saved.is_error();
        if (!state.pending) {
            state.told = false;
            co_return;
        }
        state.retry_at = rt::clock_of(co_await asio::this_coro::executor).now() + entity.retry_every;
        if (state.told)
            co_return;
        state.told = true;
        co_await tell_unsaved(entity.target, commands, entity.unsaved_what, saved.error(),
            "Changes are kept and saved as soon as that works again.");
    }

    template<typename Entity> asio::awaitable<Result<void>> run(PersistedEntity<Entity> entity,
        store_manager::StoreManager store_manager, actors::command::CommandSender commands,
        rt::CancellationToken shutdown)
    {
        ZV_INFO(entity.target, "Initializing {}...", entity.name);
        auto updates = store_manager.subscribe();
        auto path = entity.database_path();
        if (path.is_error()) {
            // No runtime folder (another user's data folder, a full disk):
            // the start tells it once, for the logs and every store in it.
            co_return std::move(path).error().context(
                fmt::format("Failed to obtain the path for the {} storage database file.", entity.name));
        }
        // Named, as in `save`. A damaged file is moved aside here and the
        // entity starts afresh (store_recovery.hpp).
        auto open = [migrations = entity.migrations, file = path.value()] { return open_store(file, migrations()); };
        auto opened = co_await rt::spawn_blocking(std::move(open));
        if (opened.is_error()) {
            co_await tell_unsaved(entity.target, commands, entity.unsaved_what, opened.error());
            co_return std::move(opened).error();
        }
        auto database = opened.value().database;
        auto load = [load = entity.load, database] { return load(database); };
        auto loaded = co_await rt::spawn_blocking(std::move(load));
        if (loaded.is_error()) {
            co_await tell_unsaved(entity.target, commands, entity.unsaved_what, loaded.error());
            co_return std::move(loaded).error();
        }
        ZV_CO_TRY_VOID(co_await commands.send(entity.announce(std::move(loaded).value())));
        if (auto const& aside = opened.value().moved_aside)
            co_await tell_replaced(
                entity.target, commands, std::string(entity.reset_title), aside->path, aside->reason.to_string());

        SaveState saving;
        for (;;) {
            rt::BroadcastRecv<store::StoreUpdate> item = rt::Closed {};
            if (saving.pending) {
                auto event = co_await rt::select(updates, shutdown, rt::Timeout::at(saving.retry_at));
                if (event.index() == 1)
                    break;
                if (event.index() == 2) {
                    co_await save(entity, store_manager, database, commands, saving);
                    continue;
                }
                item = std::move(std::get<0>(event));
            } else {
                auto event = co_await rt::select(updates, shutdown);
                if (event.index() == 1)
                    break;
                item = std::move(std::get<0>(event));
            }
            if (auto* update = std::get_if<store::StoreUpdate>(&item)) {
                if (entity.touches(*update))
                    co_await save(entity, store_manager, database, commands, saving);
            } else if (auto* lagged = std::get_if<rt::Lagged>(&item)) {
                // A patch of the entity may have been among the lost ones.
                ZV_WARN(entity.target, "{} actor lagged store updates: {}", entity.title, lagged->missed);
                co_await save(entity, store_manager, database, commands, saving);
            } else {
                ZV_ERROR(entity.target, "Failed to receive store update in {} actor: Closed", entity.name);
                break;
            }
        }
        // What could not be saved while running gets a last try before exit.
        if (saving.pending)
            (void)co_await save_once(entity, store_manager, database);
        co_return Result<void> {};
    }

}

// The actor's task body: the loop, and one error record when start-up fails.
template<typename Entity> asio::awaitable<void> run_persisted_entity(PersistedEntity<Entity> entity,
    store_manager::StoreManager store_manager, actors::command::CommandSender commands,
    rt::CancellationToken shutdown)
{
    auto target = entity.target;
    auto name = entity.name;
    auto ran = co_await detail::run(std::move(entity), std::move(store_manager), std::move(commands), std::move(shutdown));
    if (ran.is_error())
        ZV_ERROR(target, "Failed to initialize {} actor: {}", name, ran.error().detailed());
}

}
