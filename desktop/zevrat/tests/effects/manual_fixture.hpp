#pragma once

// A handler body on a current-thread runtime with a manual clock: its waits
// pass in no real time, and the time a run took is exact. Plain queues stand
// in for the command actor and the recording actor; the test reads them.

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/command.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace zevrat::process::main::runtime::actors::command::testing {

using recording::RecordingActorRequest;

struct ManualFixture {
    ManualFixture()
    {
        rt::RuntimeOptions options;
        options.flavor = rt::Flavor::CurrentThread;
        options.clock = rt::Clock::manual();
        runtime = rt::Runtime::create(std::move(options)).value();
        auto [command_sender, command_receiver] = rt::bounded<GenericCommand>(16);
        commands = std::move(command_sender);
        command_queue.emplace(std::move(command_receiver));
        auto [recording_sender, recording_receiver] = rt::bounded<RecordingActorRequest>(4);
        recording = recording::RecordingActorHandle(std::move(recording_sender));
        recording_queue.emplace(std::move(recording_receiver));
    }

    void edit(std::function<void(store::Root&)> change)
    {
        runtime->block_on(changed(store, std::move(change), rt::Duration::zero()));
    }

    // Changes the store `after` from now on the runtime's clock, then tells
    // the store's followers.
    static asio::awaitable<void> changed(
        store_manager::StoreManager store, std::function<void(store::Root&)> change, rt::Duration after)
    {
        if (after > rt::Duration::zero())
            co_await rt::sleep(after);
        auto state = store.state();
        {
            auto guard = co_await state->write();
            change(guard->store.root);
        }
        store.broadcast_history("p", store_manager::ProjectHistory {});
    }

    // Runs `body` to its end, with `later` applied one second in when
    // given; "ok" or the error text, and the time it took.
    std::pair<std::string, rt::Duration> run(
        asio::awaitable<Result<void>> body, std::function<void(store::Root&)> later = {})
    {
        return runtime->block_on(
            [](store_manager::StoreManager store, asio::awaitable<Result<void>> body,
                std::function<void(store::Root&)> later) -> asio::awaitable<std::pair<std::string, rt::Duration>> {
                auto begun = co_await rt::now();
                if (later)
                    rt::spawn(co_await asio::this_coro::executor, "later",
                        changed(store, std::move(later), std::chrono::seconds(1)));
                auto result = co_await std::move(body);
                auto took = co_await rt::now() - begun;
                co_return std::pair { result ? std::string("ok") : result.error().to_string(), took };
            }(store, std::move(body), std::move(later)));
    }

    std::vector<GenericCommand> queued()
    {
        std::vector<GenericCommand> out;
        while (auto command = command_queue->try_recv())
            out.push_back(std::move(*command));
        return out;
    }

    std::unique_ptr<rt::Runtime> runtime;
    store_manager::StoreManager store;
    CommandSender commands;
    std::optional<rt::Receiver<GenericCommand>> command_queue;
    recording::RecordingActorHandle recording;
    std::optional<rt::Receiver<RecordingActorRequest>> recording_queue;
};

}
