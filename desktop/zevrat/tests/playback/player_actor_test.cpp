// The player actor over scripted services: which medias are announced and
// when, the one autoplay, requests for other sessions, replacing a session,
// status reports as player.update and frames by media id.

#include "process/main/runtime/actors/player/player_actor.hpp"

#include <zevrat/rt/select.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <set>

namespace zevrat::process::main::runtime::actors::player {
namespace {

    using namespace std::chrono_literals;
    using store::commands::GenericCommand;
    namespace main_msg = service::player_main;

    // What the scripted services saw: (service index, message) in order.
    struct Services {
        // The spawn callback runs on the runtime's threads while the tests read from their own, so
        // both sides take this mutex around the fields below.
        std::mutex mutex;
        // The three vectors grow together, one entry for each service that started, so a position
        // in them is that service's index. The senders stay here after a service is gone, which
        // lets a test send as the service of a replaced session.
        std::vector<rt::Sender<service::PlayerServiceMessage>> to_actor;
        std::vector<rt::CancellationToken> released;
        std::vector<service::PlayerArgs> args;
        // Good for one start: the spawn callback clears it as it fails, so the registration after
        // the failed one starts normally.
        bool fail_next = false;
    };

    // One service as the actor holds it. What the actor sends comes out on a queue shared by all
    // services, tagged with the index, so a test sees in one order which service got what. What
    // the service says goes the other way, through its entry in `Services::to_actor`.
    class ScriptedService final : public PlayerService {
    public:
        ScriptedService(std::size_t index, rt::Sender<std::pair<std::size_t, service::PlayerMainMessage>> seen,
            rt::Receiver<service::PlayerServiceMessage> messages, rt::CancellationToken released)
            : m_index(index)
            , m_seen(std::move(seen))
            , m_messages(std::move(messages))
            , m_released(std::move(released))
        {
        }
        // The token shares its state with the copy in `Services::released`, so destroying the
        // service is what `released()` waits for. The actor makes no call for this; it only has to
        // drop its pointer.
        ~ScriptedService() override { m_released.cancel(); }
        asio::awaitable<Result<void>> send(service::PlayerMainMessage message) override
        {
            std::pair<std::size_t, service::PlayerMainMessage> item { m_index, std::move(message) };
            co_return co_await m_seen.send(std::move(item));
        }
        asio::awaitable<Result<rt::Receiver<service::PlayerServiceMessage>>> take_receiver() override
        {
            if (!m_messages)
                co_return Error("service receiver is not available");
            co_return std::move(*m_messages);
        }

    private:
        std::size_t m_index;
        rt::Sender<std::pair<std::size_t, service::PlayerMainMessage>> m_seen;
        std::optional<rt::Receiver<service::PlayerServiceMessage>> m_messages;
        rt::CancellationToken m_released;
    };

    // The location and the duration of 5 s return in the expected texts: `media("m1", true)`
    // announced with offset 1.5 reads "MediaUpdate m1 /medias/m1.mp4 1.5 5". A media that is not
    // ready is `Recording`, not failed.
    store::Media media(std::string id, bool ready)
    {
        store::Media m;
        m.id = id;
        m.kind = store::MediaKind::Video;
        m.location = "/medias/" + id + ".mp4";
        m.duration = 5.0;
        if (ready)
            m.status = store::MediaStatus(store::MediaStatus::Ready {});
        else
            m.status = store::MediaStatus(store::MediaStatus::Recording {});
        return m;
    }

    // An offset left out stays empty here; it is the actor that turns it into the 0 seen in the
    // announcements.
    service::PlayerMedia player_media(std::string id, std::optional<double> offset = std::nullopt)
    {
        return { std::move(id), store::MediaKind::Video, offset };
    }

    class PlayerActorTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            auto [seen_tx, seen_rx] = rt::bounded<std::pair<std::size_t, service::PlayerMainMessage>>(256);
            m_seen.emplace(std::move(seen_rx));
            auto [commands_tx, commands_rx] = rt::bounded<GenericCommand>(256);
            m_commands.emplace(std::move(commands_rx));
            auto [frames_tx, frames_rx] = rt::bounded<zevrat::window::ChannelFrame>(256);
            m_frames.emplace(std::move(frames_rx));

