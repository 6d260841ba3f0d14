// The command half of the exports with scripted dialogs and the export actor
// over a fake worker: the offered file name, a cancelled dialog that leaves
// no trace, a project closed while the dialog is open, and the export
// dialog's close command only after a start.

#include "process/main/runtime/actors/command/export_handlers.hpp"

#include "fake_export_worker.hpp"
#include "project_builder.hpp"

#include <zevrat/platform/known_folders.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::command::export_tests {
namespace {

    using Kind = store::commands::CommandKind;
    using dialog::ScriptedDialogBackend;

    // Answers like the scripted backend, but closes the project first, as a
    // user could while the dialog is open.
    class ClosingDialogs final : public dialog::DialogBackend {
    public:
        // The store is taken by value, yet erasing through this copy has to be seen by the
        // handler, so the copy must share its state with the context's store manager.
        ClosingDialogs(store_manager::StoreManager store, std::filesystem::path answer)
            : m_store(std::move(store))
            , m_answer(std::move(answer))
        {
        }
        // Unlike the two file dialogs, a message leaves the project in place and gets a default
        // answer.
        asio::awaitable<dialog::DialogAnswer> show_message(zevrat::dialog::MessageDialog) override
        {
            co_return dialog::DialogAnswer {};
        }
        // The project goes first and the answer second, so the handler resumes with a valid path
        // for a project that is no longer there.
        asio::awaitable<std::optional<std::filesystem::path>> save_file(zevrat::dialog::FileDialog) override
        {
            co_await close_project();
            co_return m_answer;
        }
        asio::awaitable<std::optional<std::filesystem::path>> pick_folder(zevrat::dialog::FileDialog) override
        {
            co_await close_project();
            co_return m_answer;
        }

    private:
        // The write guard lives only until this coroutine ends. It is released before the dialog
        // answers, so the handler can then lock the store itself. Erasing a key that is not there
        // does nothing.
        asio::awaitable<void> close_project()
        {
            auto state = m_store.state();
            auto guard = co_await state->write();
            guard->store.root.projects.erase("project");
        }
        store_manager::StoreManager m_store;
        std::filesystem::path m_answer;
    };

    class ExportHandlersTest : public ::testing::Test {
    protected:
        ExportHandlersTest()
        {
            // Nothing reads this channel while a handler runs, so its capacity has to cover all
            // that one run queues.
            auto [sender, receiver] = rt::bounded<GenericCommand>(100);
            m_context.commands = std::move(sender);
            m_receiver = std::move(receiver);
            m_worker->outcome = zevrat::task::SharedTaskResult(
                std::make_shared<zevrat::tasks::ExportVideoTaskResult>(zevrat::tasks::forms::ExportVideoTaskResult {}));
        }

        // Runs the handler `make` builds with the project named `name` in
        // the store; its result.
        Result<void> run(std::string name, std::function<asio::awaitable<Result<void>>(CommandActorContext&)> make)
        {
            auto runtime = test_support::current_thread(rt::Clock::manual());
            Result<void> outcome;
            runtime->block_on([&]() -> asio::awaitable<void> {
                {
                    // The inner block ends the write guard before the handler starts, as a handler
                    // reading the store would otherwise wait on it. Each run puts the project
                    // back, so a test may run again after a dialog closed it.
                    auto state = m_context.store_manager.state();
                    auto guard = co_await state->write();
                    guard->store.root.projects["project"] = zevrat::testing::exports::ProjectBuilder(name).project();
                }
                // The executor belongs to the runtime made by this call, so it is set anew on each
                // run, and the export actor with it; neither may be used once the runtime is gone.
                auto executor = co_await asio::this_coro::executor;
                m_context.executor = executor;
                // The actor gets the context's own command sender, so what it queues and what the
                // handler queues arrive in one channel, which queued() reads.
                m_context.export_actor = std::make_shared<exports::ExportActor const>(
                    m_context.store_manager, zevrat::testing::exports::spawn_over(executor, m_worker), m_context.commands);
                outcome = co_await make(m_context);
            }());
            return outcome;
        }

        // Takes the waiting commands out, oldest first, without waiting for more. A second call
        // therefore returns only what was queued since the first.
        std::vector<std::string> queued()
        {
            std::vector<std::string> kinds;
            while (auto command = m_receiver.try_recv())
                kinds.push_back(std::string(command->kind.name()));
            return kinds;
        }

