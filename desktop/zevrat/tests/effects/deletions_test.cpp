// Scene, take and contents deletion and the scene merge: the boxes each asks
// with, the store commands that come back (scope and interaction of the
// request), what a refusal leaves, and a contents deletion that removes a
// real project's media files through the project actor.

#include "fixture.hpp"

#include "process/main/runtime/actors/command/project_handlers.hpp"

#include <zevrat/store/lookup.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    using Answer = dialog::DialogAnswer;
    namespace pr = project::requests;

    // The ids go from the inside out with the project last, and they match what add_scene puts in
    // the store: project "p", scene "s", take "t".
    store::Scope scene_scope() { return store::Scope(store::SceneScope { "s", "p" }); }
    store::Scope take_scope() { return store::Scope(store::TakeScope { "s", "t", "p" }); }

    void add_scene(EffectsFixture& f, bool with_take)
    {
        // The map's operator[] creates the project and the scene when they are not there yet, so
        // no setup has to come first. Keys and id fields are kept equal by hand. Without
        // `with_take` the scene's takes stay empty, which is the state where a scene deletion goes
        // ahead without asking.
        f.edit_store([with_take](store::Root& root) {
            auto& scene = root.projects["p"].scenes["s"];
            scene.id = "s";
            if (with_take)
                scene.takes["t"].id = "t";
        });
    }

    // Waits until the scripted backend has seen `count` boxes.
    std::vector<dialog::ScriptedDialogBackend::Description> boxes(EffectsFixture& f, std::size_t count)
    {
        // A steady clock keeps the five seconds independent of changes to the system time. On a
        // timeout the boxes seen so far are returned rather than an error, so callers check the
        // size themselves. A count of 0 returns at once.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.dialogs.descriptions().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return f.dialogs.descriptions();
    }

    // Each confirmed deletion: its box, then its store commands with the
    // request's scope and interaction (the contents' in the project scope).
    TEST(Deletions, ConfirmedBoxesAndTheirCommands)
    {
        struct Expected {
            // The command's kind is compared as its JSON text, so its fields are checked along
            // with its name: a wrong `delete_takes` value would show up here too.
            std::string kind;
            // An empty optional is an expectation of its own: the command must carry no scope, or
            // no interaction.
            std::optional<store::Scope> scope;
            std::optional<std::uint32_t> interaction;
        };
        struct Case {
            std::string_view name;
            GenericCommand request;
            std::string title, text;
            // True for the scene and contents boxes, false for the take box; the level and the
            // buttons are the same in these cases and are checked outside the table.
            bool system_modal;
            std::vector<Expected> commands;
        };
        // The two numbers have opposite fates: interaction 42 must come back on the request's
        // store command, while transaction 5 must be gone from it. Setting both shows that the
        // handler picks what it passes on instead of copying the whole request.
        auto with_interaction = [](GenericCommand command) {
            command.interaction = 42;
            command.transaction = 5;
            return command;
        };
        // Also the scope expected for closing the take preview, although that request comes in a
        // take scope: the dialog belongs to the project, so the scope is cut down to "p".
        auto const project = store::Scope(store::ProjectScope { "p" });
        // The {} takes "medias and takes", "medias" or "takes". The string is not a compile-time
        // constant, hence fmt::runtime at its uses.
        std::string const contents_text = "Are you REALLY sure you want to delete all {} in the project? THE ACTION IS IRREVERSIBLE.";
        Case const cases[] = {
            { "scene with recordings", with_interaction(command_of(Kind::RequestProjectSceneDelete {}, scene_scope())),
                "Delete scene with recordings?",
                "This scene contains recorded tracks. If you proceed, the recordings will be lost. Do you want to "
                "proceed?",
                true, { { R"({"kind":"project.scene.delete"})", scene_scope(), 42 } } },
            { "take, closing its preview",
                with_interaction(command_of(Kind::RequestTakeDelete { true }, take_scope())), "Delete take?",
                "Are you sure you want to delete this take?", false,
                { { R"({"kind":"take.delete"})", take_scope(), 42 },
                    { R"({"kind":"project.take_preview_dialog.close"})", project, std::nullopt } } },
            { "take without a scope closes nothing", command_of(Kind::RequestTakeDelete { true }), "Delete take?",
                "Are you sure you want to delete this take?", false,
                { { R"({"kind":"take.delete"})", std::nullopt, std::nullopt } } },
            { "medias and takes",
                with_interaction(command_of(Kind::RequestProjectContentsDelete { true, true }, take_scope())),
                "Delete ALL medias and takes?", fmt::format(fmt::runtime(contents_text), "medias and takes"), true, {} },
            { "medias", command_of(Kind::RequestProjectContentsDelete { true, false }, project), "Delete ALL medias?",
                fmt::format(fmt::runtime(contents_text), "medias"), true, {} },
            { "takes", command_of(Kind::RequestProjectContentsDelete { false, true }, project), "Delete ALL takes?",
                fmt::format(fmt::runtime(contents_text), "takes"), true,
                { { R"({"kind":"project.contents.delete","delete_medias":false,"delete_takes":true})", project,
                    std::nullopt } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new fixture for each case, so that the box, queue and log counts below start from
            // zero.
            EffectsFixture f;
            add_scene(f, true);
            // The answer has to be queued before the dispatch, since the handler may ask as soon
            // as it runs.
            f.dialogs.push_message_answer(Answer { Answer::Kind::Ok, "" });
            f.dispatch(c.request);
            // Null for the scene and take requests. Of the contents requests only those with
            // `delete_medias` go to the project actor; with { false, true } there are no files to
            // remove and the handler sends the store command itself.
            auto const* removal = c.request.kind.get_if<Kind::RequestProjectContentsDelete>();
            if (removal && removal->delete_medias) {
                // No project actor runs here: the test reads the request from the queue and
                // answers in its place.
                auto request = f.next(*f.project_requests);
                ASSERT_TRUE(request && std::holds_alternative<pr::DeleteMedias>(*request));
                // The project actor changes the store itself, once it may.
                EXPECT_EQ(std::get<pr::DeleteMedias>(*request).project_id, "p");
                // The takes flag travels with the request, true for { true, true } and false for {
                // true, false }, so that one request covers both removals.
                EXPECT_EQ(std::get<pr::DeleteMedias>(*request).delete_takes, removal->delete_takes);
                // A success without a value, as from an actor that has done its work. The case's
                // command list is empty, so a store command sent by the handler as well would be
                // found by the try_recv below.
                ASSERT_TRUE(std::get<pr::DeleteMedias>(*request).reply.send(Result<void> {}));
            }
            for (auto const& expected : c.commands) {
                // Commands are taken in the order they were queued, so the table's order is part
                // of the check: `take.delete` comes before the closing of the preview.
                auto command = f.next(*f.commands);
                ASSERT_TRUE(command);
                EXPECT_EQ(store::commands::write_command_kind_text(command->kind), expected.kind);
                // Both sides are optionals, and an empty one equals only another empty one. The
                // take without a scope therefore has to give a command without a scope, not one
                // with a made-up project.
                EXPECT_EQ(command->scope, expected.scope);
                EXPECT_EQ(command->interaction, expected.interaction);
                EXPECT_FALSE(command->transaction);
            }
            // Waits for the first box, then requires exactly one, so a second box shown by then
            // fails the case.
            auto seen = boxes(f, 1);
            ASSERT_EQ(seen.size(), 1u);
            // std::get throws when the description is of another sort, such as a file dialog, and
            // that fails the test as well.
            auto const& box = std::get<zevrat::dialog::MessageDialog>(seen[0]);
            EXPECT_EQ(box.title(), c.title);
            EXPECT_EQ(box.description(), c.text);
            EXPECT_EQ(box.system_modal(), c.system_modal);
            EXPECT_EQ(box.level(), zevrat::dialog::MessageLevel::Warning);
            EXPECT_EQ(box.buttons().kind, zevrat::dialog::MessageButtons::Kind::OkCancel);
            // The expected commands and requests have been taken out above, so whatever is still
            // queued is one too many.
            EXPECT_FALSE(f.commands->try_recv());
            EXPECT_FALSE(f.project_requests->try_recv());
            EXPECT_EQ(f.log.count("Failed"), 0u);
        }
    }

    // What is refused, and what it leaves: the scene refusal alone is an
    // error; a declined take or contents box leaves no record.
    TEST(Deletions, RefusalsAndWhatTheyLeave)
    {
        struct Case {
            std::string_view name;
            GenericCommand request;
            bool scene_has_take;
            // The number of boxes the refused request itself brings up. The second, confirmed
            // request of the silent cases is not counted in it.
            std::size_t boxes;
            // Empty for a refusal that leaves no record; this also selects the branch below that
            // has to prove a silence.
            std::string error;
        };
        Case const cases[] = {
            { "declined scene", command_of(Kind::RequestProjectSceneDelete {}, scene_scope()), true, 1,
                "Failed to dispatch command: Scene deletion cancelled by the user" },
            { "missing scene, no box", command_of(Kind::RequestProjectSceneDelete {}, scene_scope()), false, 0,
                "Failed to dispatch command: Scene not found for scene delete command" },
            { "both flags false, no box",
                command_of(Kind::RequestProjectContentsDelete { false, false }, store::Scope(store::ProjectScope { "p" })),
                true, 0, "Failed to dispatch command: Invalid delete project contents command" },
            { "declined take", command_of(Kind::RequestTakeDelete { true }, take_scope()), true, 1, "" },
            { "declined contents",
                command_of(Kind::RequestProjectContentsDelete { true, true }, store::Scope(store::ProjectScope { "p" })),
                true, 1, "" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EffectsFixture f;
            // For the missing scene the store is left without even the project, and that row's
            // `scene_has_take` goes unread.
            if (c.name != "missing scene, no box")
                add_scene(f, c.scene_has_take);
            // Queued for the rows without a box too, where it stays unused; their box count of 0
            // shows that nothing asked for it.
            f.dialogs.push_message_answer(Answer { Answer::Kind::Cancel, "" });
            f.dispatch(c.request);
            if (!c.error.empty()) {
                ASSERT_TRUE(f.logged(c.error));
            } else {
                // A declined take or contents request logs nothing to wait for, so its box is the
                // only sign that the handler has got that far.
                ASSERT_EQ(boxes(f, 1).size(), 1u);
                // The same command answered OK comes after: the declined one
                // queued nothing before it.
                f.dialogs.push_message_answer(Answer { Answer::Kind::Ok, "" });
                // A copy, because the table is const. The interaction of 77 tells the two requests
                // apart: the declined one has none, so a `take.delete` it had queued would arrive
                // first and fail the comparison with 77.
                auto marker = c.request;
                marker.interaction = 77;
                f.dispatch(marker);
                if (auto const* removal = c.request.kind.get_if<Kind::RequestProjectContentsDelete>()) {
                    // As in the confirmed cases, the test answers for the project actor. Had the
                    // declined request been sent on too, a second one would be left for the
                    // try_recv after this branch.
                    auto request = f.next(*f.project_requests);
                    ASSERT_TRUE(request && std::holds_alternative<pr::DeleteMedias>(*request));
                    ASSERT_TRUE(std::get<pr::DeleteMedias>(*request).reply.send(Result<void> {}));
                    EXPECT_TRUE(removal->delete_medias);
                    // The confirmed one's request is the only one; its store
                    // change is the project actor's.
                } else {
                    // The confirmed one's store command is the only one.
                    auto first = f.next(*f.commands);
                    ASSERT_TRUE(first);
                    EXPECT_TRUE(first->kind.get_if<Kind::TakeDelete>());
                    EXPECT_EQ(first->interaction, 77u);
                    // The request was made with its flag true, so the preview's closing follows
                    // the deletion. It has to be taken out here, or the check for an empty queue
                    // at the end would find it.
                    auto close = f.next(*f.commands);
                    ASSERT_TRUE(close);
                    EXPECT_TRUE(close->kind.get_if<Kind::ProjectTakePreviewDialogClose>());
                }
                EXPECT_FALSE(f.project_requests->try_recv());
                EXPECT_EQ(f.log.count("Failed"), 0u);
            }
            // A silent refusal ends with 2 boxes, the declined one and the confirmed repeat; the
            // others end with their own count. The declined take, for example, waits for 1 and
            // must have 2, the second having been answered before its command could arrive.
            EXPECT_EQ(boxes(f, c.boxes).size(), c.error.empty() ? 2u : c.boxes);
            EXPECT_EQ(f.log.count("Failed to dispatch command"), c.error.empty() ? 0u : 1u);
            EXPECT_FALSE(f.commands->try_recv());
        }
    }

    // A scene without takes goes at once, without a box; the merge, even
    // without a scope, likewise.
    TEST(Deletions, SceneWithoutTakesAndMergeGoAtOnce)
    {
        // No answer is queued, as no box is expected from either request.
        EffectsFixture f;
        add_scene(f, false);
        auto removal = command_of(Kind::RequestProjectSceneDelete {}, scene_scope());
        removal.interaction = 3;
        f.dispatch(removal);
        auto deleted = f.next(*f.commands);
        ASSERT_TRUE(deleted);
        EXPECT_TRUE(deleted->kind.get_if<Kind::ProjectSceneDelete>());
        EXPECT_EQ(deleted->scope, scene_scope());
        EXPECT_EQ(deleted->interaction, 3u);

        // The request has no scope and the command must have none either: the absence is passed
        // on, not refused or filled in. The interaction still comes through.
        auto merge = command_of(Kind::RequestProjectSceneMergeWithPrevious {});
        merge.interaction = 4;
        f.dispatch(merge);
        auto merged = f.next(*f.commands);
        ASSERT_TRUE(merged);
        EXPECT_TRUE(merged->kind.get_if<Kind::ProjectSceneMergeWithPrevious>());
        EXPECT_FALSE(merged->scope);
        EXPECT_EQ(merged->interaction, 4u);
        // Checked last, when both commands have arrived and a box asked before either of them
        // would be on record.
        EXPECT_TRUE(f.dialogs.descriptions().empty());
    }

    // The project actor drops the medias from the store, saves the project,
    // and only then removes the files of a real project's medias folder (the
    // folder and what is not a file stay); for a project it does not have
    // open it answers its error, and no store command follows.
    TEST(Deletions, ContentsDeletionRemovesRealMediaFiles)
    {
        // Declared before the fixture and so destroyed after it: the path callback given to the
        // project actor holds `home` by reference, and the actor works on files inside the
        // directory.
        test_support::TempDir home("zevrat-contents");
        EffectsFixture f;
        project::ProjectActorOptions options;
        options.unique_project_path = [&home](std::string name) -> Result<std::filesystem::path> {
            auto path = home.path() / name;
            std::filesystem::create_directories(path);
            return path;
        };
        // Takes the place of the fixture's project handle, so requests now reach a real actor and
        // no longer the `project_requests` queue the other tests read. The callback must be set
        // before this, as the options are moved in.
        f.context.project = project::ProjectActor::spawn(
            f.context.executor, f.context.commands, f.context.store_manager, std::move(options));
        auto created = f.windows.run(f.context.project->create(std::nullopt));
        ASSERT_TRUE(created.has_value()) << created.error().to_string();
        // The folder comes from the actor's create, not from the test; the files below need it to
        // exist.
        auto medias = created.value().path / "medias";
        ASSERT_TRUE(std::filesystem::is_directory(medias));
        // The stems m1 and m2 are the ids of the medias put in the store below, while notes
        // matches none and has to survive. Each temporary stream closes at the end of its
        // statement, so the files are complete before the deletion starts.
        std::ofstream(medias / "m1.mp4") << "video";
        std::ofstream(medias / "m2.wav") << "audio";
        std::ofstream(medias / "notes.wav") << "the user's";
        std::filesystem::create_directory(medias / "kept");
        // Empties the queue of whatever creating the project has sent, so that the search below
        // sees what follows the request.
        while (f.commands->try_recv()) { }
        // The project in the store, with the two medias whose files those are.
        f.edit_store([id = created.value().id](store::Root& root) {
            // The store's project gets the id the actor gave out, because the request names the
            // project by that id and both sides must mean the same one.
            auto project = store::new_project();
            project.id = id;
            for (char const* media_id : { "m1", "m2" }) {
                store::Media media;
                media.id = media_id;
                project.medias.insert_or_assign(media_id, std::move(media));
            }
            root.projects.insert_or_assign(id, std::move(project));
        });

        f.dialogs.push_message_answer(Answer { Answer::Kind::Ok, "" });
        f.dispatch(command_of(
            Kind::RequestProjectContentsDelete { true, false }, store::Scope(store::ProjectScope { created.value().id })));
        std::optional<GenericCommand> contents;
        // Other commands may come before the wanted one, so up to ten are read and the rest passed
        // over. A `next` that brings nothing ends the test at the assertion.
        for (int i = 0; i < 10 && !contents; ++i) {
            auto command = f.next(*f.commands);
            ASSERT_TRUE(command);
            if (command->kind.get_if<Kind::ProjectContentsDelete>())
                contents = command;
        }
        ASSERT_TRUE(contents);
        // The store goes first: no file is removed before it has dropped
        // the medias and the project is saved without them.
        EXPECT_TRUE(std::filesystem::exists(medias / "m1.mp4"));
        EXPECT_TRUE(std::filesystem::exists(medias / "m2.wav"));
        // Does the store's part by hand: the command was only taken from the queue, and nothing in
        // this test applies it. Dropping the medias is the change the actor needs before it saves
        // and removes files.
        f.edit_store([id = created.value().id](store::Root& root) { root.projects.at(id).medias.clear(); });
        // True while either file is left, so the loop below waits for both to go, for at least
        // five seconds before it gives up.
        auto any_left = [&] { return std::filesystem::exists(medias / "m1.mp4") || std::filesystem::exists(medias / "m2.wav"); };
        for (int i = 0; i < 5000 && any_left(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(f.logged("Project saved."));
        EXPECT_FALSE(std::filesystem::exists(medias / "m1.mp4"));
        EXPECT_FALSE(std::filesystem::exists(medias / "m2.wav"));
        // The folder and the file without a media in the store show that the removal goes by media
        // and does not empty the directory.
        EXPECT_TRUE(std::filesystem::is_directory(medias / "kept"));
        EXPECT_TRUE(std::filesystem::exists(medias / "notes.wav"));
        EXPECT_TRUE(f.log.contains("Deleting media: "));

        f.dialogs.push_message_answer(Answer { Answer::Kind::Ok, "" });
        // The actor has no project "gone" open. The OK is queued so that the refusal comes from
        // the actor's answer and not from a declined box.
        f.dispatch(command_of(Kind::RequestProjectContentsDelete { true, true }, store::Scope(store::ProjectScope { "gone" })));
        ASSERT_TRUE(f.logged("Failed to dispatch command: Project handle not found for project: "));
        // Other commands may still be queued and are let through; only a contents deletion among
        // them is an error.
        while (auto command = f.commands->try_recv())
            EXPECT_FALSE(command->kind.get_if<Kind::ProjectContentsDelete>()) << "a failed removal queued its command";
    }

}
}
