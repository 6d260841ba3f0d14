#include "fixture.hpp"

namespace zevrat::process::main::runtime::actors::window::testing {
namespace {

    namespace wm = zevrat::window;
    using DialogAnswerKind = zevrat::dialog::MessageDialogResult::Kind;

    class Frame final : public wm::VideoSample {
    public:
        Frame(std::uint32_t width, std::uint32_t height)
            : m_width(width)
            , m_height(height)
        {
        }
        std::uint32_t width() const override { return m_width; }
        std::uint32_t height() const override { return m_height; }

    private:
        std::uint32_t m_width;
        std::uint32_t m_height;
    };

    ChannelFrame frame(std::string channel, std::uint32_t width, std::uint32_t height)
    {
        return ChannelFrame { std::move(channel), std::make_shared<Frame>(width, height) };
    }

    // Each kind's options, and a page that starts with a snapshot of the store.
    TEST(WindowActor, OpensEachKindWithItsOptionsAndASnapshot)
    {
        ActorFixture f;
        EXPECT_EQ(f.run(f.actor->create_main_window()).value(), 1u);
        EXPECT_EQ(f.run(f.actor->create_recorder_window(true)).value(), 2u);
        EXPECT_EQ(f.run(f.actor->create_teleprompter_window()).value(), 3u);
        auto created = f.manager.created();
        ASSERT_EQ(created.size(), 3u);
        auto const& main = created[0];
        EXPECT_EQ(main.root, "main");
        EXPECT_FALSE(main.title || main.position || main.transparency || main.always_on_top);
        EXPECT_EQ(main.min_size, (wm::WindowSize { 600, 600 }));
        EXPECT_EQ(main.size, (wm::WindowSize { 1200, 800 }));
        EXPECT_TRUE(main.exclude_from_capture && main.maximizable && main.resizable);
        EXPECT_EQ(std::get<wm::ui_location::Url>(main.location).url, "http://127.0.0.1:34256/");
        auto const& floating = created[1];
        EXPECT_EQ(floating.root, "floating-recorder");
        EXPECT_EQ(floating.position, wm::WindowPosition(wm::position::Anchored { wm::WindowAnchor::TopRight }));
        EXPECT_EQ(floating.size, (wm::WindowSize { 250, 300 }));
        EXPECT_TRUE(floating.always_on_top && !floating.maximizable && !floating.resizable);
        auto const& teleprompter = created[2];
        EXPECT_EQ(teleprompter.root, "teleprompter");
        EXPECT_EQ(teleprompter.position, wm::WindowPosition(wm::position::TopCenter {}));
        EXPECT_TRUE(teleprompter.always_on_top && teleprompter.maximizable);
        ASSERT_TRUE(f.manager.wait_for([&] { return f.manager.scripts(3).size() == 1; }));
        for (WindowId id = 1; id <= 3; ++id)
            EXPECT_EQ(script_kinds(f.manager.scripts(id)), std::vector<std::string> { "StoreSnapshot" });
    }

    // A second main window ends the requester's wait with an error; a second
    // recorder of the same kind or teleprompter answers the open one's id (a
    // recorder re-opened for a new target goes on to prepare its sources).
    TEST(WindowActor, SecondCreationCreatesNothing)
    {
        ActorFixture f;
        test_support::CapturedLog log(zevrat::log::Level::Debug);
        ASSERT_TRUE(f.run(f.actor->create_main_window()));
        ASSERT_TRUE(f.run(f.actor->create_recorder_window(false)));
        ASSERT_TRUE(f.run(f.actor->create_teleprompter_window()));
        EXPECT_FALSE(f.run(f.actor->create_main_window()));
        EXPECT_EQ(f.run(f.actor->create_recorder_window(false)).value(), 2u);
        EXPECT_EQ(f.run(f.actor->create_teleprompter_window()).value(), 3u);
        EXPECT_EQ(f.manager.created().size(), 3u);
        for (auto text : { "Requested to create main window, but it is already created",
                 "Requested to create full recorder window, but it is already created",
                 "Requested to create teleprompter window, but it is already created" })
            EXPECT_EQ(log.count(std::string("DEBUG zevrat::process::main::runtime::actors::window: ") + text), 1u)
                << text;
    }

