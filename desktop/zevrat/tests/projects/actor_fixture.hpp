#pragma once

// The project actor over real folders in a private HOME, with the command
// loop applying what it sends, on a manual clock.

#include "fixture.hpp"

#include "process/main/runtime/actors/project/project_actor.hpp"

#include <zevrat/store/lookup.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::projects_testing {

// The name the project file in `folder` holds.
inline std::string sqlite_name(fs::path const& folder)
{
    return sqlite_read(folder / "project.zvproj", "select name from projects");
}

struct ProjectActorHarness {
    PrivateHome home;
    rt::Clock clock = rt::Clock::manual();
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(clock);
    CommandLoop loop;
    test_support::CapturedLog log;
    std::optional<process::main::runtime::actors::project::ProjectActorHandle> actor;
    // The projects whose folder was told reachable again, with their root.
    std::vector<std::pair<std::string, fs::path>> reachable_again;

    explicit ProjectActorHarness(std::size_t updates = store_manager::StoreManager::update_capacity)
        : loop(1024, updates)
    {
    }

    // Runs `body` on the runtime with the command loop and the actor started.
    void run(std::function<asio::awaitable<void>()> body)
    {
        runtime->block_on([](ProjectActorHarness* t, std::function<asio::awaitable<void>()> body) -> asio::awaitable<void> {
            namespace project = process::main::runtime::actors::project;
            auto executor = co_await asio::this_coro::executor;
            t->loop.start(executor);
            project::ProjectActorOptions options;
            options.folder_name = Folders {};
            options.reachable_again = [t](std::string const& id, fs::path const& root) { t->reachable_again.emplace_back(id, root); };
            t->actor = project::ProjectActor::spawn(executor, t->loop.commands(), t->loop.store_manager, std::move(options));
            co_await body();
        }(this, std::move(body)));
    }

    // Lets every task run until all wait again; the clock moves by 1 ms.
    static asio::awaitable<void> settle() { co_await rt::sleep(1ms); }

    // A persisted change of the project's name, sent as the page would, and
    // let through the store.
    asio::awaitable<void> rename(std::string id, std::string name)
    {
        GenericCommand command;
        command.kind = CommandKind(CommandKind::ProjectNameUpdate { std::move(name) });
        command.scope = store::Scope(store::ProjectScope { std::move(id) });
        auto sender = loop.commands();
        EXPECT_TRUE(co_await sender.send(std::move(command)));
        co_await settle();
    }

    // The project's name in the store; nothing when it is not there.
    asio::awaitable<std::optional<std::string>> name_in_store(std::string id)
    {
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        auto const* found = store::find_project(state->store.root, id);
        co_return found ? std::optional<std::string>(found->name) : std::nullopt;
    }

    // A take holding one audio media `media_id` recorded into the project's
    // `medias` folder at `root` (the file is written), as a recording adds
    // it, let through the store.
    asio::awaitable<void> add_take(std::string project_id, fs::path const& root, std::string media_id)
    {
        auto sender = loop.commands();
        auto scene_id = "scene-" + media_id;
        store::Scene scene;
        scene.id = scene_id;
        scene.seq = store_core::between(std::nullopt, std::nullopt);
        EXPECT_TRUE(co_await sender.send(GenericCommand {
            CommandKind(CommandKind::ProjectSceneCreate { std::move(scene), std::nullopt, std::nullopt, true }),
            store::Scope(store::ProjectScope { project_id }) }));
        auto file = root / "medias" / (media_id + ".wav");
        test_support::write_file(file, "audio " + media_id);
        store::Media media;
        media.id = media_id;
        media.kind = store::MediaKind::Audio;
        media.status = store::MediaStatus::Ready {};
        media.location = file.string();
        store::Take take;
        take.id = "take-" + media_id;
        store::SceneScope scope;
        scope.project_id = std::move(project_id);
        scope.scene_id = std::move(scene_id);
        EXPECT_TRUE(co_await sender.send(
            GenericCommand { CommandKind(CommandKind::TakeCreate { std::move(take), { std::move(media) } }), store::Scope(scope) }));
        co_await settle();
    }

    // The media's location in the store; nothing when it has none.
    asio::awaitable<std::optional<std::string>> location_in_store(std::string project_id, std::string media_id)
    {
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        auto const* project = store::find_project(state->store.root, project_id);
        auto const* media = project ? store::find_media(*project, media_id) : nullptr;
        co_return media ? media->location : std::nullopt;
    }

    asio::awaitable<process::main::runtime::actors::project::ProjectMetadata> create()
    {
        auto created = co_await actor->create(std::nullopt);
        EXPECT_TRUE(created) << created.error().to_string();
        co_return created ? created.value() : process::main::runtime::actors::project::ProjectMetadata {};
    }
};

}
