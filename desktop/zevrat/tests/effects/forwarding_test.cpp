// The forwarding handlers and the scene split: each command reaches its
// receiver as the one request it stands for; the frame's single error line
// when a receiver is gone; the project open's `create` and the preparation
// that follows it.

#include "fixture.hpp"

#include <zevrat/rt/runtime.hpp>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    using namespace std::chrono_literals;
    using transcription::TranscriptionActorRequest;
    namespace tr = transcription::request;

    // Each command is one request to its receiver, with the command's data.
    TEST(ForwardingHandlers, CommandsReachTheirReceivers)
    {
        EffectsFixture f;
        f.dispatch(command_of(Kind::RequestTeleprompterWindowOpen {}));
        // The close is dispatched only after this packet has been seen. Dispatch merely starts a
        // handler, so two commands sent back to back would leave their order at the window actor
        // to chance.
        ASSERT_TRUE(f.windows.wait_for_packet("CreateWindow(teleprompter)"));
        f.dispatch(command_of(Kind::RequestTeleprompterWindowClose {}));
        ASSERT_TRUE(f.windows.wait_for_packet("Close(1)"));

        f.dispatch(command_of(Kind::RequestMenuShow {}, std::nullopt, 7));
        auto shown = f.next(*f.menu_requests);
        ASSERT_TRUE(shown);
        // The 7 is the command's source window, the third argument of command_of; the scope before
        // it is left empty, so the menu request must take its window from the sender alone.
        EXPECT_EQ(std::get<menu::request::ShowMenu>(*shown).window, 7u);

        f.dispatch(command_of(Kind::RequestPlaybackPlay {}, store::Scope(store::ProjectScope { "p" })));
        auto played = f.next(*f.playback_requests);
        ASSERT_TRUE(played);
        // This stops the test on a wrong request kind; the std::get below would throw instead.
        ASSERT_TRUE(std::holds_alternative<playback::request::Play>(*played));
        EXPECT_EQ(std::get<playback::request::Play>(*played).project_id, "p") << "the play names its project";
        // After the store has applied the new quality.
        dispatch_post_store(f.context, command_of(Kind::SettingsPlaybackQualityUpdate { store::PlaybackQuality {} }));
        // The restart comes from the post-store dispatcher, which is why the command above is not
        // sent through f.dispatch: that helper runs the pre-store one only.
        auto restarted = f.next(*f.playback_requests);
        ASSERT_TRUE(restarted);
        EXPECT_TRUE(std::holds_alternative<playback::request::Restart>(*restarted));

        struct Case {
            std::string_view name;
            GenericCommand command;
            TranscriptionActorRequest expected;
        };
        // The scopes name the project last: ClipScope { "c", "p" } must give "p" and MediaScope {
        // "m2", "q" } must give "q". A handler that took the first id of a scope would fail the
        // first and third rows.
        Case const cases[] = {
            { "pending medias in a clip scope use its project",
                command_of(Kind::RequestProjectTranscribePendingMedias {}, store::Scope(store::ClipScope { "c", "p" })),
                tr::TranscribePendingMedias { "p" } },
            { "an empty media list is still sent",
                command_of(Kind::RequestCancelTranscriptions { {} }, store::Scope(store::ProjectScope { "p" })),
                tr::CancelTranscriptions { "p", {} } },
            { "the medias in their order",
                command_of(Kind::RequestCancelTranscriptions { { "m2", "m1" } },
                    store::Scope(store::MediaScope { "m2", "q" })),
                tr::CancelTranscriptions { "q", { "m2", "m1" } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            f.dispatch(c.command);
            // The request is taken before the next row is dispatched, so the shared queue can't
            // hand one row the request of another.
            auto request = f.next(*f.transcription_requests);
            ASSERT_TRUE(request);
            EXPECT_EQ(transcription::describe(*request), transcription::describe(c.expected));
            // Comparing the lists themselves makes the order count: m2, m1 would not equal a
            // sorted m1, m2. The empty list of the second row must arrive empty.
            if (auto* cancel = std::get_if<tr::CancelTranscriptions>(&*request))
                EXPECT_EQ(cancel->media_ids, std::get<tr::CancelTranscriptions>(c.expected).media_ids);
        }
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

    // The split comes back as the store command with the request's scope (or
    // none) and interaction, the position unchecked; transaction and window
    // are dropped.
    TEST(ForwardingHandlers, SceneSplitComesBackAsTheStoreCommand)
    {
        struct Case {
            std::string_view name;
            std::optional<store::Scope> scope;
            std::optional<std::uint32_t> interaction;
            std::int32_t position;
        };
        Case const cases[] = {
            { "scene scope and interaction kept", store::Scope(store::SceneScope { "s", "p" }), 9, 120 },
            { "no scope stays none", std::nullopt, std::nullopt, 3 },
            { "negative position kept", store::Scope(store::ProjectScope { "p" }), 2, -5 },
        };
        EffectsFixture f;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Window 4 here and transaction 11 below are set so that the two absence checks at the
            // end of the loop can fail; left unset, they would pass even for a handler that copied
            // them.
            auto request = command_of(Kind::RequestProjectSceneSplit { c.position }, c.scope, 4);
            request.interaction = c.interaction;
            request.transaction = 11;
            f.dispatch(request);
            // The test holds the receiving end of the command queue, so the split is only read
            // here and never applied. That is why no project, scene or valid position has to exist
            // in the store.
            auto forwarded = f.next(*f.commands);
            ASSERT_TRUE(forwarded);
            auto const* split = forwarded->kind.get_if<Kind::ProjectSceneSplit>();
            ASSERT_TRUE(split) << forwarded->kind.name();
            EXPECT_EQ(split->position, c.position);
            EXPECT_EQ(forwarded->scope, c.scope);
            EXPECT_EQ(forwarded->interaction, c.interaction);
            EXPECT_FALSE(forwarded->transaction);
            EXPECT_FALSE(forwarded->source_window);
        }
    }

    // A receiver that is gone: one error line, nothing else. A launcher
    // failure reaches the frame the same way, and a notification besides.
    TEST(ForwardingHandlers, FailuresReachTheFrameOnce)
    {
        EffectsFixture f;
        // Destroying the receiver closes the channel while the context still holds the sending
        // handle. The dispatch below still counts as consumed, since f.dispatch asserts that; the
        // failure shows up only in the log.
        f.menu_requests.reset();
        f.dispatch(command_of(Kind::RequestMenuShow {}, std::nullopt, 1));
        ASSERT_TRUE(f.logged("Failed to dispatch command: channel closed"));

        f.dispatch(command_of(Kind::RequestOpenFileInFolder { "/nonexistent/zevrat/file.mov" }));
        ASSERT_TRUE(f.logged("Failed to dispatch command: Failed to open file in folder"));
        // The user is told of it once, in a notification.
        auto told = f.next(*f.commands);
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->kind.get_if<Kind::NotificationCreate>()) << told->kind.name();

        // The project handle puts its own words before "channel closed", so this failure can be
        // told apart from the menu's, whose line has nothing in between.
        f.project_requests.reset();
        f.dispatch(command_of(Kind::RequestProjectOpen { "/tmp/p", std::nullopt, true }));
        ASSERT_TRUE(f.logged("Failed to dispatch command: Failed to send request to project actor: channel closed"));
        // Counts match by substring: the full text fits the menu's line only, while the shorter
        // prefix below fits all three failures, those of the menu, the launcher and the project.
        EXPECT_EQ(f.log.count("Failed to dispatch command: channel closed"), 1u);
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 3u);
        // The launcher's notification was taken above, so an empty queue here means that neither
        // closed channel produced one of its own.
        EXPECT_FALSE(f.commands->try_recv());
    }

    // `create`: absent without create_if_not_exist (a template is then not
    // sent), else present with the template, itself absent when none came.
    TEST(ForwardingHandlers, ProjectOpenAsksForCreateOnlyWhenAllowed)
    {
        struct Case {
            std::string_view name;
            bool create_if_not_exist;
            std::optional<std::string> template_name;
            // The outer level says whether creating is allowed, the inner one whether a template
            // was named. An empty outer value therefore differs from a present one holding an
            // empty inner value.
            std::optional<std::optional<std::string>> create;
        };
        // In the second row std::optional<std::string>() becomes a present outer value with
        // nothing inside, while the std::nullopt of the first row leaves the outer value itself
        // absent.
        Case const cases[] = {
            { "no create, template dropped", false, "example", std::nullopt },
            { "create without template", true, std::nullopt, std::optional<std::string>() },
            { "create from template", true, "example", std::optional<std::string>("example") },
        };
        EffectsFixture f;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            f.dispatch(command_of(Kind::RequestProjectOpen { "/tmp/p", c.template_name, c.create_if_not_exist }));
            auto request = f.next(*f.project_requests);
            ASSERT_TRUE(request);
            auto& open = std::get<project::requests::Open>(*request);
            EXPECT_EQ(open.project_path, "/tmp/p");
            EXPECT_EQ(open.template_name, c.create);
            // Answering with an error ends the open before any preparation, so the rows need no
            // project in the store.
            ASSERT_TRUE(open.reply.send(Error("Project path does not exist")));
            ASSERT_TRUE(f.logged("Failed to dispatch command: Project path does not exist"));
            // Every row waits for the same text; without clearing, the line of the first row would
            // satisfy the wait of the second at once.
            f.log.clear();
        }
    }

    // The opened project is prepared once the store holds it: fresh source
    // bindings, then its entry among the recent projects.
    TEST(ForwardingHandlers, OpenedProjectIsPrepared)
    {
        EffectsFixture f;
        // The project is stored before the open is answered, so the preparation finds it and does
        // not run into its time limit.
        f.edit_store([](store::Root& root) { root.projects["p1"].id = "p1"; });
        f.dispatch(command_of(Kind::RequestProjectOpen { "/tmp/Demo", std::nullopt, false }));
        auto request = f.next(*f.project_requests);
        ASSERT_TRUE(request);
        // Read before the reply is sent, because the handler can only stamp the recent entry after
        // it; this makes it a sound lower bound.
        double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_TRUE(std::get<project::requests::Open>(*request).reply.send(
            project::ProjectMetadata { "p1", "/tmp/Demo\xff", "Demo" }));

        // Both commands share one queue, so reading them in turn also checks their order: bindings
        // first, recent entry second.
        auto refresh = f.next(*f.commands);
        ASSERT_TRUE(refresh);
        EXPECT_TRUE(refresh->kind.get_if<Kind::RequestSourcesRefreshAutoBindings>());
        EXPECT_FALSE(refresh->scope);
        auto insert = f.next(*f.commands);
        ASSERT_TRUE(insert);
        auto const* recent = insert->kind.get_if<Kind::AppActivityRecentProjectsInsert>();
        ASSERT_TRUE(recent);
        EXPECT_EQ(recent->project.id, "p1");
        EXPECT_EQ(recent->project.name, "Demo");
        // The bytes ef 9f bf are the UTF-8 form of U+F7FF, whose low byte is the original ff, so
        // the stored path is valid text and the byte can still be told from it.
        EXPECT_EQ(recent->project.path, "/tmp/Demo\xef\x9f\xbf") << "a byte that is not text is kept as its code point";
        EXPECT_GE(recent->project.last_opened_at, before);
        // The upper bound also pins the unit: a stamp in milliseconds would be about a thousand
        // times too large.
        EXPECT_LT(recent->project.last_opened_at, before + 60);
        EXPECT_EQ(f.log.count("Preparing project: p1"), 1u);
        EXPECT_EQ(f.log.count("Project registered by the store"), 1u);
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

    // A project the store never shows ends the preparation after 3 s, with
    // nothing sent.
    TEST(ForwardingHandlers, PreparationTimesOutWithoutTheProject)
    {
        // The manual clock lets the wait run out without real time passing.
        auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread, .clock = rt::Clock::manual() }).value();
        store_manager::StoreManager store_manager;
        auto [commands, receiver] = rt::bounded<GenericCommand>(4);
        // Called directly rather than through a dispatch, so the error is read from the result and
        // not from the log. The store stays empty throughout, so the awaited project never
        // appears.
        auto prepared = runtime->block_on(
            prepare_project(nullptr, store_manager, commands, project::ProjectMetadata { "p", "/tmp/p", "P" }));
        ASSERT_TRUE(prepared.is_error());
        EXPECT_EQ(prepared.error().to_string(), "Unable to wait for condition, timed out");
        // An empty queue shows that the wait comes before both the bindings refresh and the recent
        // entry.
        EXPECT_FALSE(receiver.try_recv());
    }

    // Only OK confirms; Cancel, No, or a box closed (Cancel) do not. The box
    // is the warning with OK and Cancel, above every window.
    TEST(EffectFrame, ConfirmationGoesOnOnlyOnOk)
    {
        auto runtime = test_support::current_thread();
        dialog::ScriptedDialogBackend dialogs;
        using Answer = dialog::DialogAnswer;
        // Answers are used up in the order they are pushed, one per box. Three are queued for four
        // calls, so the last call finds none.
        dialogs.push_message_answer(Answer { Answer::Kind::Ok, "" });
        dialogs.push_message_answer(Answer { Answer::Kind::Cancel, "" });
        dialogs.push_message_answer(Answer { Answer::Kind::No, "" });
        EXPECT_TRUE(runtime->block_on(confirm(dialogs, "Title", "Text")));
        EXPECT_FALSE(runtime->block_on(confirm(dialogs, "Title", "Text")));
        EXPECT_FALSE(runtime->block_on(confirm(dialogs, "Title", "Text")));
        EXPECT_FALSE(runtime->block_on(confirm(dialogs, "Title", "Text"))) << "no answer queued: the box was closed";
        auto descriptions = dialogs.descriptions();
        // Four descriptions for four calls: the box without a queued answer was shown too. All
        // calls pass the same title and text, so only the first is examined.
        ASSERT_EQ(descriptions.size(), 4u);
        auto const& box = std::get<zevrat::dialog::MessageDialog>(descriptions[0]);
        EXPECT_EQ(box.title(), "Title");
        EXPECT_EQ(box.description(), "Text");
        EXPECT_EQ(box.level(), zevrat::dialog::MessageLevel::Warning);
        EXPECT_TRUE(box.system_modal());
    }

}
}