            PlayerActorContext context;
            // A coroutine lambda reads its captures from the closure and not from its own frame,
            // so the closure in the context has to live until a start has finished.
            context.spawn_service = [services = m_services, seen_tx](service::PlayerArgs args)
                -> asio::awaitable<Result<std::unique_ptr<PlayerService>>> {
                // The lock is held for the whole body, which has no `co_await`, so it is released
                // on the thread that took it. A suspension added below would break that.
                std::lock_guard lock(services->mutex);
                if (services->fail_next) {
                    services->fail_next = false;
                    co_return Error("the service could not start");
                }
                auto [to_actor, messages] = rt::bounded<service::PlayerServiceMessage>(64);
                // Taken before the push, so it is the position the new entries get. A failed start
                // returns earlier and uses up no index: after service 0 and one failure the next
                // service is 1.
                auto index = services->to_actor.size();
                services->to_actor.push_back(to_actor);
                services->released.emplace_back();
                services->args.push_back(std::move(args));
                std::unique_ptr<PlayerService> made
                    = std::make_unique<ScriptedService>(index, seen_tx, std::move(messages), services->released.back());
                co_return made;
            };
            context.commands = commands_tx;
            // `try_send` does not wait, and its result is dropped: a frame that finds the queue of
            // 256 full is lost instead of stopping the actor.
            context.framebuffers = [frames_tx](std::vector<zevrat::window::ChannelFrame> frames) mutable -> Result<void> {
                for (auto& frame : frames)
                    (void)frames_tx.try_send(std::move(frame));
                return {};
            };
            context.store_manager = m_store;
            // Short periods keep the tests quick, and the waits in them are sized by these: 200 ms
            // without a message spans about twenty of these checks.
            context.medias_check_period = 10ms;
            // `checks_stop()` relies on this value: its quiet window of 100 ms is five such
            // periods. A longer period here needs a longer window there, or a watch still running
            // could pass for a stopped one.
            context.look_period = 20ms;
            // The medias' files are the scripted services' names only: every
            // check passes, unless a test holds it.
            context.check_recording = [check = m_check](std::filesystem::path const&, tasks::RecordingExpectation const&) {
                // The call is counted before the wait, so a held check already shows in
                // `checks()`. Waiting gives the mutex up, which lets `checks()` and `hold()` go on
                // while a check is blocked.
                std::unique_lock lock(check->mutex);
                ++check->calls;
                check->changed.wait(lock, [&] { return !check->held; });
                return Result<void> {};
            };
            // The actor is running from here on, with a store that shares its state with
            // `m_store`; what `put_project` writes later reaches it without another call.
            m_handle = PlayerActor::spawn(m_runtime->executor(), std::move(context));
            put_project({ media("m1", true), media("m2", false), media("m3", true) });
        }

        // Lets go of the checks first, because a test that stopped at a failed assertion may have
        // left one held, and the shutdown could then wait on it. Some tests have shut the actor
        // down already, so a second shutdown has to return as well.
        void TearDown() override
        {
            hold(false);
            m_runtime->block_on(m_handle.shutdown());
        }

        // The file checks the actor asked for; a held one waits until let go.
        struct Check {
            std::mutex mutex;
            std::condition_variable changed;
            bool held = false;
            std::size_t calls = 0;
        };

        // The flag changes under the mutex the waiting checks use, so a check cannot miss the
        // notification between testing `held` and going to sleep.
        void hold(bool held)
        {
            std::lock_guard lock(m_check->mutex);
            m_check->held = held;
            m_check->changed.notify_all();
        }

        // The count runs over the whole test and is not reset, so callers compare it with an
        // earlier reading, as in `checks_reach(checks() + 2)` for two more looks from now.
        std::size_t checks()
        {
            std::lock_guard lock(m_check->mutex);
            return m_check->calls;
        }

