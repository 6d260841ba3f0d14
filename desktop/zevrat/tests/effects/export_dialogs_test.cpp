// The export dialogs' first states, the export cancels against a real task
// actor over the export tests' fake worker, and the development dump's
// dialog, as the pre-store dispatcher starts them.

#include "fixture.hpp"

#include "../export/fake_export_worker.hpp"
#include "../export/project_builder.hpp"

#include "process/main/runtime/actors/command/project_handlers.hpp"
#include "process/main/runtime/actors/export/export_actor.hpp"

#include <zevrat/tasks/generated/tasks.hpp>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    namespace forms = zevrat::tasks::forms;
    using zevrat::testing::exports::Worker;

    // An export actor over `worker` in the fixture's context, and the
    // project "project" in the store.
    std::shared_ptr<Worker> with_export_actor(EffectsFixture& f)
    {
        // The caller and the export actor share the worker, so a test can still set the worker's
        // outcome after the actor is built.
        auto worker = std::make_shared<Worker>();
        // Built on the fixture's own store manager and command queue: the exports find the project
        // edited in below, and their notifications come out of `f.commands`.
        f.context.export_actor = std::make_shared<exports::ExportActor const>(f.context.store_manager,
            zevrat::testing::exports::spawn_over(f.context.executor, worker), f.context.commands);
        f.edit_store([](store::Root& root) {
            // The key "project" is the id the tests pass to the begin calls and put in their
            // scopes; "Film" is only what the builder is given.
            root.projects["project"] = zevrat::testing::exports::ProjectBuilder("Film").project();
        });
        return worker;
    }

    // Every opening starts from the same choices, whatever the project held,
    // in the project of any scope inside it.
    TEST(ExportDialogs, OpeningWritesTheFirstState)
    {
        EffectsFixture f;
        f.edit_store([](store::Root& root) {
            auto& project = root.projects["p"];
            project.id = "p";
            // A dialog already in the store with the merge turned off. Opening must give true
            // again, which shows that the first state is not taken from the earlier one.
            store::ExportRecordingsDialog off;
            off.options.merge_audio_and_video = false;
            project.export_recordings_dialog = off;
        });
        // Scene "s" is not in the store, nor is take "t" used further down: the project id inside
        // the scope is enough, and the update goes out in the project's scope.
        f.dispatch(command_of(Kind::RequestProjectExportRecordingsDialogOpen {}, store::Scope(store::SceneScope { "s", "p" })));
        auto recordings = f.next(*f.commands);
        ASSERT_TRUE(recordings);
        EXPECT_EQ(store::commands::write_command_kind_text(recordings->kind),
            R"({"kind":"project.export_recordings_dialog.update","dialog":{"options":{"merge_audio_and_video":true}}})");
        EXPECT_EQ(recordings->scope, store::Scope(store::ProjectScope { "p" }));

        f.dispatch(command_of(Kind::RequestProjectExportTimelineDialogOpen {}, store::Scope(store::TakeScope { "s", "t", "p" })));
        auto timeline = f.next(*f.commands);
        ASSERT_TRUE(timeline);
        EXPECT_EQ(store::commands::write_command_kind_text(timeline->kind),
            R"({"kind":"project.export_timeline_dialog.update","options":{"format":{"kind":"DaVinciXML"},"export_layouts":true}})");
        EXPECT_EQ(timeline->scope, store::Scope(store::ProjectScope { "p" }));

        // Dropping the receiver closes the queue, so the handler's send fails and the dispatcher
        // logs it. This has to be the last step, since `f.commands` is empty from here on.
        f.commands.reset();
        f.dispatch(command_of(Kind::RequestProjectExportTimelineDialogOpen {}, store::Scope(store::ProjectScope { "p" })));
        ASSERT_TRUE(f.logged("Failed to dispatch command: channel closed"));
    }

    // A cancel of a running export: one event of its own kind, and the
    // export's notification ends as cancelled. Refused ids: no event.
    TEST(ExportDialogs, CancelsReachTheTaskActor)
    {
        using Begin = std::function<asio::awaitable<Result<void>>(exports::ExportActor const&)>;
        struct Case {
            std::string_view name;
            // `begin` returns an awaitable that does nothing until the fixture runs it; `cancel`
            // builds the command for a given id, so one row serves the refused ids and the real
            // one.
            Begin begin;
            std::function<Kind(std::int32_t)> cancel;
            std::string event;
        };
        Case const cases[] = {
            { "video", [](exports::ExportActor const& a) { return a.begin_video_export("project", "/films/out.mp4"); },
                [](std::int32_t id) { return Kind(Kind::RequestProjectExportVideoCancel { id }); },
                "project.export_video.canceled" },
            { "recordings",
                [](exports::ExportActor const& a) { return a.begin_recordings_export("project", "/films", {}); },
                [](std::int32_t id) { return Kind(Kind::RequestProjectExportRecordingsCancel { id }); },
                "project.export_recordings.canceled" },
            { "timeline",
                [](exports::ExportActor const& a) { return a.begin_timeline_export("project", "/films", {}); },
                [](std::int32_t id) { return Kind(Kind::RequestProjectExportTimelineCancel { id }); },
                "project.export_timeline.canceled" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new actor for each case, so the export started here is request 1 every time.
            EffectsFixture f;
            with_export_actor(f);
            auto actor = f.context.export_actor;
            // The result tells only whether the export was started. It is still there to be
            // cancelled when this returns.
            auto started = f.windows.run(c.begin(*actor));
            ASSERT_TRUE(started.has_value()) << started.error().to_string();

            // Two different refusals: the command's id is signed, so -1 cannot become a request id
            // at all, while 7 can but belongs to no task.
            f.dispatch(command_of(c.cancel(-1)));
            ASSERT_TRUE(f.logged("Failed to dispatch command: unable to convert task id from command to TaskRequestId"));
            f.dispatch(command_of(c.cancel(7)));
            ASSERT_TRUE(f.logged("Failed to dispatch command: Task not found: 7"));
            // Request 1 runs once the run task has reached the worker;
            // until then the cancel finds nothing.
            for (std::size_t tries = 1; tries < 2000 && f.log.count(c.event) == 0; ++tries) {
                // A cancel that comes too early is refused and not kept for later, so it has to be
                // sent again until the event shows up.
                f.dispatch(command_of(c.cancel(1)));
                auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                // `tries` equals the number of cancels sent for request 1, so the wait ends when
                // the last of them is answered, by the event or by its own refusal. On the third
                // try, for example, it goes on until three refusals are logged. Sending sooner
                // would leave several cancels under way at once. The refusal of 7 does not match
                // the text for 1.
                while (f.log.count(c.event) == 0 && f.log.count("Task not found: 1") < tries
                    && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(f.log.count(c.event), 1u);
            // The ending is shared by the three event names, so an event of another export's kind
            // would raise this count to 2 although the line above still finds 1.
            EXPECT_EQ(f.log.count(".canceled"), 1u) << "one event, of the cancel's own kind";
            EXPECT_EQ(f.log.count("Failed to dispatch command: Task not found: 7"), 1u);
        }
    }

    // The dump's save dialog has no filters; a cancelled one is a warning
    // with no notification and no task. A chosen path, in a scene scope,
    // starts the project's dump under its notification.
    TEST(ExportDialogs, DevExportDialog)
    {
        EffectsFixture f;
        auto worker = with_export_actor(f);
        // Set before a dump can start, so that the fake worker has a result of the dump's own type
        // to give.
        worker->outcome = zevrat::task::SharedTaskResult(std::make_shared<zevrat::tasks::DevExportRenderTimelineTaskResult>(
            forms::DevExportRenderTimelineTaskResult {}));
        // No file answer has been queued, and the scripted dialog then counts as cancelled.
        f.dispatch(command_of(Kind::RequestDevExportRenderTimeline {}, store::Scope(store::ProjectScope { "project" })));
        ASSERT_TRUE(f.logged("No output path in dev export render timeline command"));
        // Read after the warning, which is logged once the dialog has given no path, so the dialog
        // is already on record.
        auto descriptions = f.dialogs.descriptions();
        ASSERT_EQ(descriptions.size(), 1u);
        auto const& request = std::get<dialog::ScriptedDialogBackend::FileRequest>(descriptions[0]);
        EXPECT_EQ(request.entry, dialog::ScriptedDialogBackend::FileEntry::SaveFile);
        EXPECT_EQ(request.description.title(), "Export Dev Render Timeline");
        EXPECT_TRUE(request.description.filters().empty());
        // The project exists and the export actor is ready, so the missing path is the only thing
        // that holds the dump back.
        EXPECT_FALSE(f.commands->try_recv()) << "no notification";
        EXPECT_EQ(f.log.count("Starting dev render timeline export"), 0u);
        EXPECT_EQ(f.log.count("Failed"), 0u);

        f.dialogs.push_file_answer("/films/timeline");
        // The scene scope names a scene the test does not add; the dump needs only the project id
        // in it.
        f.dispatch(command_of(Kind::RequestDevExportRenderTimeline {}, store::Scope(store::SceneScope { "s", "project" })));
        auto created = f.next(*f.commands);
        ASSERT_TRUE(created);
        // The notification must be the first command. The pointer is null for another kind, and
        // the message then names what came instead.
        auto const* notification = created->kind.get_if<Kind::NotificationCreate>();
        ASSERT_TRUE(notification) << created->kind.name();
        EXPECT_EQ(notification->notification.title, "Exporting render timeline (dev)...");
        // The first "project" in the text is the word, the second the id; the path is the picked
        // one, unchanged.
        EXPECT_TRUE(f.log.contains("Starting dev render timeline export for project project in path /films/timeline"));

        f.edit_store([](store::Root& root) { root.projects.erase("project"); });
        // A path is queued again so that the refusal can only come from the project, erased just
        // above, and not from a cancelled dialog.
        f.dialogs.push_file_answer("/films/timeline");
        f.dispatch(command_of(Kind::RequestDevExportRenderTimeline {}, store::Scope(store::ProjectScope { "project" })));
        ASSERT_TRUE(f.logged("Failed to dispatch command: Project not found for dev render timeline export command"));
    }

}
}
