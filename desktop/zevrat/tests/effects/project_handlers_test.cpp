// Creating, duplicating, closing and deleting projects, deep links, the exit
// and context menus, as the pre-store dispatcher starts them: the project
// actor's queue is read and answered by the test (a real project actor where
// its own error text is the point), dialogs are scripted.

#include "fixture.hpp"

#include "process/main/runtime/actors/command/project_handlers.hpp"

#include <zevrat/test_support/temp_dir.hpp>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    using Answer = dialog::DialogAnswer;
    namespace pr = project::requests;

    std::optional<pr::Create> next_create(EffectsFixture& f)
    {
        auto request = f.next(*f.project_requests);
        if (!request || !std::holds_alternative<pr::Create>(*request))
            return std::nullopt;
        return std::move(std::get<pr::Create>(*request));
    }

    template<typename R> R take(EffectsFixture& f)
    {
        auto request = f.next(*f.project_requests);
        EXPECT_TRUE(request && std::holds_alternative<R>(*request));
        if (!request || !std::holds_alternative<R>(*request))
            throw std::runtime_error("unexpected project request");
        return std::move(std::get<R>(*request));
    }

    void add_project(EffectsFixture& f, std::string id)
    {
        f.edit_store([id](store::Root& root) { root.projects[id].id = id; });
    }

    // Cancel, No and a closed box (no answer queued) leave the box and
    // nothing else: no request, no record. The box is the one of the table.
    TEST(ProjectHandlers, DeclinedDeletionLeavesOnlyTheBox)
    {
        EffectsFixture f;
        f.dialogs.push_message_answer(Answer { Answer::Kind::Cancel, "" });
        f.dialogs.push_message_answer(Answer { Answer::Kind::No, "" });
        for (int i = 0; i < 3; ++i)
            f.dispatch(command_of(Kind::RequestProjectDelete { "p", std::nullopt }));
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.dialogs.descriptions().size() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto boxes = f.dialogs.descriptions();
        ASSERT_EQ(boxes.size(), 3u);
        auto const& box = std::get<zevrat::dialog::MessageDialog>(boxes[0]);
        EXPECT_EQ(box.title(), "Delete project?");
        EXPECT_EQ(box.description(),
            "Are you REALLY sure you want to delete this project? THE ACTION IS IRREVERSIBLE.");
        EXPECT_EQ(box.level(), zevrat::dialog::MessageLevel::Warning);
        EXPECT_EQ(box.buttons().kind, zevrat::dialog::MessageButtons::Kind::OkCancel);
        EXPECT_TRUE(box.system_modal());
        // A request sent after the boxes would be on the queue by now: the
        // handler's last step is the box.
        f.dispatch(command_of(Kind::RequestProjectClose {}, store::Scope(store::ProjectScope { "marker" })));
        auto next = f.next(*f.project_requests);
        ASSERT_TRUE(next);
        ASSERT_TRUE(std::holds_alternative<pr::Close>(*next)) << "a declined deletion sent a request";
        EXPECT_EQ(std::get<pr::Close>(*next).project_id, "marker");
        EXPECT_EQ(f.log.count("Failed"), 0u);
    }

    // OK without an id or a path: the project actor's own error, once, after
    // "Failed to dispatch command: ". A stopped project actor: the handle's
    // text, and nothing queued.
    TEST(ProjectHandlers, ConfirmedDeletionReportsTheActorsError)
    {
        EffectsFixture f;
        f.context.project = project::ProjectActor::spawn(f.context.executor, f.context.commands, f.context.store_manager);
        f.dialogs.push_message_answer(Answer { Answer::Kind::Ok, "" });
        f.dispatch(command_of(Kind::RequestProjectDelete { std::nullopt, std::nullopt }));
        // The actor puts its cause ("Either project path or project id must be
        // provided") under its own message; the frame logs the outermost.
        ASSERT_TRUE(f.logged("Failed to dispatch command: Failed to delete project"));
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 1u);

        EffectsFixture stopped;
        stopped.project_requests.reset();
        stopped.dispatch(command_of(Kind::RequestProjectCreate { std::nullopt, store::NewProjectIntent::QuickRecording }));
        ASSERT_TRUE(
            stopped.logged("Failed to dispatch command: Failed to send request to project actor: channel closed"));
        EXPECT_FALSE(stopped.commands->try_recv()) << "nothing follows a failed create";
    }

    // The template goes as it came (absent: the actor's default, "empty");
    // the intent's tool is queued for the new project before the wait for
    // the store, which here only ends once the test adds the project; then
    // the preparation's records and commands in their order.
    TEST(ProjectHandlers, CreateSelectsTheToolBeforeTheWaitThenPrepares)
    {
        struct Case {
            std::string_view name;
            std::optional<std::string> template_name;
            std::optional<store::NewProjectIntent> intent;
            std::optional<store::ActiveProjectTool> tool;
        };
        Case const cases[] = {
            { "quick recording records", std::nullopt, store::NewProjectIntent::QuickRecording,
                store::ActiveProjectTool::Record },
            { "structured scripts", "example", store::NewProjectIntent::Structured, store::ActiveProjectTool::Script },
            { "no intent, no tool", "empty", std::nullopt, std::nullopt },
        };
        int n = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EffectsFixture f;
            std::string id = "new" + std::to_string(++n);
            f.dispatch(command_of(Kind::RequestProjectCreate { c.template_name, c.intent }));
            auto create = next_create(f);
            ASSERT_TRUE(create);
            EXPECT_EQ(create->template_name, c.template_name);
            ASSERT_TRUE(create->reply.send(project::ProjectMetadata { id, "/home/u/Zevrat Projects/\xfe" "a", "Untitled" }));
            if (c.tool) {
                auto select = f.next(*f.commands);
                ASSERT_TRUE(select);
                auto const* kind = select->kind.get_if<Kind::SelectActiveProjectTool>();
                ASSERT_TRUE(kind) << select->kind.name();
                EXPECT_EQ(kind->tool, *c.tool);
                EXPECT_EQ(select->scope, store::Scope(store::ProjectScope { id }));
            }
            ASSERT_TRUE(f.logged("Waiting for project to be registered by the store..."));
            EXPECT_FALSE(f.commands->try_recv()) << "nothing more before the store holds the project";
            add_project(f, id);
            EXPECT_EQ(f.next_kind(), R"({"kind":"request.sources.refresh_auto_bindings"})");
            auto insert = f.next(*f.commands);
            ASSERT_TRUE(insert);
            auto const* recent = insert->kind.get_if<Kind::AppActivityRecentProjectsInsert>();
            ASSERT_TRUE(recent);
            EXPECT_EQ(recent->project.id, id);
            EXPECT_EQ(recent->project.path, "/home/u/Zevrat Projects/\xef\x9f\xbe" "a");
            ASSERT_TRUE(f.logged("Project registered by the store"));
            std::vector<std::string> order;
            for (auto const& line : f.log.lines())
                for (std::string text : { "Preparing project: " + id, std::string("Waiting for project to be registered"),
                         std::string("Project registered by the store") })
                    if (line.find(text) != std::string::npos)
                        order.push_back(text);
            EXPECT_EQ(order, (std::vector<std::string> { "Preparing project: " + id,
                                 "Waiting for project to be registered", "Project registered by the store" }));
            EXPECT_EQ(f.log.count("Failed"), 0u);
        }
    }

    // The copy is what gets prepared, not the project it came from.
    TEST(ProjectHandlers, DuplicatePreparesTheCopy)
    {
        EffectsFixture f;
        f.dispatch(command_of(Kind::RequestProjectDuplicate { "/tmp/Film", "src" }));
        auto duplicate = take<pr::Duplicate>(f);
        EXPECT_EQ(duplicate.project_id, "src");
        EXPECT_EQ(duplicate.project_path, std::filesystem::path("/tmp/Film"));
        add_project(f, "copy");
        ASSERT_TRUE(duplicate.reply.send(project::ProjectMetadata { "copy", "/tmp/Copy of Film", "Copy of Film" }));
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.sources.refresh_auto_bindings"})");
        auto insert = f.next(*f.commands);
        ASSERT_TRUE(insert);
        auto const& recent = insert->kind.get_if<Kind::AppActivityRecentProjectsInsert>()->project;
        EXPECT_EQ(recent.id, "copy");
        EXPECT_EQ(recent.name, "Copy of Film");
        EXPECT_EQ(recent.path, "/tmp/Copy of Film");
        EXPECT_TRUE(f.logged("Preparing project: copy"));
        EXPECT_EQ(f.log.count("Preparing project: src"), 0u);
    }

    // A failed close is logged by the handler with its causes, once; the
    // frame has nothing to report.
    TEST(ProjectHandlers, FailedCloseIsOneDetailedRecord)
    {
        EffectsFixture f;
        f.dispatch(command_of(Kind::RequestProjectClose {}, store::Scope(store::SceneScope { "s", "p" })));
        auto close = take<pr::Close>(f);
        EXPECT_EQ(close.project_id, "p");
        ASSERT_TRUE(close.reply.send(Error("disk full").context("Failed to save project")));
        ASSERT_TRUE(f.logged("Failed to close project: Failed to save project"));
        EXPECT_EQ(f.log.count("Caused by:"), 1u);
        EXPECT_EQ(f.log.count("disk full"), 1u);

        f.project_requests.reset();
        f.dispatch(command_of(Kind::RequestProjectClose {}, store::Scope(store::ProjectScope { "p" })));
        ASSERT_TRUE(f.logged("Failed to close project: Failed to send request to project actor: channel closed"));
        EXPECT_EQ(f.log.count("Failed to close project: "), 2u);
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

    // Forwarding: the link as it came (an empty one too), unread; a stopped
    // deep link actor, one record. The context menu reaches the menu actor
    // with the sender's window and the items in their order.
    TEST(ProjectHandlers, DeepLinksAndContextMenusAreForwarded)
    {
        EffectsFixture f;
        auto [links, link_receiver] = rt::bounded<deep_link::request::Open>(4);
        f.context.deep_link = deep_link::DeepLinkActorHandle(links);
        for (std::string url : { "zevrat://account/authorize/t0k", "" }) {
            f.dispatch(command_of(Kind::RequestDeepLinkOpen { url }));
            auto open = f.next(link_receiver);
            ASSERT_TRUE(open);
            EXPECT_EQ(open->url, url);
        }

        store::Menu menu;
        for (std::string id : { "b", "a" }) {
            store::MenuItem item;
            store::MenuItem::Item entry;
            entry.id = id;
            entry.label = "Label " + id;
            entry.enabled = true;
            entry.secondary = true;
            menu.items.push_back(store::MenuItem(std::move(entry)));
        }
        f.dispatch(command_of(Kind::RequestContextMenuShow { menu }, std::nullopt, 3));
        auto shown = f.next(*f.menu_requests);
        ASSERT_TRUE(shown);
        auto const* context = std::get_if<menu::request::ShowContextMenu>(&*shown);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->window, 3u);
        EXPECT_EQ(context->items, menu.items);
        // Without a window the dispatcher refuses it.
        auto refused = dispatch_pre_store(f.context, command_of(Kind::RequestContextMenuShow { menu }));
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().to_string(), "No window scope in context menu show command");
        EXPECT_EQ(f.log.count("Failed"), 0u);

        struct Stopped {
            std::string_view name;
            std::function<void(EffectsFixture&)> stop;
            GenericCommand command;
        };
        Stopped const stopped[] = {
            { "deep link", [](EffectsFixture& g) { g.context.deep_link = deep_link::DeepLinkActorHandle(); },
                command_of(Kind::RequestDeepLinkOpen { "zevrat://x" }) },
            { "menu", [](EffectsFixture& g) { g.menu_requests.reset(); },
                command_of(Kind::RequestContextMenuShow { menu }, std::nullopt, 3) },
        };
        for (auto const& s : stopped) {
            SCOPED_TRACE(s.name);
            EffectsFixture g;
            s.stop(g);
            g.dispatch(s.command);
            ASSERT_TRUE(g.logged("Failed to dispatch command: channel closed"));
            EXPECT_EQ(g.log.count("Failed to dispatch command"), 1u);
        }
    }

    // Undo and redo take their project from any scope inside it; one without
    // a history is the store manager's error, one without a project scope is
    // refused before any handler.
    TEST(ProjectHandlers, UndoAndRedoFollowTheirScopeRule)
    {
        EffectsFixture f;
        f.dispatch(command_of(Kind::RequestUndo {}, store::Scope(store::SceneScope { "s", "nowhere" })));
        f.dispatch(command_of(Kind::RequestRedo {}, store::Scope(store::ProjectScope { "nowhere" })));
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.log.count("Failed to dispatch command: Project not found") < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(f.log.count("Failed to dispatch command: Project not found"), 2u);
        auto refused = dispatch_pre_store(f.context, command_of(Kind::RequestRedo {}));
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().to_string(), "No project scope in redo command");
    }

    // No open project: the exit is asked for at once. Three, the second
    // failing: the other two are still closed, one detailed record, exit.
    TEST(ProjectHandlers, ExitClosesEveryProjectThenEndsTheLoop)
    {
        {
            EffectsFixture f;
            f.dispatch(command_of(Kind::RequestExit {}));
            // A duplicate under way is ended first.
            ASSERT_TRUE(take<pr::EndCopies>(f).reply.send(Result<void> {}));
            auto listed = take<pr::OpenProjects>(f);
            ASSERT_TRUE(listed.reply.send(project::OpenProjects {}));
            ASSERT_TRUE(f.windows.wait_for_packet("Exit"));
            EXPECT_FALSE(f.project_requests->try_recv());
            EXPECT_EQ(f.log.count("Failed"), 0u);
        }
        EffectsFixture f;
        f.dispatch(command_of(Kind::RequestExit {}));
        ASSERT_TRUE(take<pr::EndCopies>(f).reply.send(Result<void> {}));
        auto listed = take<pr::OpenProjects>(f);
        ASSERT_TRUE(listed.reply.send(project::OpenProjects { { "a", {} }, { "b", {} }, { "c", {} } }));
        std::vector<std::string> closed;
        for (int i = 0; i < 3; ++i) {
            auto close = take<pr::Close>(f);
            closed.push_back(close.project_id);
            EXPECT_TRUE(f.windows.packets().empty()) << "the exit waits for every close";
            if (close.project_id == "b")
                ASSERT_TRUE(close.reply.send(Error("read-only file system").context("Failed to save project")));
            else
                ASSERT_TRUE(close.reply.send(Result<void> {}));
        }
        EXPECT_EQ(closed, (std::vector<std::string> { "a", "b", "c" }));
        ASSERT_TRUE(f.windows.wait_for_packet("Exit"));
        EXPECT_EQ(f.log.count("Failed to close all projects: Failed to save project"), 1u);
        EXPECT_EQ(f.log.count("read-only file system"), 1u);
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

    // A stopped project actor still lets the application end; a stopped
    // window actor is the handler's error.
    TEST(ProjectHandlers, ExitPastStoppedActors)
    {
        EffectsFixture f;
        f.project_requests.reset();
        f.dispatch(command_of(Kind::RequestExit {}));
        ASSERT_TRUE(f.windows.wait_for_packet("Exit"));
        EXPECT_EQ(f.log.count(
                      "Failed to close all projects: Failed to send request to project actor: channel closed"),
            1u);

        auto runtime = test_support::current_thread();
        auto exited = runtime->block_on(dispatch_exit(std::nullopt, std::nullopt));
        ASSERT_TRUE(exited.is_error());
        EXPECT_EQ(exited.error().to_string(), "channel closed");
    }

    // A project actor stuck in a request (on a disk that no longer answers)
    // never answers the exit's closes: past its limit the exit goes on to
    // end the event loop all the same, and says so once.
    TEST(ProjectHandlers, ExitPastAStuckProjectActor)
    {
        test_support::CapturedLog log;
        // Nothing reads the queue.
        auto [sender, stuck] = rt::bounded<project::ProjectActorRequest>(32);
        (void)stuck;
        auto runtime = test_support::current_thread(rt::Clock::manual());
        auto exited = runtime->block_on(dispatch_exit(project::ProjectActorHandle(sender), std::nullopt, std::chrono::seconds(3)));
        ASSERT_TRUE(exited.is_error());
        EXPECT_EQ(exited.error().to_string(), "channel closed");
        EXPECT_EQ(log.count("Failed to close all projects: they were not closed within 3000 ms; exiting without them"), 1u);
    }

}
}