        // Whether the checks reach `count` within 10 s.
        bool checks_reach(std::size_t count)
        {
            auto const until = std::chrono::steady_clock::now() + 10s;
            while (checks() < count && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            return checks() >= count;
        }

        // Whether no check starts for 100 ms (five looks) within 10 s, then
        // none for another 200 ms: what a look started before its watch
        // stopped may still add, but no further look.
        bool checks_stop()
        {
            // Every new check restarts the 100 ms window: one seen at 90 ms moves the earliest end
            // of the loop to about 190 ms. A watch that looks every 20 ms keeps restarting it
            // until the 10 s are over, and the result is false.
            auto const until = std::chrono::steady_clock::now() + 10s;
            auto seen = checks();
            auto since = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - since < 100ms) {
                if (std::chrono::steady_clock::now() > until)
                    return false;
                std::this_thread::sleep_for(5ms);
                if (auto now = checks(); now != seen) {
                    seen = now;
                    since = std::chrono::steady_clock::now();
                }
            }
            // `seen` is the count at the end of the quiet window, so a single check during this
            // sleep makes the comparison fail.
            std::this_thread::sleep_for(200ms);
            return checks() == seen;
        }

        // Takes the actor's commands up to its player.update saying `status`.
        bool reported(store::PlayerStatus status)
        {
            // Commands passed over are gone, other statuses among them, so a later call cannot
            // find a status that an earlier one skipped. The 10 s limit applies to each command,
            // not to the whole search.
            for (;;) {
                auto command = next(*m_commands);
                if (!command)
                    return false;
                auto const* update = command->kind.get_if<store::commands::CommandKind::PlayerUpdate>();
                if (update && update->status == status)
                    return true;
            }
        }

        void put_project(std::vector<store::Media> medias)
        {
            // The store and the medias are parameters, not captures, so the coroutine's own frame
            // holds them across the wait for the write lock.
            m_runtime->block_on([](store_manager::StoreManager store, std::vector<store::Media> medias) -> asio::awaitable<void> {
                auto state = store.state();
                auto guard = co_await state->write();
                // Creates the project on the first call and finds it again afterwards. Only the
                // given ids are overwritten: putting `m2` alone leaves `m1` and `m3` as they were.
                auto& project = guard->store.root.projects["p"];
                project.id = "p";
                for (auto& m : medias) {
                    auto id = m.id;
                    project.medias[id] = std::move(m);
                }
            }(m_store, std::move(medias)));
        }

        // Blocks the test's thread until an item comes. A limit that runs out and a queue that has
        // ended both give an empty result, so callers cannot tell the two apart.
        template<typename T> std::optional<T> next(rt::Receiver<T>& receiver, rt::Duration limit = 10s)
        {
            return m_runtime->block_on([](rt::Receiver<T>& r, rt::Duration limit) -> asio::awaitable<std::optional<T>> {
                auto event = co_await rt::select(r, rt::Timeout::after(limit));
                if (event.index() == 1)
                    co_return std::nullopt;
                co_return std::move(std::get<0>(event));
            }(receiver, limit));
        }

        // Whether the actor lets the `index`th service go within `limit`.
        bool released(std::size_t index, rt::Duration limit = 10s)
        {
            rt::CancellationToken token;
            {
                // The token is copied out under the lock and awaited without it; holding the mutex
                // through the wait would block a service start for as long.
                std::lock_guard lock(m_services->mutex);
                token = m_services->released.at(index);
            }
            return m_runtime->block_on([](rt::CancellationToken token, rt::Duration limit) -> asio::awaitable<bool> {
                auto event = co_await rt::select(token, rt::Timeout::after(limit));
                co_return event.index() == 0;
            }(token, limit));
        }

