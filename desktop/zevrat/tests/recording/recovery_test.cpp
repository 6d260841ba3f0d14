// The recovery actor over the task actor with scripted workers: the store
// commands of a recovery in their order, one recovery per media at a time,
// and recoveries that cannot start their task.

#include "fixture.hpp"

#include "process/main/runtime/actors/recovery/recovery_actor.hpp"

#include <zevrat/store/lookup.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <algorithm>

using namespace zevrat;
using namespace zevrat::recording_testing;
using process::main::runtime::actors::recovery::RecoveryActor;
using process::main::runtime::actors::recovery::RecoveryActorHandle;
namespace recovery = process::main::runtime::actors::recovery;

namespace {

store::Media media_at(std::string id, std::optional<std::string> location)
{
    store::Media media;
    media.id = std::move(id);
    media.status = store::MediaStatus(store::MediaStatus::Recording {});
    media.location = std::move(location);
    return media;
}

struct RecoveryTest : ::testing::Test {
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
    CommandLoop loop;
    test_support::CapturedLog log;
    std::shared_ptr<ScriptedTasks> tasks = std::make_shared<ScriptedTasks>();
    // Runs wait on it; cancelled unless a test holds them.
    rt::CancellationToken gate;
    std::vector<std::string> paths;
    std::optional<zevrat::task::TaskError> failure;
    // Where the projects' folders are now; none unless a test sets it.
    process::main::runtime::actors::project::ProjectActorHandle projects;
    RecoveryActorHandle handle;
    // Changes the project before it is made; nothing unless a test sets it.
    std::function<void(store::Project&)> shape;

    RecoveryTest()
    {
        gate.cancel();
        tasks->script = [this](zevrat::task::SharedTaskRequest request) -> asio::awaitable<zevrat::task::TaskOutcome> {
            auto const& args = dynamic_cast<tasks::RecoverMediaTaskArgs const&>(*request->args);
            paths.push_back(args.path.string());
            co_await gate.cancelled();
            if (failure)
                co_return *failure;
            co_return result_of<tasks::RecoverMediaTaskResult>(tasks::forms::RecoverMediaTaskResult { 2.5 });
        };
    }

    void run(std::function<asio::awaitable<void>()> body)
    {
        runtime->block_on([](RecoveryTest* t, std::function<asio::awaitable<void>()> body) -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto project = store::new_project();
            project.id = "p1";
            project.medias.insert_or_assign("m1", media_at("m1", "/takes/m1.mp4"));
            project.medias.insert_or_assign("m2", media_at("m2", "/takes/m2.wav"));
            project.medias.insert_or_assign("bare", media_at("bare", std::nullopt));
            if (t->shape)
                t->shape(project);
            GenericCommand create { CommandKind(CommandKind::ProjectCreate { std::move(project) }) };
            EXPECT_TRUE(co_await t->loop.store_manager.handle_command(std::move(create)));
            t->loop.start(ex);
            t->handle = RecoveryActor::spawn(ex, t->loop.store_manager, scripted_task_actor(ex, t->tasks),
                t->loop.commands(), rt::CancellationToken(), t->projects);
            co_await body();
        }(this, std::move(body)));
    }

    // The manual clock moves only once every task waits: a short sleep lets
    // everything that can run first run to its next wait.
    static asio::awaitable<void> settle() { co_await rt::sleep(std::chrono::milliseconds(1)); }

    asio::awaitable<store::Media> media(std::string id)
    {
        auto state = loop.store_manager.state();
        auto guard = co_await state->read();
        co_return *store::find_media(guard->store.root, "p1", id);
    }
};

// Recovering, the repaired length, then Ready: a media is never Ready
// without its length.
std::vector<std::string> const succeeded { "project.recovery_dialog.medias.add", "media.status.update",
    "media.duration.update", "media.status.update" };