    // A failed location or a refused creation leaves nothing tracked: the
    // next request tries again.
    TEST(WindowActor, FailedCreationIsLoggedAndNotTracked)
    {
        int calls = 0;
        ActorFixture f(64, [&calls]() -> Result<UiLocation> {
            if (calls++ == 0)
                return Error("Failed to get parent directory");
            return UiLocation { wm::ui_location::Html { "x" } };
        });
        test_support::CapturedLog log;
        EXPECT_FALSE(f.run(f.actor->create_main_window()));
        f.manager.fail_next_create("no display");
        EXPECT_FALSE(f.run(f.actor->create_main_window()));
        EXPECT_EQ(f.run(f.actor->create_main_window()).value(), 1u);
        EXPECT_EQ(log.count("Failed to handle window actor request: Failed to get parent directory"), 1u);
        EXPECT_EQ(log.count("Failed to handle window actor request: Failed to create window: no display"), 1u);
    }

    // Opening one recorder closes the other, which stays tracked (its close
    // request still asks the command actor) until its close is announced.
    TEST(WindowActor, RecorderSwapClosesTheOtherOnItsAnnouncement)
    {
        ActorFixture f;
        f.manager.announce_closes(false);
        ASSERT_EQ(f.run(f.actor->create_recorder_window(false)).value(), 1u);
        ASSERT_EQ(f.run(f.actor->create_recorder_window(true)).value(), 2u);
        EXPECT_EQ(f.packets(), (std::vector<std::string> { "CreateWindow(recorder)", "Close(1)", "CreateWindow(floating-recorder)" }));
        f.manager.raise(wm::event::CloseWindowRequested { 1 });
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.recorder.close","focus_window":true})");
        f.manager.raise(wm::event::WindowClosed { 1 });
        f.manager.raise(wm::event::CloseWindowRequested { 1 });
        ASSERT_TRUE(f.wait_for_packet("Close(1)") && f.manager.wait_for([&] { return f.packets().size() == 4; }));
        EXPECT_EQ(f.packets().back(), "Close(1)");
    }

