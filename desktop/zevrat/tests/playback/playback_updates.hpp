#pragma once

// The commands an actor sends (`playback.update` for the playback actor's),
// as its tests read them from the actor's command queue.

#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/command.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace zevrat::process::main::runtime::actors::playback {

// The next command of `commands` that `matches` accepts, the others passed
// over; nothing once `deadline` has passed or the queue has ended.
inline asio::awaitable<std::optional<store::commands::GenericCommand>> next_command(
    rt::Receiver<store::commands::GenericCommand>& commands, std::chrono::steady_clock::time_point deadline,
    std::function<bool(store::commands::CommandKind const&)> matches)
{
    using namespace std::chrono_literals;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = co_await rt::select(commands, rt::Timeout::after(1s));
        if (got.index() == 1)
            continue;
        auto& command = std::get<0>(got);
        if (!command)
            break;
        if (matches(command->kind))
            co_return std::move(*command);
    }
    co_return std::nullopt;
}

// The next command of `commands` that carries a `playback.update`.
inline asio::awaitable<std::optional<store::commands::GenericCommand>> next_playback_update(
    rt::Receiver<store::commands::GenericCommand>& commands, std::chrono::steady_clock::time_point deadline)
{
    return next_command(commands, deadline, [](store::commands::CommandKind const& kind) {
        return kind.get_if<store::commands::CommandKind::PlaybackUpdate>() != nullptr;
    });
}

}
