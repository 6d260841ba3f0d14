#pragma once

// The effect handlers run as the pre-store dispatcher starts them, against a
// real window actor over the fake window loop, a real store manager, and
// plain queues in place of the other receivers (the command queue included),
// which the test reads as the receivers would.

#include "../window/fixture.hpp"

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zevrat::process::main::runtime::actors::command::testing {

using store::commands::GenericCommand;

struct EffectsFixture {
    EffectsFixture()
    {
        auto [command_sender, command_receiver] = rt::bounded<GenericCommand>(64);
        commands.emplace(std::move(command_receiver));
        auto [menu_sender, menu_receiver] = rt::bounded<menu::MenuActorRequest>(8);
        menu_requests.emplace(std::move(menu_receiver));
        auto [transcription_sender, transcription_receiver]
            = rt::bounded<transcription::TranscriptionActorRequest>(8);
        transcription_requests.emplace(std::move(transcription_receiver));
        auto [recording_sender, recording_receiver] = rt::bounded<recording::RecordingActorRequest>(8);
        recording_requests.emplace(std::move(recording_receiver));
        auto [playback_sender, playback_receiver] = rt::bounded<playback::PlaybackActorRequest>(8);
        playback_requests.emplace(std::move(playback_receiver));
        auto [project_sender, project_receiver] = rt::bounded<project::ProjectActorRequest>(8);
        project_requests.emplace(std::move(project_receiver));

        context.executor = windows.runtime->executor();
        context.commands = std::move(command_sender);
        context.store_manager = windows.store;
        context.window = windows.actor;
        context.menu = menu::MenuActorHandle(std::move(menu_sender));
        context.transcription = transcription::TranscriptionActorHandle(std::move(transcription_sender));
        context.project = project::ProjectActorHandle(std::move(project_sender));
        context.recording = recording::RecordingActorHandle(std::move(recording_sender));
        context.playback = playback::PlaybackActorHandle(std::move(playback_sender));
        context.dialogs = &dialogs;
    }

    // Starts the command's handler; the dispatcher must consume it.
    void dispatch(GenericCommand const& command)
    {
        auto handled = dispatch_pre_store(context, command);
        ASSERT_TRUE(handled.has_value()) << handled.error().to_string();
        ASSERT_TRUE(handled.value());
    }

    // The next item a receiver got, waiting up to five seconds.
    template<typename T> std::optional<T> next(rt::Receiver<T>& receiver)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (auto item = receiver.try_recv())
                return item;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

    // Waits up to five seconds for a log line holding `text`.
    bool logged(std::string const& text)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (log.count(text) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The next command's kind as its JSON text, or "none".
    std::string next_kind()
    {
        auto command = next(*commands);
        return command ? store::commands::write_command_kind_text(command->kind) : "none";
    }

    // Changes the store under its write lock, then tells its followers.
    void edit_store(std::function<void(store::Root&)> edit)
    {
        windows.run([](std::shared_ptr<store_manager::StoreManager::StateLock> state,
                        std::function<void(store::Root&)> edit) -> asio::awaitable<void> {
            auto guard = co_await state->write();
            edit(guard->store.root);
        }(windows.store.state(), std::move(edit)));
        windows.store.broadcast_history("p", store_manager::ProjectHistory {});
    }

    test_support::CapturedLog log { zevrat::log::Level::Debug };
    window::testing::ActorFixture windows;
    dialog::ScriptedDialogBackend dialogs;
    std::optional<rt::Receiver<GenericCommand>> commands;
    std::optional<rt::Receiver<menu::MenuActorRequest>> menu_requests;
    std::optional<rt::Receiver<transcription::TranscriptionActorRequest>> transcription_requests;
    std::optional<rt::Receiver<project::ProjectActorRequest>> project_requests;
    std::optional<rt::Receiver<recording::RecordingActorRequest>> recording_requests;
    std::optional<rt::Receiver<playback::PlaybackActorRequest>> playback_requests;
    CommandActorContext context;
};

inline GenericCommand command_of(Kind kind, std::optional<store::Scope> scope = std::nullopt,
    std::optional<std::uint32_t> source_window = std::nullopt)
{
    GenericCommand command;
    command.kind = std::move(kind);
    command.scope = std::move(scope);
    command.source_window = source_window;
    return command;
}

}