    // Closing through the frame: main asks for the exit, a recorder for its
    // close, the teleprompter and unknown windows close at once.
    TEST(WindowActor, CloseRequestsByKind)
    {
        ActorFixture f;
        ASSERT_TRUE(f.run(f.actor->create_main_window()));
        ASSERT_TRUE(f.run(f.actor->create_recorder_window(true)));
        ASSERT_TRUE(f.run(f.actor->create_teleprompter_window()));
        f.manager.raise(wm::event::CloseWindowRequested { 1 });
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.exit"})");
        f.manager.raise(wm::event::CloseWindowRequested { 2 });
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.recorder.close","focus_window":true})");
        f.manager.raise(wm::event::CloseWindowRequested { 3 });
        EXPECT_TRUE(f.wait_for_packet("Close(3)"));
        f.manager.raise(wm::event::CloseWindowRequested { 42 });
        EXPECT_TRUE(f.wait_for_packet("Close(42)"));
    }

    // A page that closes the main window itself leaves the process without a
    // window: the actor asks for the exit when main's close is announced.
    TEST(WindowActor, MainWindowClosedAsksForExit)
    {
        ActorFixture f;
        ASSERT_TRUE(f.run(f.actor->create_main_window()));
        auto events = f.actor->subscribe();
        f.manager.handle().post(wm::packet::Close { 1 });
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.exit"})");
        auto closed = f.run(events.recv());
        EXPECT_EQ(std::get<actor_event::WindowClosed>(std::get<WindowActorEvent>(closed)).window, 1u);
    }

    // A file handed over by the desktop opens as the project it names,
    // whatever the bytes of its path.
    TEST(WindowActor, OpenFileRequestsOpenTheirProject)
    {
        ActorFixture f;
        f.manager.raise(zevrat::window::event::OpenFileRequested { "/home/u/Talk/project.zvproj" });
        auto open = f.next_command();
        ASSERT_TRUE(open);
        auto const* request = open->kind.get_if<CommandKind::RequestProjectOpen>();
        ASSERT_TRUE(request) << open->kind.name();
        EXPECT_EQ(request->project_path, "/home/u/Talk/project.zvproj");
        EXPECT_FALSE(request->create_if_not_exist);

        // A path that is not text is asked as its text form, read back to
        // the same bytes.
        f.manager.raise(zevrat::window::event::OpenFileRequested { "/home/u/bad\xff name/project.zvproj" });
        auto odd = f.next_command();
        ASSERT_TRUE(odd);
        auto const* odd_request = odd->kind.get_if<CommandKind::RequestProjectOpen>();
        ASSERT_TRUE(odd_request) << odd->kind.name();
        EXPECT_EQ(odd_request->project_path, "/home/u/bad\xef\x9f\xbf name/project.zvproj");
        f.barrier();
        EXPECT_FALSE(f.commands.try_recv());
    }

    // Reopening a window the user moved puts it where it was; main never
    // gets a position.
    TEST(WindowActor, ReopeningUsesTheLastPosition)
    {
        ActorFixture f;
        for (bool floating : { true, false }) {
            auto id = f.run(f.actor->create_recorder_window(floating)).value();
            f.manager.raise(wm::event::WindowMoved { id, 10, -20 });
        }
        auto teleprompter = f.run(f.actor->create_teleprompter_window()).value();
        f.manager.raise(wm::event::WindowMoved { teleprompter, 7, 8 });
        EXPECT_EQ(f.next_kind(), R"({"kind":"windows.teleprompter_window.update","window":{"id":3,"visible":true}})");
        f.run(f.actor->send(request::CloseRecorderWindows {})).value();
        f.run(f.actor->send(request::CloseTeleprompterWindow {})).value();
        ASSERT_TRUE(f.wait_for_packet("Close(3)"));
        EXPECT_EQ(f.next_kind(), R"({"kind":"windows.teleprompter_window.update","window":null})");
        ASSERT_TRUE(f.run(f.actor->create_recorder_window(true)));
        ASSERT_TRUE(f.run(f.actor->create_recorder_window(false)));
        ASSERT_TRUE(f.run(f.actor->create_teleprompter_window()));
        auto created = f.manager.created();
        ASSERT_EQ(created.size(), 6u);
        wm::WindowPosition moved = wm::position::Absolute { 10, -20 };
        EXPECT_EQ(created[3].position, moved);
        EXPECT_EQ(created[4].position, moved);
        EXPECT_EQ(created[5].position, wm::WindowPosition(wm::position::Absolute { 7, 8 }));
    }

    // Main hides while a visible recorder is tracked, only when its state
    // differs, and comes back (shown and activated) once the recorder is gone.
    TEST(WindowActor, MainHidesWhileARecorderIsVisible)
    {
        ActorFixture f;
        ASSERT_TRUE(f.run(f.actor->create_main_window()));
        ASSERT_TRUE(f.run(f.actor->create_recorder_window(true)));
        f.manager.raise(wm::event::WindowMoved { 2, 1, 1 });
        ASSERT_TRUE(f.wait_for_packet("Hide(1)"));
        f.barrier();
        f.manager.raise(wm::event::WindowResized { 2, 5, 5 });
        f.barrier();
        f.run(f.actor->send(request::CloseRecorderWindows {})).value();
        ASSERT_TRUE(f.wait_for_packet("Activate(1)"));
        EXPECT_EQ(f.packets(),
            (std::vector<std::string> {
                "CreateWindow(main)", "CreateWindow(floating-recorder)", "Hide(1)", "Close(2)", "Show(1)", "Activate(1)" }));
    }

    // Two locks keep main hidden until both are released; the first hides it
    // at once, the last one's drop shows and activates it, and a release
    // beyond the last changes nothing.
    TEST(WindowActor, InvisibilityLocksNest)
    {
        ActorFixture f;
        ASSERT_TRUE(f.run(f.actor->create_main_window()));
        auto first = f.run(f.actor->acquire_main_window_invisibility_lock()).value();
        ASSERT_TRUE(f.wait_for_packet("Hide(1)"));
        f.barrier();
        std::optional<MainWindowInvisibilityLock> second(f.run(f.actor->acquire_main_window_invisibility_lock()).value());
        // In the place of `first`'s drop, which happens at the end.
        f.run(f.actor->send(request::ReleaseMainWindowInvisibility {})).value();
        f.run(f.actor->activate_main_window()).value();
        ASSERT_TRUE(f.wait_for_packet("Activate(1)"));
        EXPECT_EQ(f.packets(), (std::vector<std::string> { "CreateWindow(main)", "Hide(1)", "Activate(1)" }));
        second.reset();
        ASSERT_TRUE(f.manager.wait_for([&] { return f.packets().size() == 5; }));
        EXPECT_EQ(f.packets()[3], "Show(1)");
        EXPECT_EQ(f.packets()[4], "Activate(1)");
    }

    // Only a channel's first frame and its size changes are announced.
    TEST(WindowActor, ChannelSizeChangesAreAnnounced)
    {
        ActorFixture f;
        auto push = [&](std::vector<ChannelFrame> items) {
            request::PushChannelData request { std::move(items) };
            f.run(f.actor->send(std::move(request))).value();
        };
        push({ frame("a", 10, 20) });
        push({ frame("a", 10, 20) });
        push({ frame("a", 11, 20), frame("b", 5, 5) });
        push({ frame("b", 5, 5), frame("a", 11, 21) });
        EXPECT_EQ(f.next_kind(),
            R"({"kind":"app.framebuffer.metadata.update","metadatas":[{"id":"a","width":10.0,"height":20.0}]})");
        EXPECT_EQ(f.next_kind(),
            R"({"kind":"app.framebuffer.metadata.update","metadatas":[{"id":"a","width":11.0,"height":20.0},{"id":"b","width":5.0,"height":5.0}]})");
        EXPECT_EQ(f.next_kind(),
            R"({"kind":"app.framebuffer.metadata.update","metadatas":[{"id":"a","width":11.0,"height":21.0}]})");
        ASSERT_TRUE(f.manager.wait_for_packets(4));
        EXPECT_EQ(f.packets(),
            (std::vector<std::string> { "PushChannelData(a)", "PushChannelData(a)", "PushChannelData(a,b)",
                "PushChannelData(b,a)" }));
    }

    // Frame producers never wait: while the actor waits for room to announce
    // a size, the request queue keeps 8 batches and drops the rest; once the
    // actor has ended, pushing fails.
    TEST(WindowActor, PushingChannelDataNeverWaits)
    {
        ActorFixture f(1);
        ASSERT_TRUE(f.actor->try_push_channel_data({ frame("a", 1, 1) }));
        ASSERT_TRUE(f.actor->try_push_channel_data({ frame("b", 1, 1) }));
        ASSERT_TRUE(f.wait_for_packet("PushChannelData(b)"));
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(f.actor->try_push_channel_data({ frame("c", 1, 1) }));
        for (auto channel : { "a", "b", "c" })
            EXPECT_NE(f.next_kind().find(fmt::format(R"("id":"{}")", channel)), std::string::npos) << channel;
        ASSERT_TRUE(f.manager.wait_for([&] { return f.packets().size() == 10; }));
        f.run(f.actor->shutdown());
        EXPECT_TRUE(f.manager.wait_for([&] {
            auto pushed = f.actor->try_push_channel_data({});
            return !pushed && pushed.error().to_string() == "window actor request channel closed";
        }));
        EXPECT_EQ(f.packets().size(), 10u);
    }

    // A page command reaches the command actor stamped with its window, and
    // a full queue delays it but never drops it.
    TEST(WindowActor, PageCommandsWaitForRoomAndCarryTheirWindow)
    {
        ActorFixture f(1);
        test_support::CapturedLog log;
        auto text_of = [](CommandKind kind, std::string_view more) {
            return R"({"type":"ipc","message":{"kind":)" + kind_text(command_of(std::move(kind))) + std::string(more) + "}}";
        };
        auto filler = text_of(CommandKind::RequestOpenDevtools {}, "");
        auto page = text_of(CommandKind::RequestExit {}, R"(,"source_window":9)");
        ASSERT_TRUE(f.manager.handle().page_messages().send(wm::PageMessage { 5, filler }));
        ASSERT_TRUE(f.manager.handle().page_messages().send(wm::PageMessage { 3, page }));
        ASSERT_TRUE(f.manager.wait_for([&] { return log.count("command channel is busy") == 1; }));
        EXPECT_EQ(log.count("ERROR zevrat::process::main::runtime::actors::window: Failed to send command to the main "
                            "actor, command channel is busy: GenericCommand { kind: RequestExit"),
            1u);
        auto first = f.next_command();
        auto second = f.next_command();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->source_window, 5u);
        EXPECT_EQ(kind_text(*second), R"({"kind":"request.exit"})");
        EXPECT_EQ(second->source_window, 3u);
    }

    // Every road a window's user takes comes out of the one queue in the
    // order it was taken, as that window's command: page texts, a key chord
    // matching an accelerator of the application menu, an entry of the
    // application menu and of a context menu chosen over the window. A chord
    // or an id that no menu knows sends nothing, and a later menu takes the
    // place of the one before.
    TEST(WindowActor, EveryRoadOfAWindowTakesItsTurnAsThatWindowsCommand)
    {
        ActorFixture f;
        auto scoped = [](CommandKind kind) {
            auto command = command_of(std::move(kind));
            command.scope = store::Scope(store::ProjectScope { "p" });
            return command;
        };
        wm::menu_item::Item undo { "undo", "Undo", true, true, true, wm::WindowMenuAccelerator { "KeyZ", false, false, false, true } };
        wm::menu_item::Item redo { "redo", "Redo", true, true, true, wm::WindowMenuAccelerator { "KeyZ", true, false, false, true } };
        MenuCommands app { { "undo", scoped(CommandKind::RequestUndo {}) }, { "redo", scoped(CommandKind::RequestRedo {}) } };
        ASSERT_TRUE(f.run(f.actor->send(request::UpdateAppMenu {
            { wm::menu_item::Submenu { "Edit", true, true, true, { undo, redo } } }, app })));
        ASSERT_TRUE(f.run(f.actor->send(request::ShowContextMenu { 4, { wm::menu_item::Item { "scene_delete", "Delete" } },
            { { "scene_delete", command_of(CommandKind::RequestExit {}) } } })));
        ASSERT_TRUE(f.wait_for_packet("ShowContextMenu(4, 1)"));

        auto rename = [](std::string name) {
            return R"({"type":"ipc","message":{"kind":{"kind":"project.name.update","name":")" + name
                + R"("},"scope":{"kind":"Project","project_id":"p"}}})";
        };
        auto chord = [](bool shift, std::string code = "KeyZ") {
            return R"({"type":"control","message":{"type":"shortcut","ctrl":true,"shift":)" + std::string(shift ? "true" : "false")
                + R"(,"meta":false,"alt":false,"code":")" + code + R"("}})";
        };
        struct Road {
            wm::PageMessage message;
            std::string sent; // "none": nothing
        };
        Road const roads[] = {
            { { 4, rename("N1") }, R"({"kind":"project.name.update","name":"N1"})" },
            { { 4, chord(false) }, R"({"kind":"request.undo"})" },
            { { 4, {}, "undo" }, R"({"kind":"request.undo"})" },
            { { 4, rename("N2") }, R"({"kind":"project.name.update","name":"N2"})" },
            { { 7, chord(true) }, R"({"kind":"request.redo"})" },
            { { 7, chord(false, "KeyQ") }, "none" },
            { { 4, {}, "no_such_item" }, "none" },
            { { 4, {}, "scene_delete" }, R"({"kind":"request.exit"})" },
            { { 7, rename("N3") }, R"({"kind":"project.name.update","name":"N3"})" },
        };
        for (auto const& road : roads) {
            wm::PageMessage message = road.message;
            ASSERT_TRUE(f.manager.handle().page_messages().send(std::move(message)));
        }
        for (auto const& road : roads) {
            if (road.sent == "none")
                continue;
            SCOPED_TRACE(road.sent);
            auto command = f.next_command();
            ASSERT_TRUE(command);
            EXPECT_EQ(kind_text(*command), road.sent);
            EXPECT_EQ(command->source_window, road.message.window);
            if (road.sent.find("request.") != std::string::npos && road.sent != R"({"kind":"request.exit"})")
                EXPECT_EQ(command->scope, store::Scope(store::ProjectScope { "p" }));
        }
        EXPECT_FALSE(f.commands.try_recv()) << "a chord or id no menu knows sent a command";
        // A shortcut is the page's request, never a packet for the loop.
        auto packets = f.packets();
        EXPECT_EQ(std::count_if(packets.begin(), packets.end(), [](auto const& p) { return p.rfind("Shortcut", 0) == 0; }), 0);
    }

    // A reloaded page is told of once, by a notification named for its
    // window, and a burst of its ends once; a page that is not reloaded again shows one box, and its
    // answer asks for the application's exit. A second such page asks for
    // nothing more.
    TEST(WindowActor, APageProcessEndIsToldOfAndAPageLostEndsTheApplication)
    {
        ActorFixture f;
        ASSERT_TRUE(f.run(f.actor->create_main_window()));
        ASSERT_TRUE(f.run(f.actor->create_recorder_window(true)));
        f.dialogs.push_message_answer({ DialogAnswerKind::Ok, {} });
        f.manager.raise(wm::event::PageProcessEnded { 2, "crashed", true });
        auto told = f.next_kind();
        EXPECT_NE(told.find(R"("title":"The recorder stopped and was reloaded")"), std::string::npos) << told;
        EXPECT_NE(told.find("The web view behind its page crashed."), std::string::npos) << told;
        // A burst of ends of the same page is told once; another window's
        // end is told all the same.
        f.manager.raise(wm::event::PageProcessEnded { 2, "crashed", true });
        f.manager.raise(wm::event::PageProcessEnded { 2, "crashed", true });
        f.manager.raise(wm::event::PageProcessEnded { 1, "crashed", true });
        told = f.next_kind();
        EXPECT_NE(told.find(R"("title":"The main window stopped and was reloaded")"), std::string::npos) << told;
        f.barrier();
        EXPECT_FALSE(f.commands.try_recv());
        f.manager.raise(wm::event::PageProcessEnded { 1, "exceeded its memory limit", false });
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.exit"})");
        auto boxes = f.dialogs.descriptions();
        ASSERT_EQ(boxes.size(), 1u);
        auto const& box = std::get<zevrat::dialog::MessageDialog>(boxes[0]);
        EXPECT_EQ(box.title(), "Zevrat stopped working");
        // Not modal: the main window's close button works while it is up.
        EXPECT_FALSE(box.system_modal());
        EXPECT_NE(box.description().find("The page of the main window stopped again and again (its web view exceeded "
                                         "its memory limit)"),
            std::string::npos)
            << box.description();
        f.manager.raise(wm::event::PageProcessEnded { 2, "crashed", false });
        f.barrier();
        EXPECT_EQ(f.dialogs.descriptions().size(), 1u);
        EXPECT_FALSE(f.commands.try_recv());
    }

    TEST(WindowActor, ShutdownEndsTheLoop)
    {
        auto f = std::make_unique<ActorFixture>();
        test_support::CapturedLog log;
        f->run(f->actor->shutdown());
        EXPECT_TRUE(f->actor->stopped().is_cancelled());
        EXPECT_EQ(log.lines(),
            std::vector<std::string> { "INFO zevrat::process::main::runtime::actors::window: Window actor shutdown "
                                       "requested, exiting actor loop." });
    }

}
}
