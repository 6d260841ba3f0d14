// The main runtime in-process: the start-up rows and their failures, the
// command-line commands, the shutdown, the bounded wait for the runtime
// thread, and the command actor's timing warning.

#include "process/main/runtime/run.hpp"
#include "process/main/runtime/runtime.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zevrat::process::main::runtime {
namespace {

    using namespace std::chrono_literals;
    using Kind = store::commands::CommandKind;

    // A count the rows raise on the runtime's threads and the test waits on,
    // instead of polling it.
    class SignalledCount {
    public:
        void add()
        {
            std::lock_guard lock(m_mutex);
            ++m_value;
            m_changed.notify_all();
        }
        std::size_t value()
        {
            std::lock_guard lock(m_mutex);
            return m_value;
        }
        // False only when the limit, which catches a hang, ran out first.
        bool wait_for(std::size_t wanted)
        {
            std::unique_lock lock(m_mutex);
            return m_changed.wait_for(lock, 60s, [&] { return m_value >= wanted; });
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::size_t m_value { 0 };
    };

    class RuntimeTest : public ::testing::Test {
    protected:
        static void SetUpTestSuite()
        {
            static test_support::TempHome home;
            for (auto const& [key, value] : home.environment())
                ::setenv(key.c_str(), value.c_str(), 1);
            // The rows start services (source detection at once): the built
            // program runs them, never this test binary.
            service::set_service_executable(test_support::zevrat_binary());
        }

        // A window loop of its own for each start-up: it creates windows with
        // ids from 1 and ends on `Exit`, as the main thread's would.
        StartupInputs inputs(MainOptions options = {})
        {
            m_windows.reset();
            m_windows.emplace();
            auto [resources, registrations] = rt::bounded<zevrat::window::ResourceManagerMessage>(16);
            m_registrations.emplace(std::move(registrations));
            return { m_windows->handle(), store_manager::StoreManager(),
                zevrat::window::ResourceManagerHandle(std::move(resources)), UiTarget::Bundled, std::move(options) };
        }

        std::optional<zevrat::window::testing::FakeWindowManager> m_windows;
        std::optional<rt::Receiver<zevrat::window::ResourceManagerMessage>> m_registrations;
        test_support::CapturedLog m_log { zevrat::log::Level::Debug };
    };

    // Rows run in table order, each seeing only the handles of earlier rows;
    // the command actor comes last and the four stoppable actors stop when
    // the runtime is cancelled.
    TEST_F(RuntimeTest, RowsRunInOrderWithEarlierHandlesOnly)
    {
        auto rows = actor_rows();
        std::vector<std::string> order;
        bool recording_saw_later = true, recording_saw_earlier = false;
        std::vector<rt::CancellationToken> done; // window, local capture, player, command
        // Rows that have returned; the lists above are read only after all
        // 29 have, which this count orders.
        SignalledCount finished;
        for (auto& row : rows) {
            auto init = row.init;
            std::string name(row.actor);
            row.init = [&, init, name](Startup& s) {
                order.push_back(name);
                if (name == "recording") {
                    recording_saw_earlier = s.project && s.sound_effect && s.local_capture && s.recovery;
                    recording_saw_later = s.playback || s.player || s.menu || s.command;
                }
                auto result = init(s);
                if (name == "window")
                    done.push_back(s.window->stopped());
                if (name == "local capture")
                    done.push_back(s.local_capture->finished());
                if (name == "player")
                    done.push_back(s.player->finished());
                if (name == "command")
                    done.push_back(s.command->done());
                finished.add();
                return result;
            };
        }
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "rt-test" }).value();
        auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(16);
        rt::CancellationToken cancel;
        auto startup = inputs();
        auto running = rt::spawn(runtime->executor(), "run",
            run(std::move(startup), commands, std::move(receiver), cancel, std::move(rows), StartupWaits { 3s, 1h }));
        if (!finished.wait_for(29)) {
            // Stop the rows before the lists they write go out of scope.
            cancel.cancel();
            (void)runtime->block_on(running.join());
            FAIL() << "only " << finished.value() << " of 29 rows returned";
        }
        ASSERT_EQ(done.size(), 4u);
        for (auto const& token : done)
            EXPECT_FALSE(token.is_cancelled());
        cancel.cancel();
        auto result = runtime->block_on(running.join());
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
        // `run` completes only once all four have finished their loops.
        for (auto const& token : done)
            EXPECT_TRUE(token.is_cancelled());

