// The export actor over a real task actor whose worker is a fake the test
// scripts (its updates, then a result, an error, or a wait for a cancel),
// with the command queue as the notification sink: the notification's
// titles, progress and actions through each kind of end, the warnings for
// updates without a total time, cancels, the development dump without
// progress or Cancel, and the analytics events as logged before analytics
// is started; the partials of exports that did not end removed from the
// folder an export writes into, which is noted for the next start.

#include "process/main/runtime/actors/export/export_actor.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"

#include "fake_export_worker.hpp"
#include "project_builder.hpp"

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/table.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/co_assert.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::exports {
namespace {

    using namespace std::chrono_literals;
    using zevrat::task::SharedTaskRequest;
    using zevrat::task::SharedTaskResult;
    using zevrat::task::TaskError;
    using zevrat::task::TaskOutcome;
    using Kind = store::commands::CommandKind;
    namespace forms = zevrat::tasks::forms;
    using zevrat::testing::exports::Spawner;
    using zevrat::testing::exports::Worker;

    zevrat::task::SharedTaskUpdate video_progress(double time, double total)
    {
        return std::make_shared<zevrat::tasks::ExportVideoTaskUpdate>(
            forms::ExportVideoTaskUpdate(forms::export_video_update::Progress { time, total }));
    }

    // What the notification went through, in command order.
    struct Seen {
        std::optional<store::Notification> created;
        std::vector<store::NotificationUpdate> updates;
        std::vector<std::string> other;
    };

    class ExportActorTest : public ::testing::Test {
    protected:
        ExportActorTest()
        {
            auto [sender, receiver] = rt::bounded<store::commands::GenericCommand>(100);
            m_commands = std::move(sender);
            m_receiver = std::move(receiver);
        }

        // Runs `body` with an actor over the fake worker and a store holding
        // the project "project", then reads what the actor queued until the
        // notification's last update and the end of the progress task.
        Seen run(std::function<asio::awaitable<void>(ExportActor)> body, bool wait_for_progress_end = true)
        {
            auto runtime = test_support::current_thread(rt::Clock::manual());
            Seen seen;
            runtime->block_on([&]() -> asio::awaitable<void> {
                {
                    auto state = m_store.state();
                    auto guard = co_await state->write();
                    guard->store.root.projects["project"] = zevrat::testing::exports::ProjectBuilder("Film").project();
                }
                auto executor = co_await asio::this_coro::executor;
                auto tasks = zevrat::testing::exports::spawn_over(executor, m_worker);
                ExportActor actor(m_store, tasks, m_commands, notification::system_wall_clock(), m_journal);
                co_await body(actor);
                for (;;) {
                    bool ended = !seen.updates.empty() && seen.updates.back().kind.has_value();
                    if (ended && (!wait_for_progress_end || m_log.count("task updates channel closed") > 0))
                        break;
                    auto event = co_await rt::select(m_receiver, rt::Timeout::after(30s));
                    if (event.index() != 0 || !std::get<0>(event)) {
                        ADD_FAILURE() << "the export never ended; updates: " << seen.updates.size() << "\n"
                                      << fmt::format("{}", fmt::join(m_log.lines(), "\n"));
                        break;
                    }
                    record(*std::get<0>(event), seen);
                }
                while (auto command = m_receiver.try_recv())
                    record(*command, seen);
            }());
            return seen;
        }

        static void record(store::commands::GenericCommand const& command, Seen& seen)
        {
            if (auto const* created = command.kind.get_if<Kind::NotificationCreate>())
                seen.created = created->notification;
            else if (auto const* update = command.kind.get_if<Kind::NotificationUpdate>())
                seen.updates.push_back(update->update);
            else
                seen.other.push_back(std::string(command.kind.name()));
        }

        std::vector<double> progress_of(Seen const& seen) const
        {
            std::vector<double> values;
            for (auto const& update : seen.updates)
                if (update.progress)
                    values.push_back(*update.progress);
            return values;
        }

        static Kind command_of(store::NotificationAction const& action) { return (*action.command)->kind; }

        test_support::CapturedLog m_log { zevrat::log::Level::Debug };
        store_manager::StoreManager m_store;
        std::shared_ptr<Worker> m_worker = std::make_shared<Worker>();
        command::CommandSender m_commands;
        command::CommandReceiver m_receiver;
        std::optional<std::filesystem::path> m_journal;
    };

    // An export into a folder first removes the partials whose writer is
    // gone there (a killed worker's, an earlier run's), never a user's file,
    // and notes the folder in the journal; the export then runs as ever.
    TEST_F(ExportActorTest, AnExportRemovesThePartialsLeftInItsFolderAndNotesIt)
    {
        test_support::TempDir films { "export-actor-films" };
        test_support::TempDir journal { "export-actor-journal" };
        m_journal = journal.path();
        auto const left = films / ".out.0123456789abcdef.part.mp4";
        test_support::write_file(left, "a killed worker's");
        test_support::write_file(films / ".Untitled.00000000000000ff.part" / "S1_T1_Mic.wav", "an earlier run's");
        test_support::write_file(films / "out.mp4", "the user's");
        m_worker->outcome
            = SharedTaskResult(std::make_shared<zevrat::tasks::ExportVideoTaskResult>(forms::ExportVideoTaskResult {}));
        auto seen = run([&](ExportActor actor) -> asio::awaitable<void> {
            EXPECT_TRUE((co_await actor.begin_video_export("project", films / "out.mp4")).has_value());
        });
        EXPECT_EQ(seen.updates.back().title, "Export complete");
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(films.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "out.mp4" });
        EXPECT_EQ(test_support::read_file(films / "out.mp4"), "the user's");
        std::vector<std::string> notes;
        for (auto const& entry : std::filesystem::directory_iterator(journal.path())) {
            auto const note = test_support::read_file(entry.path());
            notes.push_back(note.substr(0, note.find('\n')));
        }
        EXPECT_EQ(notes, std::vector<std::string> { films.path().string() });
    }

    TEST_F(ExportActorTest, VideoExportProgressesAndOpensTheFile)
    {
        m_worker->script = { video_progress(0, 2), video_progress(1, 2), video_progress(1, 0) };
        m_worker->outcome
            = SharedTaskResult(std::make_shared<zevrat::tasks::ExportVideoTaskResult>(forms::ExportVideoTaskResult {}));
        auto seen = run([](ExportActor actor) -> asio::awaitable<void> {
            auto started = co_await actor.begin_video_export("project", "/films/out.mp4");
            EXPECT_TRUE(started.has_value());
        });
        ASSERT_TRUE(seen.created);
        EXPECT_EQ(seen.created->title, "Exporting video...");
        EXPECT_EQ(seen.created->kind, store::NotificationKind::Info);
        EXPECT_EQ(seen.created->progress, 0.0);
        EXPECT_EQ(seen.created->foreground, true);
        EXPECT_EQ(seen.created->closeable, true);
        ASSERT_EQ(seen.created->actions.size(), 1u);
        EXPECT_EQ(seen.created->actions[0].label, "Cancel");
        EXPECT_EQ(command_of(seen.created->actions[0]), Kind(Kind::RequestProjectExportVideoCancel { 1 }));

        EXPECT_EQ(progress_of(seen), (std::vector<double> { 0.0, 0.5 }));
        EXPECT_EQ(m_log.count("Received invalid total time for export video task update"), 1u);
        auto const& last = seen.updates.back();
        EXPECT_EQ(last.title, "Export complete");
        EXPECT_EQ(last.kind, store::NotificationKind::Success);
        EXPECT_EQ(last.clear_progress, true);
        EXPECT_EQ(last.clear_description, true);
        ASSERT_TRUE(last.actions);
        ASSERT_EQ(last.actions->size(), 1u);
        EXPECT_EQ((*last.actions)[0].label, "Open in Explorer");
        EXPECT_EQ((*last.actions)[0].delete_, true);
        EXPECT_EQ(command_of((*last.actions)[0]), Kind(Kind::RequestOpenFileInFolder { "/films/out.mp4" }));
        EXPECT_TRUE(m_log.contains("Starting video export for project project in path /films/out.mp4"));
        EXPECT_TRUE(m_log.contains("project.export_video.started"));
        EXPECT_TRUE(m_log.contains("project.export_video.succeeded"));
        EXPECT_TRUE(seen.other.empty());
    }

    // A cancel reaches the running request; the run ends cancelled and the
    // notification says so, as news rather than a failure. A second cancel finds
    // nothing, a negative id is refused before the task actor is asked, and a
    // cancel of the recordings or the timeline export under its id finds none.
    TEST_F(ExportActorTest, CancelledVideoExport)
    {
        auto seen = run([](ExportActor actor) -> asio::awaitable<void> {
            EXPECT_TRUE((co_await actor.begin_video_export("project", "/films/out.mp4")).has_value());
            auto negative = co_await actor.cancel_export_video(-1);
            EXPECT_EQ(negative.error().message(), "unable to convert task id from command to TaskRequestId");
            for (;;) {
                // A cancel of another kind under the video export's id
                // cancels nothing, running or not.
                for (auto other : { &ExportActor::cancel_export_recordings, &ExportActor::cancel_export_timeline }) {
                    auto wrong = co_await (actor.*other)(1);
                    EXPECT_FALSE(wrong.has_value());
                    if (!wrong.has_value())
                        EXPECT_EQ(wrong.error().to_string(), "Task not found: 1");
                }
                auto cancelled = co_await actor.cancel_export_video(1);
                if (cancelled.has_value())
                    break;
                // Not running yet: the run task has not reached the worker.
                co_await rt::sleep(1ms);
            }
        });
        auto const& last = seen.updates.back();
        // Told as what the user asked for, not as a failure.
        EXPECT_EQ(last.title, "Export cancelled");
        EXPECT_EQ(last.kind, store::NotificationKind::Info);
        EXPECT_EQ(last.description, "The export was cancelled; nothing of it was kept.");
        EXPECT_NE(last.clear_description, true);
        EXPECT_FALSE(last.actions);
        EXPECT_TRUE(m_log.contains("Failed to run export video task: "));
        EXPECT_EQ(m_log.count("project.export_video.canceled"), 1u);
        EXPECT_EQ(m_log.count("project.export_video.failed"), 1u);
    }

    TEST_F(ExportActorTest, FailedRecordingsExportAndLateCancel)
    {
        m_worker->outcome = TaskError::other("boom: AvbindError(Os(28, No space left on device):28)");
        auto seen = run([](ExportActor actor) -> asio::awaitable<void> {
            store::ExportRecordingsOptions options;
            options.merge_audio_and_video = true;
            EXPECT_TRUE((co_await actor.begin_recordings_export("project", "/films", options)).has_value());
        });
        EXPECT_EQ(seen.created->title, "Exporting recordings...");
        EXPECT_EQ(command_of(seen.created->actions[0]), Kind(Kind::RequestProjectExportRecordingsCancel { 1 }));
        EXPECT_EQ(seen.updates.back().title, "Export failed");
        // The body's message is what the user reads under the title, the
        // media library's failure in words; the log keeps its form.
        EXPECT_EQ(seen.updates.back().description, "boom: No space left on device");
        EXPECT_NE(seen.updates.back().clear_description, true);
        EXPECT_TRUE(m_log.contains("Failed to run export recordings task: "));
        EXPECT_TRUE(m_log.contains("boom: AvbindError(Os(28, No space left on device):28)"));
        EXPECT_TRUE(m_log.contains(
            "Starting recordings export for project project in path /films with options ExportRecordingsOptions"));
        EXPECT_TRUE(m_log.contains("Export recordings task updates channel closed"));
        EXPECT_TRUE(m_log.contains("project.export_recordings.failed"));

        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            auto tasks = zevrat::testing::exports::spawn_over(executor, std::make_shared<Worker>());
            ExportActor actor(m_store, tasks, m_commands);
            auto late = co_await actor.cancel_export_recordings(1);
            EXPECT_EQ(late.error().to_string(), "Task not found: 1");
        }());
        EXPECT_FALSE(m_log.contains("project.export_recordings.canceled"));
    }

    // The folder the task reports is the one opened, not the one asked for.
    TEST_F(ExportActorTest, TimelineExportOpensTheReportedFolder)
    {
        m_worker->script = { std::make_shared<zevrat::tasks::ExportTimelineTaskUpdate>(
            forms::ExportTimelineTaskUpdate(forms::export_timeline_update::Progress { 0.125 })) };
        m_worker->outcome = SharedTaskResult(std::make_shared<zevrat::tasks::ExportTimelineTaskResult>(
            forms::ExportTimelineTaskResult { "/films/Film_2" }));
        auto seen = run([](ExportActor actor) -> asio::awaitable<void> {
            EXPECT_TRUE((co_await actor.begin_timeline_export("project", "/films", {})).has_value());
        });
        EXPECT_EQ(seen.created->title, "Exporting timeline...");
        EXPECT_EQ(progress_of(seen), (std::vector<double> { 0.125 }));
        EXPECT_EQ(command_of((*seen.updates.back().actions)[0]), Kind(Kind::RequestOpenFolder { "/films/Film_2" }));
        EXPECT_TRUE(m_log.contains("project.export_timeline.succeeded"));
    }

    TEST_F(ExportActorTest, DevExportHasNoProgressNoCancelNoEvents)
    {
        m_worker->outcome = SharedTaskResult(std::make_shared<zevrat::tasks::DevExportRenderTimelineTaskResult>(
            forms::DevExportRenderTimelineTaskResult {}));
        auto seen = run(
            [](ExportActor actor) -> asio::awaitable<void> {
                EXPECT_TRUE((co_await actor.start_dev_export("project", "/films/t.json")).has_value());
            },
            false);
        EXPECT_EQ(seen.created->title, "Exporting render timeline (dev)...");
        EXPECT_FALSE(seen.created->progress);
        EXPECT_TRUE(seen.created->actions.empty());
        ASSERT_EQ(seen.updates.size(), 1u);
        EXPECT_EQ(seen.updates[0].title, "Render timeline export complete");
        EXPECT_EQ(command_of((*seen.updates[0].actions)[0]), Kind(Kind::RequestOpenFileInFolder { "/films/t.json" }));
        EXPECT_FALSE(m_log.contains("Trying to send event"));
    }

    // A recording whose file was missing at the open and is back: each
    // export looks at it again before it copies the project, so the copy it
    // hands its task names the file where it is now, `Ready`.
    TEST_F(ExportActorTest, AnExportCopiesARecordingPutBackSinceTheOpen)
    {
        test_support::TempDir dir("export-put-back");
        auto const medias = dir.path() / "medias";
        std::filesystem::create_directories(medias);
        media_test_support::make_media(medias / "mic.mov", media_test_support::sine_source(1.0) + " -c:a aac");
        auto project = zevrat::testing::exports::ProjectBuilder("Film").project();
        store::Media mic;
        mic.id = "mic";
        mic.kind = store::MediaKind::Audio;
        mic.duration = 1.0;
        mic.location = (medias / "mic.wav").string();
        mic.status = store::MediaStatus(store::MediaStatus::Error { recovery::file_not_found(*mic.location) });
        project.medias.insert_or_assign("mic", mic);
        m_worker->outcome = TaskError::other("stopped here");
        // A store that applies the commands, as the application's does.
        store_manager::StoreManager store(store_manager::StoreManager::update_capacity, std::make_shared<store_handlers::StateHandlers>());
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([&]() -> asio::awaitable<void> {
            {
                auto state = store.state();
                auto guard = co_await state->write();
                guard->store.root.projects["project"] = project;
            }
            auto executor = co_await asio::this_coro::executor;
            // The command actor's part: every command the export sends is
            // applied.
            rt::spawn(executor, "apply", [](command::CommandReceiver receiver, store_manager::StoreManager store) -> asio::awaitable<void> {
                while (auto command = co_await receiver.recv())
                    EXPECT_TRUE(co_await store.handle_command(std::move(*command)));
            }(std::move(m_receiver), store));
            auto tasks = zevrat::testing::exports::spawn_over(executor, m_worker);
            ExportActor actor(store, tasks, m_commands);
            EXPECT_TRUE(co_await actor.begin_timeline_export("project", dir.path(), {}));
            for (int wait = 0; wait < 100 && m_worker->requests.empty(); ++wait)
                co_await rt::sleep(10ms);
            ZV_CO_ASSERT(m_worker->requests.size() == 1u);
            auto const* args = dynamic_cast<zevrat::tasks::ExportTimelineTaskArgs const*>(m_worker->requests[0]->args.get());
            ZV_CO_ASSERT(args);
            auto const& copied = args->project.medias.at("mic");
            EXPECT_EQ(copied.location, (medias / "mic.mov").string());
            EXPECT_TRUE(copied.status.is<store::MediaStatus::Ready>());
        }());
    }

    TEST_F(ExportActorTest, MissingProjectStartsNothing)
    {
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            auto tasks = zevrat::testing::exports::spawn_over(executor, std::make_shared<Worker>());
            ExportActor actor(m_store, tasks, m_commands);
            auto started = co_await actor.begin_video_export("gone", "/films/out.mp4");
            EXPECT_EQ(started.error().to_string(), "Project not found for export video command");
            auto dev = co_await actor.start_dev_export("gone", "/films/t.json");
            EXPECT_EQ(dev.error().to_string(), "Project not found for dev render timeline export command");
        }());
        EXPECT_FALSE(m_receiver.try_recv());
    }

}
}
