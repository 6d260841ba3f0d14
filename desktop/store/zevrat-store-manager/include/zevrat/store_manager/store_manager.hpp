#pragma once

// The store manager owns the main process's authoritative state: the `Store`
// and every project's undo and redo `History`, both behind one asynchronous
// read-write lock, and the broadcast through which every change of either
// reaches the windows, the playback replica and the actors.
//
// It is a cheap handle: copies share the same lock and broadcast, and its
// operations run in the task of whoever calls them. Each operation that
// changes the state takes the lock for writing, numbers its records, applies
// them, changes the history and broadcasts, and releases the lock; it awaits
// nothing else meanwhile. So `Patch` updates leave in increasing sequence
// order and never interleave, and the history always matches the store. No std
// mutex is held across an await.
//
// A subscriber that lags behind the broadcast's 10000 kept items is told so
// (`rt::Lagged`) and resynchronises from `snapshot()`: records at or below the
// snapshot's `patch_sequence` are then skipped by `Store::apply_records`.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/command.hpp>
#include <zevrat/store_manager/dispatch.hpp>
#include <zevrat/store_manager/history.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

class StoreManager {
public:
    static constexpr std::size_t update_capacity = 10000;

    // Everything the one lock guards.
    struct State {
        Store store;
        History history;
    };
    using StateLock = rt::RwLock<State>;

    // A fresh store (default root, sequence 0), an empty history and a
    // broadcast with no receiver yet. Tests may keep fewer updates. `handlers`
    // add to the store manager's own the entities whose handlers live outside
    // it (app, capture, feedback reporting, projects); without them those
    // entities produce no patches.
    explicit StoreManager(std::size_t capacity = update_capacity, std::shared_ptr<StoreHandlers> handlers = nullptr);

    // The shared lock around the store and the history (not a copy of them).
    // Readers lock it for reading, and may then hold one project's history
    // record through `History::hold_project_history`; every other change goes
    // through the operations below.
    std::shared_ptr<StateLock> state() const { return m_state; }

    // A receiver of every update sent after this call, in sending order.
    rt::BroadcastReceiver<StoreUpdate> subscribe() const { return m_updates.subscribe(); }

    // A copy of the store, consistent with the broadcast: every record up to
    // its `patch_sequence` is in it, every later one is still to be received.
    asio::awaitable<Store> snapshot() const;

    // Sends one `Patch` item. Sends nothing for an empty list or when nobody
    // listens. A send that fails because the last receiver just left is
    // logged; the caller is not told.
    void broadcast_patches(std::vector<GenericPatchRecord> records) const;

    // Sends the project's current undo and redo depths, unless nobody listens.
    void broadcast_history(std::string project_id, ProjectHistory const&) const;

    // Applies a command end to end: its patches are built and applied as
    // numbered records under the store's write lock, recorded in the history
    // when its scope names a project and it carries an interaction id, and
    // broadcast. On an error nothing of the command is applied or sent.
    asio::awaitable<Result<void>> handle_command(SharedCommand command) const;
    // The same for a command as the pages and actors send it: its patches
    // come from the routing through the state tree's handlers.
    asio::awaitable<Result<void>> handle_command(commands::GenericCommand command) const;

    // Undo or redo the project's newest group of steps, applying their patches
    // as new records. "Project not found" when no project-scoped command has
    // reached the store for that id; an empty deque does nothing.
    asio::awaitable<Result<void>> undo(std::string project_id) const;
    asio::awaitable<Result<void>> redo(std::string project_id) const;

private:
    enum class Direction {
        Undo,
        Redo,
    };

    // The steps under the write lock. They await nothing, so the lock is
    // held for the apply and its broadcast only.
    Result<void> apply_locked(State&, SharedCommand const&) const;
    Result<void> replay_locked(State&, std::string const& project_id, Direction) const;

    std::shared_ptr<StateLock> m_state;
    std::shared_ptr<StoreHandlers> m_handlers;
    // Sending does not change the handle; copies of the manager share it.
    mutable rt::BroadcastSender<StoreUpdate> m_updates;
};

}