        ASSERT_EQ(order.size(), 29u);
        EXPECT_EQ(order.front(), "project");
        EXPECT_EQ(order[3], "window");
        EXPECT_EQ(order.back(), "command");
        EXPECT_TRUE(recording_saw_earlier);
        EXPECT_FALSE(recording_saw_later);
        EXPECT_EQ(m_log.count("Window actor shutdown requested, exiting actor loop."), 1u);
    }

    // The project, media and cache actors start with the runtime and their
    // handles reach their users: the media handle is the first resource
    // handler registered; a waveform asked of it goes through the task actor
    // and is read back from the cache actor's folder (no worker could compute
    // it here); a project the project actor creates reaches the store through
    // the command actor.
    TEST_F(RuntimeTest, ProjectMediaAndCacheActorsReachTheirUsers)
    {
        auto rows = actor_rows();
        std::shared_ptr<actors::media::MediaActorHandle> media;
        std::shared_ptr<actors::cache::CacheActorHandle> cache;
        std::optional<actors::task::TaskActorHandle> tasks;
        std::optional<actors::project::ProjectActorHandle> project;
        SignalledCount ready;
        auto init = rows.back().init;
        rows.back().init = [&, init](Startup& s) {
            auto result = init(s);
            media = s.media;
            cache = s.cache;
            tasks = s.task_actor;
            project = s.project;
            ready.add();
            return result;
        };
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "rt-test" }).value();
        auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(16);
        rt::CancellationToken cancel;
        auto startup = inputs();
        auto store = startup.store_manager;
        auto running = rt::spawn(runtime->executor(), "run",
            run(std::move(startup), commands, std::move(receiver), cancel, std::move(rows), StartupWaits { 3s, 1h }));
        ASSERT_TRUE(ready.wait_for(1));
        ASSERT_TRUE(media && cache && tasks && project);

        auto first = m_registrations->blocking_recv();
        ASSERT_TRUE(first);
        auto const* registered = std::get_if<zevrat::window::ResourceManagerMessage::RegisterHandler>(&first->value);
        ASSERT_NE(registered, nullptr);
        EXPECT_EQ(registered->handler, std::static_pointer_cast<zevrat::window::ResourceHandler>(media));

        auto waveform = runtime->block_on([](auto media, auto cache, auto tasks) -> asio::awaitable<Result<std::vector<std::uint8_t>>> {
            while (!co_await cache->directory())
                co_await rt::sleep(5ms);
            std::filesystem::path path = "/recordings/a.wav";
            zevrat::tasks::ComputeWaveformTaskArgs args(zevrat::tasks::forms::ComputeWaveformTaskArgs { path });
            auto request = co_await tasks.template create_request<actors::media::ComputeWaveformTask>(args, task::TaskPriority::Normal);
            if (request.is_error())
                co_return std::move(request).error();
            auto stored = std::make_shared<zevrat::tasks::ComputeWaveformTaskResult>(
                zevrat::tasks::forms::ComputeWaveformTaskResult { { 3, 1, 4 } });
            // Stored under the key the media actor asks with: the request's
            // and the file as it is (here, not there).
            co_await cache->set(actors::media::keyed_by_file(request.value(), path)->hash, std::move(stored));
            co_return co_await media->request_waveform(path);
        }(media, cache, *tasks));
        ASSERT_TRUE(waveform.has_value()) << waveform.error().to_string();
        EXPECT_EQ(waveform.value(), (std::vector<std::uint8_t> { 3, 1, 4 }));

        auto created = runtime->block_on(project->create(std::nullopt));
        ASSERT_TRUE(created.has_value()) << created.error().to_string();
        bool in_store = false;
        for (int i = 0; i < 3000 && !in_store; ++i) {
            in_store = runtime->block_on([](auto store, std::string id) -> asio::awaitable<bool> {
                auto state_lock = store.state();
                auto state = co_await state_lock->read();
                co_return state->store.root.projects.contains(id);
            }(store, created.value().id));
            if (!in_store)
                std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(in_store);

        cancel.cancel();
        auto result = runtime->block_on(running.join());
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
    }

    // A failing row ends the sequence with its context; no later row runs
    // and no main window is asked for.
    TEST_F(RuntimeTest, FailingRowEndsTheSequence)
    {
        for (std::size_t failing : { 0u, 8u, 28u }) {
            auto rows = actor_rows();
            SCOPED_TRACE(std::string(rows[failing].actor));
            std::size_t ran = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                auto init = rows[i].init;
                rows[i].init = [&ran, init, i, failing](Startup& s) -> Result<void> {
                    ++ran;
                    if (i == failing)
                        return Error("boom");
                    return init(s);
                };
            }
            auto expected = fmt::format("{}: boom", rows[failing].failure);
            auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "rt-test" }).value();
            auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(16);
            MainOptions options;
            options.project_path = "/p";
            auto result = runtime->block_on(
                run(inputs(options), commands, std::move(receiver), rt::CancellationToken(), std::move(rows)));
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().to_string(), expected);
            EXPECT_EQ(ran, failing + 1);
        }
    }

    // The project, the deep link and the tool are posted in that order; an
    // unknown tool is logged and posts nothing; a full queue makes the
    // sequence wait rather than drop.
    TEST_F(RuntimeTest, CommandLineCommandsInOrder)
    {
        struct Case {
            std::string tool;
            std::vector<std::string_view> kinds;
        };
        Case const cases[] = {
            { "edit", { "request.project.open", "request.deep_link.open", "request.project.active_tool.update" } },
            { "Edit", { "request.project.open", "request.deep_link.open" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.tool);
            auto rows = actor_rows();
            // The receiver reaches this thread through a reply, which orders
            // its hand-over with the runtime's worker.
            auto [handover, handed] = rt::oneshot<CommandReceiver>();
            auto hand_over = std::make_shared<rt::OneshotSender<CommandReceiver>>(std::move(handover));
            rows.back().init = [hand_over](Startup& s) -> Result<void> {
                (void)hand_over->send(std::move(*s.command_receiver));
                s.command_receiver.reset();
                return {};
            };
            MainOptions options;
            options.project_path = "/projects/a";
            options.template_name = "t";
            options.create_if_not_exist = true;
            options.deep_link = "zevrat://x";
            options.tool = c.tool;
            // One slot, already taken: the first post has to wait.
            auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(1);
            ASSERT_EQ(commands.try_send(store::commands::GenericCommand {}), rt::TrySend::Sent);
            auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "rt-test" }).value();
            rt::CancellationToken cancel;
            auto startup = inputs(options);
                auto running = rt::spawn(runtime->executor(), "run",
                run(std::move(startup), commands, std::move(receiver), cancel, std::move(rows), StartupWaits { 3s, 1h }));
            auto received = handed.blocking_recv();
            ASSERT_TRUE(received);
            std::optional<CommandReceiver> taken(std::move(received).value());
            std::this_thread::sleep_for(20ms);
            std::vector<std::string_view> kinds;
            auto first = taken->blocking_recv(); // the placeholder
            ASSERT_TRUE(first);
            // The actors that load stored state at start announce it on the
            // same queue; only the requests are the command line's.
            auto next_request = [&] {
                auto next = taken->blocking_recv();
                while (next && !next->kind.name().starts_with("request."))
                    next = taken->blocking_recv();
                return next;
            };
            for (std::size_t i = 0; i < c.kinds.size(); ++i) {
                auto next = next_request();
                ASSERT_TRUE(next);
                kinds.push_back(next->kind.name());
                if (auto const* open = next->kind.get_if<Kind::RequestProjectOpen>()) {
                    EXPECT_EQ(open->project_path, "/projects/a");
                    EXPECT_EQ(open->template_, std::optional<std::string>("t"));
                    EXPECT_TRUE(open->create_if_not_exist);
                    EXPECT_FALSE(next->scope);
                }
            }
            EXPECT_EQ(kinds, c.kinds);
            cancel.cancel();
            EXPECT_TRUE(runtime->block_on(running.join()).has_value());
            while (auto left = taken->try_recv())
                EXPECT_FALSE(left->kind.name().starts_with("request.")) << left->kind.name();
            EXPECT_EQ(m_log.count("Unknown tool: Edit"), c.tool == "Edit" ? 1u : 0u);
            }
    }

    // A finished runtime is not waited for at all; a stuck one is given up
    // after the limit, with one line per poll.
    TEST_F(RuntimeTest, ShutdownWaitIsBounded)
    {
        auto handle = [](bool finished) {
            RuntimeHandle h;
            h.thread = std::make_shared<RuntimeThreadState>();
            h.thread->finished = finished;
            return h;
        };
        auto clock = rt::Clock::manual();
        auto before = clock.now();
        EXPECT_EQ(wait_shutdown(handle(true), { 5000ms, 100ms, clock }), ShutdownOutcome::Finished);
        EXPECT_EQ(clock.now(), before);
        EXPECT_EQ(m_log.count("Waiting for runtime to shutdown..."), 0u);

        auto stuck = handle(false);
        auto token = stuck.cancellation;
        EXPECT_EQ(wait_shutdown(std::move(stuck), { 5000ms, 100ms, clock }), ShutdownOutcome::TimedOut);
        EXPECT_TRUE(token.is_cancelled());
        EXPECT_EQ(clock.now() - before, 5000ms);
        EXPECT_EQ(m_log.count("Waiting for runtime to shutdown..."), 50u);
    }

    // A finished thread is joined: what it does after saying so (its
    // thread-locals' destructors, freeing its stack) is over before the
    // process goes on to exit.
    TEST_F(RuntimeTest, FinishedThreadIsJoined)
    {
        RuntimeHandle h;
        h.thread = std::make_shared<RuntimeThreadState>();
        std::atomic<bool> ended { false };
        h.runner.thread = std::thread([state = h.thread, &ended] {
            state->finished = true;
            std::this_thread::sleep_for(200ms);
            ended = true;
        });
        EXPECT_EQ(wait_shutdown(std::move(h), { 5000ms, 1ms }), ShutdownOutcome::Finished);
        EXPECT_TRUE(ended);
    }

    TEST(CommandActor, SlowDispatchWarning)
    {
        using actors::command::slow_dispatch_warning;
        EXPECT_FALSE(slow_dispatch_warning("Effect handler", "request.undo", 10ms));
        EXPECT_EQ(slow_dispatch_warning("Effect handler", "request.undo", 10ms + 1ns),
            std::optional<std::string>("Effect handler for command 'request.undo' took 10ms to complete"));
        EXPECT_EQ(slow_dispatch_warning("Effect handler (post-store)", "request.update", 2s + 999999ns),
            std::optional<std::string>("Effect handler (post-store) for command 'request.update' took 2000ms to complete"));
    }

    TEST(Runtime, ToolNamesAreExact)
    {
        EXPECT_EQ(parse_tool("script"), store::ActiveProjectTool::Script);
        EXPECT_EQ(parse_tool("record"), store::ActiveProjectTool::Record);
        EXPECT_EQ(parse_tool("edit"), store::ActiveProjectTool::Edit);
        EXPECT_FALSE(parse_tool("Edit"));
        EXPECT_FALSE(parse_tool("edit "));
    }

}
}