        // The next message a service got, as "<index> <what>".
        std::string next_seen(rt::Duration limit = 10s)
        {
            // Numbers come out in their shortest form, 5.0 as "5" and 2.5 as "2.5", which is how
            // the expected texts spell them. "nothing" stands for no message within `limit`.
            auto item = next(*m_seen, limit);
            if (!item)
                return "nothing";
            auto const& [index, message] = *item;
            // The last branch takes whatever type is not named before it, so a further message
            // type needs its own branch ahead of it to be told from a pause.
            std::string what = std::visit(
                [](auto const& m) -> std::string {
                    using M = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<M, main_msg::MediaUpdate>)
                        return fmt::format("MediaUpdate {} {} {} {}", m.id, m.location.string(), m.start_offset, m.duration);
                    else if constexpr (std::is_same_v<M, main_msg::Seek>)
                        return fmt::format("Seek {}", m.time);
                    else if constexpr (std::is_same_v<M, main_msg::Play>)
                        return "Play";
                    else
                        return "Pause";
                },
                message);
            return fmt::format("{} {}", index, what);
        }

        void to_actor(std::size_t index, service::PlayerServiceMessage message)
        {
            // `at()` throws for a service that has not started, and a registration that returned
            // does not prove a start. Tests therefore first wait for a message or a report of the
            // session before they speak as its service.
            rt::Sender<service::PlayerServiceMessage> sender;
            {
                std::lock_guard lock(m_services->mutex);
                sender = m_services->to_actor.at(index);
            }
            // A failed assertion here leaves only this helper, and the test's body goes on after
            // the call. The same holds for `run()`.
            ASSERT_EQ(sender.try_send(std::move(message)), rt::TrySend::Sent);
        }

        void run(asio::awaitable<Result<void>> step)
        {
            auto result = m_runtime->block_on(std::move(step));
            ASSERT_TRUE(result) << result.error().to_string();
        }

        // The actor's check callback holds a second reference, and the last test watches the use
        // count fall back to 1 to see that it was dropped.
        std::shared_ptr<Check> m_check = std::make_shared<Check>();
        // Declared before the runtime, so it is destroyed after it and is still there for whatever
        // the runtime's threads log.
        test_support::CapturedLog m_log;
        std::unique_ptr<rt::Runtime> m_runtime = test_support::multi_thread(2);
        store_manager::StoreManager m_store;
        std::shared_ptr<Services> m_services = std::make_shared<Services>();
        std::optional<rt::Receiver<std::pair<std::size_t, service::PlayerMainMessage>>> m_seen;
        std::optional<rt::Receiver<GenericCommand>> m_commands;
        std::optional<rt::Receiver<zevrat::window::ChannelFrame>> m_frames;
        // Declared last and so destroyed first, while the runtime it was spawned on still exists.
        PlayerActorHandle m_handle;
    };

    // Ready medias go out in the page's order (a repeated id once, with its
    // first offset; none means 0), the others once they are ready, and the
    // autoplay Play comes once, after the last.
    TEST_F(PlayerActorTest, AnnouncesReadyMediasInOrderThenAutoplaysOnce)
    {
        // `m2` is still recording, so `m1` and `m3` pass it. The second `m1`, with offset 9,
        // neither announces the media again nor changes its 1.5.
        ASSERT_TRUE(m_handle.register_session(
            "p", "s1", { player_media("m1", 1.5), player_media("m2"), player_media("m1", 9), player_media("m3") }, true));
        EXPECT_EQ(next_seen(), "0 MediaUpdate m1 /medias/m1.mp4 1.5 5");
        EXPECT_EQ(next_seen(), "0 MediaUpdate m3 /medias/m3.mp4 0 5");
        put_project({ media("m2", true) });
        EXPECT_EQ(next_seen(), "0 MediaUpdate m2 /medias/m2.mp4 0 5");
        EXPECT_EQ(next_seen(), "0 Play");
        // The pause is the next message seen after the one Play, so no second autoplay came before
        // it.
        run(m_handle.pause("s1"));
        EXPECT_EQ(next_seen(), "0 Pause");
        std::lock_guard lock(m_services->mutex);
        ASSERT_EQ(m_services->args.size(), 1u);
        // The repeated id is dropped only from the announcements; the service itself is started
        // with all four entries as the page gave them.
        EXPECT_EQ(m_services->args[0].medias.size(), 4u);
    }

    // A media the preview waits for that is `Error` for a reason a look at
    // its file does not mend (here a take's file removed during it) leaves
    // the preview `Idle`, not loading, also while the service still reports
    // loading; once the media is `Ready` the preview loads and plays.
    TEST_F(PlayerActorTest, AMediaInErrorLeavesThePreviewIdleUntilItIsReady)
    {
        auto failed = media("m2", false);
        failed.status = store::MediaStatus(
            store::MediaStatus::Error { "The recording was removed during the take: /medias/m2.mp4" });
        // Put before the registration, so the session finds the error at its first look and does
        // not report a recording media first.
        put_project({ failed });
        // Unlike `reported()`, this takes exactly the next command and skips none, so an extra or
        // different command in between fails the comparison.
        auto next_status = [&] {
            auto command = next(*m_commands);
            auto const* update = command ? command->kind.get_if<store::commands::CommandKind::PlayerUpdate>() : nullptr;
            return update ? std::optional(update->status) : std::nullopt;
        };
        ASSERT_TRUE(m_handle.register_session("p", "s1", { player_media("m1"), player_media("m2") }, true));
        EXPECT_EQ(next_status(), store::PlayerStatus::Idle);
        to_actor(0, service::player_service::UpdatePlayer { store::PlayerStatus::Loading, 0.0, 5.0 });
        EXPECT_EQ(next_status(), store::PlayerStatus::Idle);
        // Not even the ready `m1` is announced while `m2` is in error, whereas in the test before
        // a media still recording holds back only itself and the autoplay.
        EXPECT_EQ(next_seen(200ms), "nothing");
        EXPECT_FALSE(next(*m_commands, 100ms).has_value()) << "said more than once";
        // The medias were checked many times during the waits above, yet the reason is logged
        // once.
        EXPECT_EQ(m_log.count("The preview cannot play media m2: The recording was removed during the take: /medias/m2.mp4"), 1u);

        put_project({ media("m2", true) });
        EXPECT_EQ(next_seen(), "0 MediaUpdate m1 /medias/m1.mp4 0 5");
        EXPECT_EQ(next_seen(), "0 MediaUpdate m2 /medias/m2.mp4 0 5");
        EXPECT_EQ(next_seen(), "0 Play");
        // The same report that was turned into `Idle` above now passes unchanged, since no media
        // is in error any more.
        to_actor(0, service::player_service::UpdatePlayer { store::PlayerStatus::Loading, 0.0, 5.0 });
        EXPECT_EQ(next_status(), store::PlayerStatus::Loading);
    }

    // Requests for another session are logged and dropped, without a session
    // silently; Play after the service reported End is a play alone (the
    // session rewinds, in its own order); status
    // reports become player.update commands of the session's project.
    TEST_F(PlayerActorTest, RequestsFollowTheCurrentSession)
    {
        // Comes before the first registration on purpose: it is the request made without a
        // session, and it still has to succeed.
        run(m_handle.play("s1"));
        ASSERT_TRUE(m_handle.register_session("p", "s1", {}, true));
        run(m_handle.play("s2"));
        run(m_handle.pause("s2"));
        run(m_handle.seek("s2", 1));
        ASSERT_TRUE(m_handle.unregister_session("s2"));
        // Serves as a fence. Its message being the first one seen shows that none of the requests
        // before it reached the service, and the log is read only after it.
        run(m_handle.seek("s1", 2.5));
        EXPECT_EQ(next_seen(), "0 Seek 2.5");
        for (auto const* text : { "Attempted to play session s2 from player actor, but session is different",
                 "Attempted to pause session s2 from player actor, but session is different",
                 "Attempted to seek session s2 from player actor, but session is different",
                 "Attempted to unregister session s2 from player actor, but it is not registered" })
            EXPECT_EQ(m_log.count(text), 1u) << text;

        to_actor(0, service::player_service::UpdatePlayer { store::PlayerStatus::End, 4.0, 4.5 });
        auto command = next(*m_commands);
        ASSERT_TRUE(command);
        auto const* update = command->kind.get_if<store::commands::CommandKind::PlayerUpdate>();
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->status, store::PlayerStatus::End);
        EXPECT_EQ(update->time, 4.0);
        EXPECT_EQ(update->duration, 4.5);
        // The state names the session it is of, so a page with two previews
        // tells whose it shows.
        EXPECT_EQ(update->session_id, "s1");
        ASSERT_TRUE(command->scope);
        EXPECT_EQ(*command->scope->project_id(), "p");
        // After `End` the next message must be Play itself; a Seek to 0 sent by the actor would
        // show up here first.
        run(m_handle.play("s1"));
        EXPECT_EQ(next_seen(), "0 Play");
        // A session without medias never plays by itself.
        EXPECT_EQ(next_seen(200ms), "nothing");
    }

    // The same id again changes nothing; another id replaces the session only
    // once its service has started, and a failed start keeps the old one.
    TEST_F(PlayerActorTest, RegistrationsReplaceTheSessionOnlyWhenTheNewOneStarts)
    {
        ASSERT_TRUE(m_handle.register_session("p", "s1", {}, false));
        // Project, medias and autoplay all differ, so if the repeated id were taken as a new
        // session, a second service would start and the play below would reach index 1.
        ASSERT_TRUE(m_handle.register_session("other", "s1", { player_media("m1") }, true));
        {
            std::lock_guard lock(m_services->mutex);
            m_services->fail_next = false;
        }
        run(m_handle.play("s1"));
        EXPECT_EQ(next_seen(), "0 Play");
        {
            std::lock_guard lock(m_services->mutex);
            m_services->fail_next = true;
        }
        // Returns success although the start fails: the result says only that the actor took the
        // request. The failure shows in the log, and `s1` still answers.
        ASSERT_TRUE(m_handle.register_session("p", "s2", {}, false));
        run(m_handle.pause("s1"));
        EXPECT_EQ(next_seen(), "0 Pause");
        EXPECT_EQ(m_log.count("Failed to handle player actor request: the service could not start"), 1u);

        ASSERT_TRUE(m_handle.register_session("p", "s3", {}, false));
        // Waiting for service 1 to get this Play makes sure the replacement is complete before the
        // tokens are read.
        run(m_handle.play("s3"));
        EXPECT_EQ(next_seen(), "1 Play");
        std::lock_guard lock(m_services->mutex);
        EXPECT_EQ(m_services->to_actor.size(), 2u);
        EXPECT_TRUE(m_services->released[0].is_cancelled());
        EXPECT_FALSE(m_services->released[1].is_cancelled());
    }

    // Frames go to the framebuffer named by their media id, also those of a
    // replaced session's service; with no session they are dropped.
    TEST_F(PlayerActorTest, FramesGoToTheFramebufferOfTheirMedia)
    {
        // Two pixels of 4 bytes make a row of 8 bytes, and two rows make the 16 bytes of the
        // plane.
        std::vector<sample::OwnedVideoSample::Plane> planes { { std::vector<std::byte>(16, std::byte { 1 }), 8 } };
        sample::OwnedVideoSample frame(2, 2, time::Time { 0, 1000 }, sample::video_format::RGBA {}, std::move(planes));
        auto packet = [&](std::string id) -> service::PlayerServiceMessage {
            return service::player_service::VideoPacket { std::move(id), sample::video::to_packet(frame) };
        };
        ASSERT_TRUE(m_handle.register_session("p", "s1", {}, false));
        ASSERT_TRUE(m_handle.register_session("p", "s2", {}, false));
        // Shows that service 1 has started, which sending as it requires; service 0 belongs to the
        // replaced `s1` by then.
        run(m_handle.play("s2"));
        EXPECT_EQ(next_seen(), "1 Play");
        to_actor(1, packet("m1"));
        to_actor(0, packet("m2"));
        // A set, because the two packets travel on separate queues and may arrive in either order.
        std::set<std::string> channels;
        for (int i = 0; i < 2; ++i) {
            auto shown = next(*m_frames);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->sample->width(), 2u);
            channels.insert(shown->channel);
        }
        EXPECT_EQ(channels, (std::set<std::string> { "m1", "m2" }));
        ASSERT_TRUE(m_handle.unregister_session("s2"));
        // The service's messages come on a queue of their own: the packet
        // below is sent once the actor has let the session (and so its
        // service) go, not merely been asked to.
        ASSERT_TRUE(released(1)) << "the unregistered session's service was never let go";
        to_actor(1, packet("m3"));
        run(m_handle.play("s2"));
        EXPECT_FALSE(next(*m_frames, 200ms));
    }

    TEST_F(PlayerActorTest, AnEndedActorRefusesRequests)
    {
        // `TearDown()` shuts the same actor down once more, so this test also covers a repeated
        // shutdown.
        m_runtime->block_on(m_handle.shutdown());
        auto reg = m_handle.register_session("p", "s1", {}, false);
        ASSERT_FALSE(reg);
        EXPECT_EQ(reg.error().to_string(), "Failed to register player actor, channel is closed");
        auto unreg = m_handle.unregister_session("s1");
        ASSERT_FALSE(unreg);
        EXPECT_EQ(unreg.error().to_string(), "Failed to unregister player actor, channel is closed");
        // Registering and unregistering word the closed channel in their own way, while a play
        // passes on the channel's own error.
        auto play = m_runtime->block_on(m_handle.play("s1"));
        ASSERT_FALSE(play);
        EXPECT_EQ(play.error().to_string(), "channel closed");
    }

    // While the preview plays its files are looked at every period off the
    // actor's path: a look that blocks holds neither frames nor requests, no
    // look runs while it does not play, and none outlives its session or the
    // actor.
    TEST_F(PlayerActorTest, ItsFilesAreLookedAtOnlyWhileItPlaysAndNeverHoldTheActor)
    {
        using service::player_service::UpdatePlayer;
        std::vector<sample::OwnedVideoSample::Plane> planes { { std::vector<std::byte>(16, std::byte { 1 }), 8 } };
        sample::OwnedVideoSample frame(2, 2, time::Time { 0, 1000 }, sample::video_format::RGBA {}, std::move(planes));
        ASSERT_TRUE(m_handle.register_session("p", "s1", { player_media("m1") }, false));
        EXPECT_EQ(next_seen(), "0 MediaUpdate m1 /medias/m1.mp4 0 5");
        to_actor(0, UpdatePlayer { store::PlayerStatus::Paused, 0.0, 5.0 });
        // The quiet window may start only once the actor has taken the pause; its report is the
        // sign of that.
        ASSERT_TRUE(reported(store::PlayerStatus::Paused));
        EXPECT_TRUE(checks_stop()) << "looked at while paused";

        // Held before the preview plays, so the very first look blocks and the count stands at
        // `before + 1` until it is let go.
        hold(true);
        auto const before = checks();
        to_actor(0, UpdatePlayer { store::PlayerStatus::Playing, 0.5, 5.0 });
        ASSERT_TRUE(checks_reach(before + 1)) << "not looked at while playing";
        to_actor(0, service::player_service::VideoPacket { "m1", sample::video::to_packet(frame) });
        EXPECT_TRUE(next(*m_frames, 5s)) << "a frame waited for the look";
        run(m_handle.seek("s1", 2.0));
        EXPECT_EQ(next_seen(5s), "0 Seek 2") << "a request waited for the look";
        // By now a frame and a seek have gone through with the look still blocked. With `before`
        // at 3 the count must be 4 here, and letting go must bring it to at least 7, three further
        // looks.
        EXPECT_EQ(checks(), before + 1) << "a second look while the first blocks";
        hold(false);
        EXPECT_TRUE(checks_reach(before + 4)) << "the looks do not go on while it plays";

        to_actor(0, UpdatePlayer { store::PlayerStatus::Paused, 2.0, 5.0 });
        ASSERT_TRUE(reported(store::PlayerStatus::Paused));
        EXPECT_TRUE(checks_stop()) << "looked at after a pause";
        to_actor(0, UpdatePlayer { store::PlayerStatus::Playing, 2.0, 5.0 });
        EXPECT_TRUE(checks_reach(checks() + 2)) << "not looked at when it plays again";
        ASSERT_TRUE(m_handle.unregister_session("s1"));
        // Unregistering only asks for the end of the session, so the test waits for the service to
        // be let go before it expects the looks to stop.
        ASSERT_TRUE(released(0));
        EXPECT_TRUE(checks_stop()) << "looked at after its session closed";

        ASSERT_TRUE(m_handle.register_session("p", "s2", { player_media("m1") }, false));
        EXPECT_EQ(next_seen(), "1 MediaUpdate m1 /medias/m1.mp4 0 5");
        to_actor(1, UpdatePlayer { store::PlayerStatus::Playing, 0.0, 5.0 });
        // Makes sure looks are running when the shutdown comes; otherwise the quiet after it would
        // prove nothing.
        EXPECT_TRUE(checks_reach(checks() + 2));
        m_runtime->block_on(m_handle.shutdown());
        EXPECT_TRUE(checks_stop()) << "looked at after the actor ended";
        // Nothing of the actor's holds its check any more.
        auto const until = std::chrono::steady_clock::now() + 10s;
        // Polled, because a thread of the runtime may drop the last copy of the callback a little
        // after the shutdown has returned. The one reference left is the fixture's own.
        while (m_check.use_count() > 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(m_check.use_count(), 1);
    }

}
}
