#include "process/main/runtime/actors/window/store_sync.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

namespace zevrat::process::main::runtime::actors::window {

namespace {

    asio::awaitable<void> send_snapshot(StoreSync& sync)
    {
        std::optional<store::Store> snapshot;
        {
            auto state = co_await sync.state->read();
            snapshot.emplace(state->store);
        }
        auto sent = sync.page_events.send(sync.manager, sync.window, main_event::StoreSnapshot { std::move(*snapshot) });
        if (!sent)
            ZV_ERROR(log_target, "Failed to send store snapshot after lag to the main actor: {}",
                sent.error().to_string());
    }

    // Updates that were already waiting when the task woke are forwarded
    // together: their packets go to the loop under one lock and one wake-up.
    // Bounded, so the task still looks at its events between batches.
    constexpr std::size_t batch_limit = 64;

    void post_pending(StoreSync& sync, std::vector<zevrat::window::PacketEnvelope>& pending)
    {
        if (!pending.empty())
            sync.manager.post_all(std::exchange(pending, {}));
    }

    // Adds the packet of one update to `pending`; a lag posts what is pending
    // and then a snapshot. False when the store's broadcast has closed and the
    // task is to end.
    asio::awaitable<bool> on_update(StoreSync& sync, rt::BroadcastRecv<store::StoreUpdate> received,
        std::vector<zevrat::window::PacketEnvelope>& pending)
    {
        if (auto* update = std::get_if<store::StoreUpdate>(&received)) {
            auto* records = std::get_if<std::vector<store::GenericPatchRecord>>(update);
            auto payload = [&]() -> MainEventPayload {
                if (records)
                    return main_event::StorePatch { std::move(*records) };
                auto& history = std::get<store::HistoryUpdate>(*update);
                return main_event::HistoryUpdate { std::move(history.project_id), history.undo, history.redo };
            }();
            auto packet = sync.page_events.packet(sync.window, payload);
            if (packet)
                pending.push_back({ std::move(packet).value(), {} }); // stamped when posted
            else if (records)
                ZV_ERROR(log_target, "Failed to send store patch event to the main actor: {}", packet.error().to_string());
            else
                ZV_ERROR(log_target, "Failed to send history update event to the main actor: {}",
                    packet.error().to_string());
            co_return true;
        }
        post_pending(sync, pending);
        if (auto* lagged = std::get_if<rt::Lagged>(&received)) {
            ZV_WARN(log_target, "Window actor lagged store updates: {}, resending snapshot...", lagged->missed);
            co_await send_snapshot(sync);
            co_return true;
        }
        ZV_ERROR(log_target, "Failed to receive store update in window actor: channel closed");
        co_return false;
    }

    // Forwards `received` and the updates already waiting behind it.
    asio::awaitable<bool> forward_updates(StoreSync& sync, rt::BroadcastRecv<store::StoreUpdate> received)
    {
        std::vector<zevrat::window::PacketEnvelope> pending;
        bool open = co_await on_update(sync, std::move(received), pending);
        for (std::size_t taken = 1; open && taken < batch_limit; ++taken) {
            auto next = sync.updates.try_recv();
            if (!next)
                break;
            // A second update waiting: a burst, whose packets are large enough
            // not to be moved again while the batch grows.
            if (taken == 1)
                pending.reserve(batch_limit);
            open = co_await on_update(sync, std::move(*next), pending);
        }
        post_pending(sync, pending);
        co_return open;
    }

}

asio::awaitable<void> run_store_sync(StoreSync sync)
{
    bool watching_events = true;
    for (;;) {
        if (!watching_events) {
            auto received = co_await sync.updates.recv();
            if (!co_await forward_updates(sync, std::move(received)))
                co_return;
            continue;
        }
        auto ready = co_await rt::select(sync.updates, sync.events);
        if (ready.index() == 0) {
            if (!co_await forward_updates(sync, std::move(std::get<0>(ready))))
                co_return;
            continue;
        }
        auto& received = std::get<1>(ready);
        if (std::holds_alternative<rt::Closed>(received)) {
            // The actor has ended; the page still wants the store's changes.
            watching_events = false;
            continue;
        }
        auto* event = std::get_if<WindowActorEvent>(&received);
        if (!event)
            continue; // Lagged: nothing to make up for. (Should this window's close be among the
                      // lost events, the loop drops what the task still sends it.)
        if (auto* closed = std::get_if<actor_event::WindowClosed>(event); closed && closed->window == sync.window) {
            ZV_DEBUG(log_target, "Window closed: {}, exiting...", sync.window);
            co_return;
        }
        if (auto* stale = std::get_if<actor_event::StaleSnapshot>(event); stale && stale->window == sync.window) {
            ZV_WARN(log_target, "Received stale snapshot request for window {}, sending snapshot...", sync.window);
            co_await send_snapshot(sync);
        }
    }
}

void spawn_store_sync(rt::Executor const& executor, StoreSync sync)
{
    auto name = fmt::format("window-store-sync-{}", sync.window);
    (void)rt::spawn(executor, std::move(name), run_store_sync(std::move(sync)));
}

}
