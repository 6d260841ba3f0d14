#pragma once

// Page store sync: one detached task per open window that feeds its page the
// application state. The window actor sends the first snapshot and then starts
// the task with a store subscription made before that snapshot (so nothing is
// missed; an update made in between reaches the page twice) and a
// subscription to its own events. The task forwards each patch list and
// history change as it arrives, sends a fresh snapshot after it lagged behind
// the store's broadcast or when the page asks for one, and ends at its
// window's `WindowClosed` or when the store's broadcast closes. Once the
// actor's event broadcast is gone it stops watching it and goes on
// forwarding.

#include "process/main/runtime/actors/window/page_bridge.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

namespace zevrat::process::main::runtime::actors::window {

struct StoreSync {
    zevrat::window::WindowManagerHandle manager;
    PageEvents page_events;
    WindowId window = 0;
    rt::BroadcastReceiver<store::StoreUpdate> updates;
    rt::BroadcastReceiver<WindowActorEvent> events;
    // The store's lock alone, not the manager: holding the manager would keep
    // its broadcast open, and the task would outlive it.
    std::shared_ptr<store_manager::StoreManager::StateLock> state;
};

asio::awaitable<void> run_store_sync(StoreSync sync);

// Spawns `run_store_sync` on `executor` and detaches it.
void spawn_store_sync(rt::Executor const& executor, StoreSync sync);

}