        test_support::CapturedLog m_log;
        ScriptedDialogBackend m_dialogs;
        CommandActorContext m_context;
        CommandReceiver m_receiver;
        // Initialised here so that the constructor body can already set its outcome. Every actor
        // that run() builds shares this one worker.
        std::shared_ptr<zevrat::testing::exports::Worker> m_worker = std::make_shared<zevrat::testing::exports::Worker>();
    };

    // An empty name offers "Untitled.mp4" in the videos folder; Cancel ends
    // the handler quietly: nothing logged, no notification, no command.
    TEST_F(ExportHandlersTest, UntitledVideoAndACancelledDialogLeaveNoTrace)
    {
        // No answer is pushed, which the scripted backend treats as Cancel.
        m_context.dialogs = &m_dialogs;
        auto outcome = run("", [](CommandActorContext& context) { return start_video_export("project", context); });
        EXPECT_TRUE(outcome.has_value());
        auto descriptions = m_dialogs.descriptions();
        // Must stop the test on a mismatch, since the next line indexes the first request.
        ASSERT_EQ(descriptions.size(), 1u);
        auto const& request = std::get<ScriptedDialogBackend::FileRequest>(descriptions[0]);
        EXPECT_EQ(request.entry, ScriptedDialogBackend::FileEntry::SaveFile);
        EXPECT_EQ(request.description.file_name(), "Untitled.mp4");
        EXPECT_EQ(request.description.title(), "Export Video");
        EXPECT_EQ(request.description.starting_directory(), platform::videos_dir());
        ASSERT_EQ(request.description.filters().size(), 1u);
        EXPECT_EQ(request.description.filters()[0].name, "MP4 Video");
        EXPECT_EQ(request.description.filters()[0].extensions, std::vector<std::string> { "mp4" });
        EXPECT_TRUE(queued().empty());
        EXPECT_FALSE(m_log.contains("Starting"));
        // A prefix of the event names, so it rules out project.export_video.started and any other
        // event below it.
        EXPECT_FALSE(m_log.contains("project.export_video"));
    }

    // The project is read again after the dialog: closed meanwhile, the
    // handler fails after the start line and the started event.
    TEST_F(ExportHandlersTest, ProjectClosedDuringTheDialog)
    {
        // Declared in the test because the context keeps only its address: it has to outlive both
        // runs.
        ClosingDialogs closing(m_context.store_manager, "/films/out.mp4");
        m_context.dialogs = &closing;
        auto outcome = run("Film", [](CommandActorContext& context) { return start_video_export("project", context); });
        EXPECT_EQ(outcome.error().to_string(), "Project not found for export video command");
        // The word comes twice because the project's id is itself "project": the id follows "for
        // project" in the line.
        EXPECT_TRUE(m_log.contains("Starting video export for project project in path /films/out.mp4"));
        EXPECT_TRUE(m_log.contains("project.export_video.started"));
        EXPECT_TRUE(queued().empty());

        // The second run starts with the project restored and an empty queue, and the same backend
        // closes the project again.
        auto recordings = run("Film", [](CommandActorContext& context) {
            return handler(
                context, GenericCommand {}, ScopeChecked { "project" }, Kind::RequestProjectExportRecordings { {} });
        });
        EXPECT_EQ(recordings.error().to_string(), "Project not found for export recordings command");
        EXPECT_TRUE(queued().empty());
    }

    // The export dialog closes only once its export has started.
    TEST_F(ExportHandlersTest, DialogClosesOnlyAfterAStart)
    {
        m_context.dialogs = &m_dialogs;
        auto timeline = [](CommandActorContext& context) {
            return handler(
                context, GenericCommand {}, ScopeChecked { "project" }, Kind::RequestProjectExportTimeline { {} });
        };
        // Still no answer, so this first run is cancelled: it succeeds, but sends no close
        // command, and the export dialog stays open.
        EXPECT_TRUE(run("Film", timeline).has_value());
        EXPECT_TRUE(queued().empty());
        m_dialogs.push_file_answer(std::filesystem::path("/films"));
        EXPECT_TRUE(run("Film", timeline).has_value());
        // Kept in a variable because reading the queue empties it, and both the first command and
        // the close command are looked for.
        auto kinds = queued();
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), "notification.create");
        // Only its presence is checked, not its place among the commands after the notification.
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), "project.export_timeline_dialog.close"), kinds.end());
        // The requests of both runs are recorded, so the last one belongs to the run that started.
        auto descriptions = m_dialogs.descriptions();
        auto const& request = std::get<ScriptedDialogBackend::FileRequest>(descriptions.back());
        EXPECT_EQ(request.entry, ScriptedDialogBackend::FileEntry::PickFolder);
        EXPECT_EQ(request.description.title(), "Export Timeline");
    }

}
}