TEST_F(RecoveryTest, ASuccessfulRecoveryShowsRecoveringThenReadyWithTheDuration)
{
    gate = rt::CancellationToken();
    run([this]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await handle.recover("p1", "m1"));
        co_await settle();
        // Progress stays 0 while the task runs; the dialog lists the media.
        auto running = co_await media("m1");
        ZV_CO_ASSERT(running.status.is<store::MediaStatus::Recovering>());
        EXPECT_EQ(running.status.get_if<store::MediaStatus::Recovering>()->progress, 0.0);
        gate.cancel();
        co_await settle();
        EXPECT_EQ(loop.kinds("p1"), (std::vector<std::string> { "project.recovery_dialog.medias.add" }));
        EXPECT_EQ(loop.kinds("p1/m1"), (std::vector<std::string>(succeeded.begin() + 1, succeeded.end())));
        auto done = co_await media("m1");
        EXPECT_TRUE(done.status.is<store::MediaStatus::Ready>());
        EXPECT_EQ(done.duration, 2.5);
        EXPECT_EQ(paths, (std::vector<std::string> { "/takes/m1.mp4" }));
        EXPECT_EQ(log.count("Starting recovery for media_id: m1"), 1u);
        EXPECT_EQ(log.count("Recovery successful for media_id: m1"), 1u);
    });
}

// A repaired file longer than its ended take (1 s; the repair finds 2.5 s)
// is another recording put in the take's place: the media ends `Error`
// saying so, with the take's length, never `Ready` with the other's, and
// the user is told.
TEST_F(RecoveryTest, ARepairLongerThanItsTakeIsNotTheTakesRecording)
{
    shape = [](store::Project& project) {
        store::Scene scene;
        scene.id = "s";
        store::Take take;
        take.id = "t";
        take.started_at = 100.0;
        take.ended_at = 101.0;
        store::Clip clip;
        clip.id = "c";
        clip.media = "m1";
        take.clips.insert_or_assign("c", clip);
        scene.takes.insert_or_assign("t", std::move(take));
        project.scenes.insert_or_assign("s", std::move(scene));
    };
    run([this]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await handle.recover("p1", "m1"));
        for (int i = 0; i < 5; ++i)
            co_await settle();
        auto done = co_await media("m1");
        auto const words = "Recording /takes/m1.mp4 lasts 2.50 s, longer than its take's 1.00 s: it is not the take's "
                           "recording";
        EXPECT_EQ(done.status, store::MediaStatus(store::MediaStatus::Error { std::string(recovery::damaged_file_text) + words }));
        EXPECT_EQ(done.duration, 1.0);
        EXPECT_EQ(log.count("Recovery successful for media_id: m1"), 0u);
        auto const kinds = loop.kinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "notification.create"), 1);
    });
}

// A failed recovery keeps the duration, leaves the media in the dialog and
// `Error` with the failure in words, and tells the user; a failure that may
// pass (a full disk) says the media is tried again.
TEST_F(RecoveryTest, AFailedRecoveryLeavesTheDurationAndShowsTheMessage)
{
    struct Case {
        std::string failure;
        std::string error;
        bool tried_again;
    };
    std::vector<Case> const cases {
        { "No packets could be recovered", "No packets could be recovered", false },
        { "AvbindError(Os(28, No space left on device):28)",
            std::string("No space left on device") + std::string(recovery::tried_again_note), true },
    };
    run([&]() -> asio::awaitable<void> {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.failure);
            failure = zevrat::task::TaskError::other(c.failure);
            loop.clear();
            auto before = (co_await media("m1")).duration;
            EXPECT_TRUE(co_await handle.recover("p1", "m1"));
            co_await settle();
            auto failed = co_await media("m1");
            ZV_CO_ASSERT(failed.status.is<store::MediaStatus::Error>());
            auto const& error = failed.status.get_if<store::MediaStatus::Error>()->error;
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(recovery::tried_again(error), c.tried_again);
            EXPECT_EQ(failed.duration, before);
            EXPECT_EQ(loop.kinds("p1/m1"), (std::vector<std::string> { "media.status.update", "media.status.update" }));
            EXPECT_EQ(log.count("Failed to recover media (id=m1): other " + c.failure + "\n\nCaused by:"), 1u);
            auto state = loop.store_manager.state();
            auto guard = co_await state->read();
            // The media stays in the recovery dialog.
            auto const& dialog = guard->store.root.projects.at("p1").recovery_dialog;
            ZV_CO_ASSERT(dialog);
            EXPECT_EQ(dialog->medias.back(), "m1");
            std::vector<std::string> told;
            for (auto const& [id, notification] : guard->store.root.app.notifications)
                if (notification.description && notification.description->find(error.substr(0, 20)) != std::string::npos)
                    told.push_back(notification.title + " / " + *notification.description);
            ZV_CO_ASSERT(told.size() == 1u);
            EXPECT_EQ(told[0], "A recording could not be recovered / m1.mp4: " + error.substr(0, error.find(" (")) + "."
                    + (c.tried_again ? " Recovery is tried again when the project is next opened." : ""));
        }
    });
}

