/*
 * Drives a WindowManager without real windows and checks what comes out of it. The fixture
 * supplies the clock, the quit hook and the window factory, so time moves only when a test changes
 * m_now, and the factory makes FakeWindow objects. Packets mostly go straight into the manager
 * through post(); the frame test also queues some on the handle and calls drain(). Results are
 * read from the shared journal of window calls, the broadcast events and the captured log.
 * Creation itself writes to the journal, so tests interested in later calls clear it after
 * create().
 */
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/window/manager.hpp>

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    // A window that writes down what is done to it.
    struct FakeWindow final : ManagedWindow {
        // The journal is borrowed and must outlive the window. Windows of one fixture share it, so
        // entries keep the order of calls across windows.
        explicit FakeWindow(std::vector<std::string>* journal, WindowId id)
            : journal(journal)
            , id(id)
        {
        }
        // Puts the id in front, so hiding window 2 gives "2:hide". It can be const because it
        // writes through the pointer and changes no member.
        void note(std::string what) const { journal->push_back(fmt::format("{}:{}", id, what)); }
        Result<void> fit_page() override
        {
            note("fit");
            return {};
        }
        // Size and position are plain fields that a test sets directly. Reading them leaves no
        // entry, so extra queries by the manager do not disturb an expected journal.
        PixelSize outer_size() const override { return size; }
        PixelPoint outer_position() const override { return position; }
        Result<void> refresh_theme() override { return {}; }
        void toggle_maximize() override { note("toggle_maximize"); }
        void minimize() override { note("minimize"); }
        void show() override { note("show"); }
        void hide() override { note("hide"); }
        // Always fails, so a drag request shows up as a logged error and not as a journal entry.
        Result<void> start_dragging() override { return Error("no pointer"); }
        void set_min_size(std::uint32_t w, std::uint32_t h) override { note(fmt::format("min {}x{}", w, h)); }
        void set_size(std::uint32_t w, std::uint32_t h) override { note(fmt::format("size {}x{}", w, h)); }
        void set_transparency(double t) override { note(fmt::format("transparency {}", t)); }
        void activate() override { note("activate"); }
        void request_redraw() override { note("redraw"); }
        Result<void> update_framebuffer_views(std::vector<FramebufferView> views) override
        {
            note(fmt::format("views {}", views.size()));
            return {};
        }
        Result<void> evaluate(std::string const& script) override
        {
            // Noted before the failure check, so a script that the page refuses still appears in
            // the journal and differs from one that was never sent.
            note(script);
            if (fail_scripts)
                return Error("page is gone");
            return {};
        }
        // The object's own address serves as the toolkit handle. A test can therefore pass a
        // pointer from m_made to on_configured() and have it matched to the window's id.
        void const* native() const override { return this; }

        std::vector<std::string>* journal;
        WindowId id;
        PixelSize size { 800, 600 };
        PixelPoint position { 0, 0 };
        bool fail_scripts = false;
    };

    class ManagerTest : public ::testing::Test {
    protected:
        ManagerTest()
        {
            auto [handle, queue] = WindowManagerHandle::create();
            // The copy of the handle and the event subscription are taken first, because the
            // handle itself is moved into the manager at the end of the constructor.
            m_handle.emplace(handle);
            m_events = handle.subscribe_events();
            WindowManagerParts parts;
            // The hook captures the fixture, not a time value, so the manager sees every later
            // change to m_now.
            parts.now = [this] { return m_now; };
            parts.quit = [this] { ++m_quits; };
            parts.create_window = [this](WindowOptions options, WindowId id, PageMessageContext context)
                -> Result<std::unique_ptr<ManagedWindow>> {
                EXPECT_EQ(context.window, id);
                // A root of "fail" makes the creation fail on demand. The id has already been
                // handed out by then, and nothing is entered in m_made.
                if (options.root == "fail")
                    return Error("no display");
                auto window = std::make_unique<FakeWindow>(&m_journal, id);
                // Must be taken before the move below, which gives the window to the manager. The
                // map does not own the window and keeps its entry after a close, so use a pointer
                // only while its window is still open.
                m_made[id] = window.get();
                return std::unique_ptr<ManagedWindow>(std::move(window));
            };
            m_manager.emplace(std::move(handle), std::move(queue), std::move(parts));
        }

        // Goes around the queue: the packet has been handled when this returns, so a test can
        // check the effects at once. The separate time lets a test send a packet that is already
        // old.
        void post(WindowManagerPacket packet, Clock::time_point sent_at)
        {
            m_manager->handle(PacketEnvelope { std::move(packet), sent_at });
        }
        void post(WindowManagerPacket packet) { post(std::move(packet), m_now); }

        Result<WindowId> create(std::string root)
        {
            auto [sender, receiver] = rt::oneshot<Result<WindowId>>();
            WindowOptions options;
            options.root = std::move(root);
            post(packet::CreateWindow { std::move(options), std::move(sender) });
            auto answer = receiver.try_recv();
            // This covers only the arrival of a reply. Whether the window was made is in the
            // returned Result, which the caller has to check.
            EXPECT_TRUE(answer && *answer);
            return std::move(answer->value());
        }

        // The events broadcast so far, as short texts.
        std::vector<std::string> events()
        {
            std::vector<std::string> out;
            // Empties the receiver, so a second call gives only what was broadcast in between.
            while (auto received = m_events.try_recv()) {
                auto& value = std::get<WindowManagerEvent>(*received);
                // An event type without a branch becomes "other" and still takes its place in the
                // list, so an unexpected event breaks an exact comparison instead of vanishing.
                out.push_back(std::visit(
                    [](auto const& e) -> std::string {
                        using E = std::decay_t<decltype(e)>;
                        if constexpr (std::is_same_v<E, event::WindowClosed>)
                            return fmt::format("WindowClosed({})", e.window);
                        else if constexpr (std::is_same_v<E, event::WindowVisibilityChanged>)
                            return fmt::format("Visibility({}, {})", e.window, e.visible);
                        else if constexpr (std::is_same_v<E, event::StaleSnapshot>)
                            return fmt::format("StaleSnapshot({})", e.window);
                        else if constexpr (std::is_same_v<E, event::WindowResized>)
                            return fmt::format("Resized({}, {}x{})", e.window, e.width, e.height);
                        else if constexpr (std::is_same_v<E, event::WindowMoved>)
                            return fmt::format("Moved({}, {}, {})", e.window, e.x, e.y);
                        else if constexpr (std::is_same_v<E, event::CloseWindowRequested>)
                            return fmt::format("CloseRequested({})", e.window);
                        else if constexpr (std::is_same_v<E, event::DeepLinkRequested>)
                            return fmt::format("DeepLink({})", e.url);
                        else if constexpr (std::is_same_v<E, event::OpenFileRequested>)
                            return fmt::format("OpenFile({})", e.path.filename().string());
                        else
                            return "other";
                    },
                    value));
            }
            return out;
        }

        // Read from the real clock once, then it stands still until a test adds to it. This makes
        // limits testable to the nanosecond.
        Clock::time_point m_now = Clock::now();
        int m_quits = 0;
        std::vector<std::string> m_journal;
        std::map<WindowId, FakeWindow*> m_made;
        std::optional<WindowManagerHandle> m_handle;
        rt::BroadcastReceiver<WindowManagerEvent> m_events;
        // Declared last so that it is destroyed first: its windows point at m_journal and its
        // hooks at the fixture.
        std::optional<WindowManager> m_manager;
    };

    TEST_F(ManagerTest, IdsCountFromOneAndAFailedCreationUsesOne)
    {
        test_support::CapturedLog log;
        EXPECT_EQ(create("main").value(), 1u);
        auto [sender, receiver] = rt::oneshot<Result<WindowId>>();
        WindowOptions failing;
        failing.root = "fail";
        post(packet::CreateWindow { failing, std::move(sender) });
        auto failed = receiver.try_recv();
        ASSERT_TRUE(failed && *failed);
        EXPECT_EQ((*failed)->error().to_string(), "no display");
        // Without a reply a failure is only logged.
        post(packet::CreateWindow { failing, std::nullopt });
        // The two failed attempts used ids 2 and 3, so this window gets 4. Both failures are
        // logged, including the one whose asker received the error, hence the count of two.
        EXPECT_EQ(create("recorder").value(), 4u);
        EXPECT_EQ(log.count("ERROR zevrat_window::manager: Unable to create window: no display"), 2u);
        EXPECT_EQ(m_manager->window_count(), 2u);
        std::vector<std::string> const fitted { "1:fit", "4:fit" };
        EXPECT_EQ(m_journal, fitted);

        // An asker that has gone: the window stays.
        auto [gone_sender, gone_receiver] = rt::oneshot<Result<WindowId>>();
        { auto dropped = std::move(gone_receiver); }
        // The receiver is already destroyed here, so the reply cannot be delivered. The manager
        // logs the result it could not send, with id 5, and keeps the window as its third.
        WindowOptions options;
        post(packet::CreateWindow { options, std::move(gone_sender) });
        EXPECT_TRUE(log.contains("Unable to send window creation result: Ok(WindowCreationResult { id: 5 })"));
        EXPECT_EQ(m_manager->window_count(), 3u);
    }

    // A frame is shown however late it comes; one that a later frame of the
    // same drain brings again on every channel is skipped, and the skips are
    // reported at most every ten seconds.
    TEST_F(ManagerTest, LateFramesAreShownAndReplacedOnesSkipped)
    {
        test_support::CapturedLog log;
        ASSERT_TRUE(create("main"));
        m_journal.clear();
        auto frames = [](std::vector<std::string> channels) {
            packet::PushChannelData data;
            for (auto& channel : channels)
                data.items.push_back({ std::move(channel), nullptr });
            return data;
        };
        // Handled alone, this frame has no later one to replace it, so it leads to a repaint
        // although it is two seconds old.
        post(frames({ "playback" }), m_now - 2s);
        EXPECT_EQ(m_journal, std::vector<std::string> { "1:redraw" });
        m_journal.clear();

        // Four frame packets in one drain: the two "playback" frames before
        // the last are replaced, the one that also brings "preview" is not,
        // and a packet that only asks for a repaint is never replaced.
        for (auto packet : { frames({ "playback" }), frames({ "playback", "preview" }), frames({ "playback" }),
                 frames({}), frames({ "playback" }) })
            m_handle->post(std::move(packet));
        // Only a drain sees several packets together, which is why these went through the queue
        // and not through post(). The first and third packets are skipped; the second, fourth and
        // fifth each cause one redraw.
        m_manager->drain();
        EXPECT_EQ(m_journal, (std::vector<std::string> { "1:redraw", "1:redraw", "1:redraw" }));

        // Exactly 10 s later: not yet; the next packet after that reports.
        m_now += 10s;
        // Gives the manager an occasion to report without adding a frame or a redraw.
        post(packet::StaleSnapshot { 1 });
        EXPECT_FALSE(log.contains("Skipped"));
        m_now += 1ns;
        post(packet::StaleSnapshot { 1 });
        EXPECT_EQ(log.count("WARN zevrat_window::manager: Skipped 2 window requests"), 1u);
        // Ten seconds have passed again, but nothing was skipped since the last report, so no
        // second one follows.
        m_now += 11s;
        post(packet::StaleSnapshot { 1 });
        EXPECT_EQ(log.count("Skipped"), 1u);
    }

    TEST_F(ManagerTest, PacketsForWindows)
    {
        test_support::CapturedLog log;
        ASSERT_TRUE(create("main"));
        ASSERT_TRUE(create("recorder"));
        m_journal.clear();
        (void)events();
        post(packet::Show { 1 });
        post(packet::Show { 9 });
        post(packet::Hide { 2 });
        post(packet::SetSize { 1, 300, 200 });
        // With no value given, the window receives a transparency of 0.
        post(packet::SetTransparency { 2, std::nullopt });
        post(packet::SetMinSize { 9, 1, 1 });
        post(packet::StartDragging { 1 });
        post(packet::OpenDevtools {});
        // Stale snapshots and closes are announced even for ids without a window, here 7 and 42.
        // Showing window 9, in contrast, gives a warning and no event.
        post(packet::StaleSnapshot { 7 });
        post(packet::Close { 2 });
        post(packet::Close { 42 });
        // Window 2 was closed two packets earlier, so its id is now treated like one that never
        // existed.
        post(packet::SetSize { 2, 1, 1 });
        std::vector<std::string> const journal { "1:show", "2:hide", "1:size 300x200", "2:transparency 0" };
        EXPECT_EQ(m_journal, journal);
        std::vector<std::string> const expected_events { "Visibility(1, true)", "Visibility(2, false)", "StaleSnapshot(7)",
            "WindowClosed(2)", "WindowClosed(42)" };
        EXPECT_EQ(events(), expected_events);
        EXPECT_TRUE(log.contains("WARN zevrat_window::manager: Requested show for unknown window id: 9"));
        EXPECT_TRUE(log.contains("WARN zevrat_window::manager: Requested set min size for unknown window id: 9"));
        EXPECT_TRUE(log.contains("WARN zevrat_window::manager: Requested set size for unknown window id: 2"));
        EXPECT_TRUE(log.contains("ERROR zevrat_window::manager: Unable to start dragging: no pointer"));

        post(packet::Exit {});
        EXPECT_TRUE(m_manager->exit_requested());
        EXPECT_EQ(m_quits, 1);
    }

    TEST_F(ManagerTest, IpcMessagesReachTheirPages)
    {
        test_support::CapturedLog log;
        ASSERT_TRUE(create("main"));
        ASSERT_TRUE(create("recorder"));
        // Window 1 refuses its script, yet window 2 must still get the same broadcast: one failing
        // page does not stop delivery to the others.
        m_made[1]->fail_scripts = true;
        m_journal.clear();
        post(packet::SendIpcMessage { 2, R"("X")" });
        post(packet::SendIpcMessage { 5, "1" });
        post(packet::SendIpcMessage { std::nullopt, "2" });
        // The order in which a message without an id reaches the windows is left open, so those
        // entries are sorted. The first entry, addressed to window 2 alone, stays in place.
        std::sort(m_journal.begin() + 1, m_journal.end());
        std::vector<std::string> const journal { R"(2:window.zevrat.ipc.forward("X"))",
            "1:window.zevrat.ipc.forward(2)", "2:window.zevrat.ipc.forward(2)" };
        EXPECT_EQ(m_journal, journal);
        EXPECT_EQ(log.count("Unable to send IPC message: page is gone"), 1u);
        EXPECT_EQ(log.records().size(), 1u); // An unknown window drops its message silently.
    }

    TEST_F(ManagerTest, ToolkitEventsNameTheirWindow)
    {
        test_support::CapturedLog log;
        ASSERT_TRUE(create("main"));
        (void)events();
        m_made[1]->size = { 1200, 800 };
        m_made[1]->position = { 30, 40 };
        // Only changes are announced. The first call gives a resize and then a move, the second
        // finds the same values and gives nothing, and the third gives just the move to x = 31.
        m_manager->on_configured(m_made[1]);
        m_manager->on_configured(m_made[1]);
        m_made[1]->position = { 31, 40 };
        m_manager->on_configured(m_made[1]);
        m_manager->on_close_requested(m_made[1]);
        int stranger = 0;
        // No window returns this address from native(), so the request ends as a log line and not
        // as an event.
        m_manager->on_close_requested(&stranger);
        std::vector<std::string> const expected { "Resized(1, 1200x800)", "Moved(1, 30, 40)", "Moved(1, 31, 40)",
            "CloseRequested(1)" };
        EXPECT_EQ(events(), expected);
        EXPECT_TRUE(log.contains("Requested close for unknown internal window id: 0x"));
        // A close request from the toolkit is only passed on as an event; the window itself stays.
        EXPECT_EQ(m_manager->window_count(), 1u);
    }

    TEST_F(ManagerTest, OpenUrlsAnnounceDeepLinksAndExistingFiles)
    {
        test_support::CapturedLog log;
        test_support::TempDir dir;
        test_support::write_file(dir / "my project.zvproj", "");
        // The escaped space has to be decoded, or the existing "my project.zvproj" would not be
        // found.
        auto file_url = "file://" + (dir.path() / "my%20project.zvproj").string();
        // Six URLs give three events: both app schemes become deep links and the existing file is
        // opened. The "localhost" URL counts as a local path and fails only because the file is
        // missing, while the last two name other hosts and never become a path.
        m_manager->on_open_urls({ "zevrat-dev://open?x=1", "zevrat://project/1", file_url,
            "file://localhost" + (dir.path() / "missing").string(), "file://server/share/a", "https://example.com/a" });
        std::vector<std::string> const expected { "DeepLink(zevrat-dev://open?x=1)", "DeepLink(zevrat://project/1)",
            "OpenFile(my project.zvproj)" };
        EXPECT_EQ(events(), expected);
        EXPECT_TRUE(log.contains("WARN zevrat_window::manager: Unable to open non-existing file: " + (dir.path() / "missing").string()));
        EXPECT_TRUE(log.contains("Unable to convert URL to file path: file://server/share/a, network shares are not supported"));
        EXPECT_TRUE(log.contains("Unable to convert URL to file path: https://example.com/a, the URL names a host"));
    }

}
}