// While a media's recovery runs, further requests for it change nothing;
// other medias recover beside it; once it has ended, a request runs again.
TEST_F(RecoveryTest, OneRecoveryPerMediaAtATime)
{
    gate = rt::CancellationToken();
    run([this]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await handle.recover("p1", "m1"));
        co_await settle();
        auto seen = loop.kinds().size();
        EXPECT_TRUE(co_await handle.recover("p1", "m1"));
        EXPECT_TRUE(co_await handle.recover("p1", "m1"));
        co_await settle();
        EXPECT_EQ(loop.kinds().size(), seen);
        EXPECT_EQ(log.count("Recovery already in progress for media_id: m1"), 2u);

        EXPECT_TRUE(co_await handle.recover("p1", "m2"));
        co_await settle();
        EXPECT_EQ(tasks->runs_of("recover_media"), 2);

        gate.cancel();
        co_await settle();
        loop.clear();
        EXPECT_TRUE(co_await handle.recover("p1", "m1"));
        co_await settle();
        EXPECT_EQ(tasks->runs_of("recover_media"), 3);
        EXPECT_EQ(loop.kinds().front(), "project.recovery_dialog.medias.add");
        EXPECT_EQ(loop.kinds().size(), succeeded.size());
    });
}

// A project folder moved before its take's repair (the store still names
// the old place): the file is repaired where the folder is now, as the
// project actor tells; a file not found there either is asked for where the
// store names it.
TEST_F(RecoveryTest, ARepairFollowsTheProjectFolderWhereItIsNow)
{
    namespace project = process::main::runtime::actors::project;
    test_support::TempDir moved("zevrat-recovery-moved");
    fs::create_directories(moved.path() / "medias");
    test_support::write_file(moved.path() / "medias" / "m1.mp4", "video");
    auto [sender, receiver] = rt::bounded<project::ProjectActorRequest>(8);
    projects = project::ProjectActorHandle(std::move(sender));
    auto requests = std::make_shared<rt::Receiver<project::ProjectActorRequest>>(std::move(receiver));
    run([&]() -> asio::awaitable<void> {
        using Requests = std::shared_ptr<rt::Receiver<project::ProjectActorRequest>>;
        auto answer = [](Requests requests, fs::path root) -> asio::awaitable<void> {
            while (auto request = co_await requests->recv()) {
                if (auto* listing = std::get_if<project::requests::OpenProjects>(&*request)) {
                    project::OpenProjects open;
                    open.emplace("p1", project::OpenProject { root, root / "project.zvproj", root / "medias" });
                    (void)listing->reply.send(Result<project::OpenProjects>(std::move(open)));
                }
            }
        };
        rt::spawn(co_await asio::this_coro::executor, "projects", answer(requests, moved.path()));
        EXPECT_TRUE(co_await handle.recover("p1", "m1"));
        EXPECT_TRUE(co_await handle.recover("p1", "m2"));
        co_await settle();
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string> { "/takes/m2.wav", (moved.path() / "medias" / "m1.mp4").string() }));
        EXPECT_TRUE((co_await media("m1")).status.is<store::MediaStatus::Ready>());
        projects = {};
    });
}

// A recovery that cannot reach its task logs why, touches no status, and
// lets the next request for the media run.
TEST_F(RecoveryTest, WithoutAPathTheRecoveryEndsWithItsCause)
{
    struct Case {
        std::string project, media, cause;
    };
    std::vector<Case> const cases {
        { "gone", "m1", "project not found" },
        { "p1", "absent", "media not found" },
        { "p1", "bare", "media has no location" },
    };
    run([&]() -> asio::awaitable<void> {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.cause);
            loop.clear();
            for (int attempt = 0; attempt < 2; ++attempt) {
                EXPECT_TRUE(co_await handle.recover(c.project, c.media));
                co_await settle();
            }
            ZV_CO_ASSERT(loop.seen->size() == 2u);
            EXPECT_EQ(loop.seen->front().kind, "project.recovery_dialog.medias.add");
            EXPECT_EQ(log.count("Failed to recover media (id=" + c.media
                          + "): Failed to get media path in recovery actor\n\nCaused by:\n    0: " + c.cause),
                2u);
        }
        EXPECT_EQ(tasks->runs_of("recover_media"), 0);
        EXPECT_EQ(log.count("Recovery already in progress"), 0u);
    });
}

}
