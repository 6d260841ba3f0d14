// The handlers that pass a page request on to one actor: each command
// reaches the right queue as the one request it stands for, with its fields
// unchanged; a stopped actor leaves the frame's single error line and nothing
// else. Then the few that do more: the teleprompter's transparency, the
// binding follow-up, permissions and the login page.

#include "fixture.hpp"

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include "api/urls.hpp"

#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    using namespace std::chrono_literals;
    namespace tr = transcription::request;
    namespace kinds = zevrat::tasks::forms::request_permissions_args;

    // Each actor's request type has an overload of this name, so a case can compare one line of
    // text. An alternative without its own branch comes back as "other: " plus its description,
    // which fails the comparison and says what arrived.
    std::string text_of(transcription::TranscriptionActorRequest const& request)
    {
        // The ids are joined in the order they are held: m2, m1, m2 for project p gives
        // "TranscribeMedias(p, [m2,m1,m2])", so a sorted or deduplicated list would show in the
        // text.
        if (auto const* transcribe = std::get_if<tr::TranscribeMedias>(&request))
            return fmt::format("TranscribeMedias({}, [{}])", transcribe->project_id,
                fmt::join(transcribe->media_ids, ","));
        if (std::holds_alternative<tr::CancelAllTranscriptions>(request))
            return "CancelAllTranscriptions";
        return "other: " + transcription::describe(request);
    }

    // The page's command of `kind` for the project "p".
    GenericCommand in_p(Kind kind)
    {
        // The scope is what gives a command without fields its project: RequestPlaybackUnregister,
        // which is built empty, is expected as "Unregister(p)".
        return command_of(std::move(kind), store::Scope(store::ProjectScope { "p" }));
    }

    std::string text_of(recording::RecordingActorRequest const& request)
    {
        namespace r = recording::request;
        // PrepareSources is handled apart because its list belongs in the text. An empty list
        // gives "PrepareSources([])", which differs from no request at all.
        if (auto const* prepare = std::get_if<r::PrepareSources>(&request)) {
            std::vector<std::string> sources;
            for (auto const& prepared : prepare->sources)
                sources.push_back(prepared.source);
            return fmt::format("PrepareSources([{}])", fmt::join(sources, ","));
        }
        // The names stand in the order of the variant's alternatives, since index() picks them.
        // PrepareSources keeps slot 0 although it has returned above; without it every later name
        // would move by one. A new alternative needs its name at the same position here.
        constexpr char const* names[] = { "PrepareSources", "StartCountdown", "SkipCountdown", "CancelCountdown",
            "StartRecording", "StopRecording", "PauseRecording", "ResumeRecording" };
        return names[request.index()];
    }

    std::string text_of(playback::PlaybackActorRequest const& request)
    {
        namespace r = playback::request;
        // Times print in fmt's shortest form, so 10.0 reads "Seek(10)" and -1.5 reads
        // "Seek(-1.5)". The expected strings in the cases depend on this.
        if (auto const* seek = std::get_if<r::Seek>(&request))
            return fmt::format("Seek({})", seek->time);
        if (auto const* set = std::get_if<r::SetParameter>(&request))
            return fmt::format("SetParameter({}, {})", set->key, set->value);
        if (std::holds_alternative<r::Pause>(request))
            return "Pause";
        if (std::holds_alternative<r::Play>(request))
            return "Play";
        // Register and Unregister carry a project id, so the text also shows which project the
        // handler took from the command's scope.
        if (auto const* reg = std::get_if<r::Register>(&request))
            return fmt::format("Register({})", reg->project_id);
        if (auto const* unreg = std::get_if<r::Unregister>(&request))
            return fmt::format("Unregister({})", unreg->project_id);
        if (std::holds_alternative<r::Restart>(request))
            return "Restart";
        // An alternative without a branch is told by its index, so a wrong request still gives a
        // readable mismatch and not an exception.
        return fmt::format("other {}", request.index());
    }

    // Play, Pause, Seek and Unregister name their session here, unlike playback's Play, Pause and
    // Seek. The merging of waiting seeks depends on the session, so the text has to show it.
    std::string text_of(player::PlayerActorRequest const& request)
    {
        namespace r = player::request;
        if (auto const* play = std::get_if<r::Play>(&request))
            return fmt::format("Play({})", play->session_id);
        if (auto const* pause = std::get_if<r::Pause>(&request))
            return fmt::format("Pause({})", pause->session_id);
        if (auto const* seek = std::get_if<r::Seek>(&request))
            return fmt::format("Seek({}, {})", seek->session_id, seek->time);
        if (auto const* unreg = std::get_if<r::Unregister>(&request))
            return fmt::format("Unregister({})", unreg->session_id);
        return fmt::format("other {}", request.index());
    }

    std::string text_of(local_capture::LocalCaptureRequest const& request)
    {
        if (std::holds_alternative<local_capture::request::Restart>(request))
            return "Restart";
        return fmt::format("other {}", request.index());
    }

    std::string text_of(permission::RequestPermissionsTaskArgs const& kind)
    {
        // Picked by index(), so the order must match the alternatives of the task's arguments. If
        // Camera and Microphone changed places here, the cases for those two permissions would
        // fail although the handlers were right.
        constexpr char const* names[] = { "Screen", "Camera", "Microphone", "Accessibility" };
        return names[kind.index()];
    }

    // The permission actor's request operation, written down; it fails with
    // `error` when one is set.
    class RecordedPermissionRequests final : public permission::PermissionRequests {
    public:
        // The kind is noted before the error is looked at, so a request that fails can still be
        // read with take(). The error is copied under the lock and the result is returned after
        // the lock is released.
        asio::awaitable<Result<void>> request(permission::RequestPermissionsTaskArgs kind) const override
        {
            std::optional<std::string> error;
            {
                std::lock_guard lock(m_mutex);
                m_kinds.push_back(text_of(kind));
                error = m_error;
            }
            if (error)
                co_return Error(*error);
            co_return Result<void> {};
        }
        // Hands out the oldest kind and removes it, or returns no value at once when there is
        // none. It does not wait, which lets next_request() poll it like the receivers.
        std::optional<std::string> take()
        {
            std::lock_guard lock(m_mutex);
            if (m_kinds.empty())
                return std::nullopt;
            auto first = m_kinds.front();
            m_kinds.erase(m_kinds.begin());
            return first;
        }
        // The error stays set for later requests as well. Set it before the command is dispatched,
        // because request() copies it when it runs.
        void fail_with(std::string error)
        {
            std::lock_guard lock(m_mutex);
            m_error = std::move(error);
        }

    private:
        // Mutable, as the list below is, because request() is const in the interface it overrides
        // and still has to lock and record.
        mutable std::mutex m_mutex;
        mutable std::vector<std::string> m_kinds;
        std::optional<std::string> m_error;
    };

    // The effects fixture with a queue read by the test for every further
    // receiver these handlers address.
    struct RequestsFixture : EffectsFixture {
        // The base fixture and the member initialisers are done before this body runs, so context
        // and permission_requests can be used here. For each channel the sending end goes into the
        // context inside its actor's handle, and the receiving end stays with the test.
        RequestsFixture()
        {
            auto detached = local_capture::LocalCaptureActorHandle::detached();
            context.local_capture = detached.handle;
            local_capture_requests.emplace(std::move(detached.requests));
            // The capacity of 8 is part of a test: TransportRequestsKeepTheirOrderPastAFullQueue
            // sends eight seeks to fill this queue before the ninth command has to wait. Change
            // both together.
            auto [player_sender, player_receiver] = rt::bounded<player::PlayerActorRequest>(8);
            context.player = player::PlayerActorHandle(std::move(player_sender));
            player_requests.emplace(std::move(player_receiver));
            // The account queue takes its size from the actor's own constant, while the other
            // bounded queues made here have a fixed 8.
            auto [account_sender, account_receiver] = rt::bounded<account::AccountRequest>(account::request_capacity);
            context.account = account::AccountActorHandle(std::move(account_sender));
            account_requests.emplace(std::move(account_receiver));
            auto [update_sender, update_receiver] = rt::bounded<update::UpdateRequest>(8);
            context.update = update::UpdateActorHandle(std::move(update_sender));
            update_requests.emplace(std::move(update_receiver));
            auto [refresh_sender, refresh_receiver] = rt::bounded<permission::RefreshPermissions>(8);
            // The permission handle has two ways out: a permission request calls the shared
            // recorder, while a refresh goes through this channel. That is why next_request()
            // looks in two places for permissions.
            context.permission = permission::PermissionActorHandle(permission_requests, std::move(refresh_sender));
            refresh_requests.emplace(std::move(refresh_receiver));
        }

        // The next request any receiver got, named by its receiver, waiting
        // up to `limit`; "none" when nothing came.
        std::string next_request(rt::Duration limit = 5s)
        {
            auto until = std::chrono::steady_clock::now() + limit;
            // The check comes after the pass, so a limit of 0s still looks at every receiver once.
            // Calls with 0s use this to ask whether anything is there at this moment.
            do {
                // Receivers are tried in a fixed order. Requests of one queue come out as they
                // were sent, but between two queues the one tried first wins, whatever arrived
                // first. All receivers must still be in place: a test that has reset one must not
                // call this function.
                if (auto request = transcription_requests->try_recv())
                    return "transcription: " + text_of(*request);
                if (auto request = recording_requests->try_recv())
                    return "recording: " + text_of(*request);
                if (auto request = local_capture_requests->try_recv())
                    return "local capture: " + text_of(*request);
                if (auto request = playback_requests->try_recv())
                    return "playback: " + text_of(*request);
                if (auto request = player_requests->try_recv())
                    return "player: " + text_of(*request);
                if (auto request = account_requests->try_recv()) {
                    auto name = account::describe(*request);
                    // The description gives the bare name "Authorize", so the token is added here:
                    // "tok-1" gives "Authorize(tok-1)" and an empty token gives "Authorize()".
                    if (auto const* authorize = std::get_if<account::AccountRequest::Authorize>(&request->value))
                        name += "(" + authorize->token + ")";
                    return "account: " + name;
                }
                // Update requests are told by their enum value, so the expected "update: 0" and
                // "update: 1" depend on the order of the enumerators.
                if (auto request = update_requests->try_recv())
                    return fmt::format("update: {}", static_cast<int>(*request));
                // A refresh is told by its arrival alone; nothing from the request goes into the
                // text.
                if (refresh_requests->try_recv())
                    return "permission: refresh";
                if (auto kind = permission_requests->take())
                    return "permission: request " + *kind;
                // A short sleep between passes keeps the wait from using a whole core while a
                // handler is still on its way.
                std::this_thread::sleep_for(1ms);
            } while (std::chrono::steady_clock::now() < until);
            // Running out of time is an ordinary answer and not a test failure, so a caller can
            // expect "none" or let the comparison with another text fail.
            return "none";
        }

        // Shared with the handle in the context, so the test reads the same recorder the handlers
        // write to. It is created by its initialiser because the constructor body already passes
        // it on.
        std::shared_ptr<RecordedPermissionRequests> permission_requests
            = std::make_shared<RecordedPermissionRequests>();
        // The receivers are optional for two reasons: they are filled in the constructor body, and
        // resetting one closes its channel, which is how StoppedActorsLeaveOneErrorEach stops an
        // actor.
        std::optional<rt::Receiver<local_capture::LocalCaptureRequest>> local_capture_requests;
        std::optional<rt::Receiver<player::PlayerActorRequest>> player_requests;
        std::optional<rt::Receiver<account::AccountRequest>> account_requests;
        std::optional<rt::Receiver<update::UpdateRequest>> update_requests;
        std::optional<rt::Receiver<permission::RefreshPermissions>> refresh_requests;
    };

    // A scope below the project that still names it. The three ids differ, so the expected
    // "TranscribeMedias(p, ...)" shows that the project id was taken and not "s" or "t".
    store::Scope const requests_take_scope = store::TakeScope { .scene_id = "s", .take_id = "t", .project_id = "p" };

    // Each command is one request on its receiver's queue, its fields as
    // they came: no clamping of times, lists with their order and repeats.
    TEST(ActorRequests, EachCommandIsOneRequestToItsActor)
    {
        struct Case {
            std::string_view name;
            GenericCommand command;
            std::string expected;
        };
        Case const cases[] = {
            { "medias of a take's project, repeats kept",
                command_of(Kind::RequestProjectTranscribeMedias { { "m2", "m1", "m2" } }, requests_take_scope),
                "transcription: TranscribeMedias(p, [m2,m1,m2])" },
            { "an empty media list is still sent",
                command_of(Kind::RequestProjectTranscribeMedias { {} }, store::Scope(store::ProjectScope { "q" })),
                "transcription: TranscribeMedias(q, [])" },
            { "cancel all", command_of(Kind::RequestCancelAllTranscriptions {}),
                "transcription: CancelAllTranscriptions" },
            { "countdown start", command_of(Kind::RequestRecorderCountdownStart {}), "recording: StartCountdown" },
            { "countdown cancel", command_of(Kind::RequestRecorderCountdownCancel {}),
                "recording: CancelCountdown" },
            { "pause", command_of(Kind::RequestRecorderPauseRecording {}), "recording: PauseRecording" },
            { "the capture restarts at the local capture, not the recording actor",
                command_of(Kind::RequestCaptureRestart {}), "local capture: Restart" },
            { "an empty prepare list is still sent", command_of(Kind::RequestSourcesPrepare { {} }),
                "recording: PrepareSources([])" },
            { "prepare keeps its sources",
                command_of(Kind::RequestSourcesPrepare { { { "cam", std::nullopt }, { "T-1", std::nullopt } } }),
                "recording: PrepareSources([cam,T-1])" },
            { "playback pause", in_p(Kind::RequestPlaybackPause {}), "playback: Pause" },
            { "a negative time is not clamped", in_p(Kind::RequestPlaybackSeek { -1.5 }),
                "playback: Seek(-1.5)" },
            { "playback restart", in_p(Kind::RequestPlaybackRestart {}), "playback: Restart" },
            { "an unknown parameter goes as it is",
                in_p(Kind::RequestPlaybackSetParameter { "no-such-key", "" }),
                "playback: SetParameter(no-such-key, )" },
            { "player play", in_p(Kind::RequestPlayerPlay { "s1" }), "player: Play(s1)" },
            { "player pause", in_p(Kind::RequestPlayerPause { "s2" }), "player: Pause(s2)" },
            { "player seek past any end", in_p(Kind::RequestPlayerSeek { "s3", 1e9 }),
                "player: Seek(s3, 1000000000)" },
            { "refresh queues a check", command_of(Kind::RequestAppPermissionsRefresh {}), "permission: refresh" },
            { "screen", command_of(Kind::RequestAppPermissionsScreenRequest {}), "permission: request Screen" },
            { "camera", command_of(Kind::RequestAppPermissionsCameraRequest {}), "permission: request Camera" },
            { "microphone is not camera", command_of(Kind::RequestAppPermissionsMicrophoneRequest {}),
                "permission: request Microphone" },
            { "accessibility", command_of(Kind::RequestAppPermissionsAccessibilityRequest {}),
                "permission: request Accessibility" },
            { "the token as it came", command_of(Kind::RequestAccountAuthorize { "tok-1" }),
                "account: Authorize(tok-1)" },
            { "an empty token too", command_of(Kind::RequestAccountAuthorize { "" }), "account: Authorize()" },
            { "logout, session or not", command_of(Kind::RequestAccountLogout {}), "account: Logout" },
            { "refresh data", command_of(Kind::RequestAccountRefreshData {}), "account: RefreshData" },
        };
        // One fixture serves the whole table. A command that sent two requests would leave the
        // second for the following case, or for the check for "none" at the end, so a surplus
        // cannot go unnoticed.
        RequestsFixture f;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            f.dispatch(c.command);
            // Waiting for the answer before the next dispatch keeps the cases apart;
            // next_request() would otherwise report by its own order of receivers and not by the
            // order of the cases.
            EXPECT_EQ(f.next_request(), c.expected);
        }
        // Devtools go to the window actor, which next_request() does not read, so the request is
        // looked for among the window packets.
        f.dispatch(command_of(Kind::RequestOpenDevtools {}));
        EXPECT_TRUE(f.windows.wait_for_packet("OpenDevtools"));
        // The update requests follow the store: 0 checks, 1 opens the page.
        dispatch_post_store(f.context, command_of(Kind::RequestCheckForUpdates {}));
        EXPECT_EQ(f.next_request(), "update: 0");
        dispatch_post_store(f.context, command_of(Kind::RequestUpdate {}));
        EXPECT_EQ(f.next_request(), "update: 1");

        // Every handler ends as soon as its request is queued.
        EXPECT_EQ(f.next_request(0s), "none") << "one request per command";
        EXPECT_FALSE(f.commands->try_recv()) << "none of them queues a command";
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

    // Past a full queue (8 here) the transport requests wait in the order
    // their commands came: none is dropped or passes another (a registration
    // neither), and of seeks that wait back to back (of one session, for the
    // player) the latest is kept. Those that found room went as they were;
    // once the wait is over, the next request goes straight on.
    TEST(ActorRequests, TransportRequestsKeepTheirOrderPastAFullQueue)
    {
        // The expected list is shorter than the commands where waiting seeks were merged: 19
        // playback commands give 16 requests, and 16 player commands give 14.
        struct Case {
            std::string_view name;
            std::vector<GenericCommand> commands;
            std::vector<std::string> expected;
        };
        // Builds eight seeks with the times 0 to 7, exactly as many as the queue holds. Their
        // times differ, so a merged or lost one among those that found room would show.
        auto fill = [](auto seek) {
            std::vector<GenericCommand> commands;
            for (int i = 0; i < 8; ++i)
                commands.push_back(in_p(seek(i)));
            return commands;
        };
        // Appends the commands that come after the queue is full, each in the scope of "p". Their
        // order is the order of arrival that the expected list is checked against.
        auto then = [](std::vector<GenericCommand> commands, std::vector<Kind> more) {
            for (auto& kind : more) {
                commands.push_back(in_p(std::move(kind)));
            }
            return commands;
        };
        // Seeks merge with direct neighbours only. In playback 10, 11 and 12 become 12, then Play
        // separates them from 13 and 14, which become 14. In the player, seek 10 of "a" stays
        // because those of "b" come before 13 and 14 of "a"; the result is a 10, b 12, a 14.
        // Merging across another request would change what that request acts on.
        Case const cases[] = {
            { "playback",
                then(fill([](int i) { return Kind(Kind::RequestPlaybackSeek { double(i) }); }),
                    { Kind::RequestPlaybackPause {}, Kind::RequestPlaybackSeek { 10 }, Kind::RequestPlaybackSeek { 11 },
                        Kind::RequestPlaybackSeek { 12 }, Kind::RequestPlaybackPlay {},
                        Kind::RequestPlaybackSeek { 13 }, Kind::RequestPlaybackSeek { 14 },
                        Kind::RequestPlaybackSetParameter { "k", "v" }, Kind::RequestPlaybackUnregister {},
                        Kind::RequestPlaybackSeek { 15 }, Kind::RequestPlaybackRestart {} }),
                { "playback: Seek(0)", "playback: Seek(1)", "playback: Seek(2)", "playback: Seek(3)",
                    "playback: Seek(4)", "playback: Seek(5)", "playback: Seek(6)", "playback: Seek(7)",
                    "playback: Pause", "playback: Seek(12)", "playback: Play", "playback: Seek(14)",
                    "playback: SetParameter(k, v)", "playback: Unregister(p)", "playback: Seek(15)",
                    "playback: Restart" } },
            { "player",
                then(fill([](int i) { return Kind(Kind::RequestPlayerSeek { "a", double(i) }); }),
                    { Kind::RequestPlayerPause { "a" }, Kind::RequestPlayerSeek { "a", 10 },
                        Kind::RequestPlayerSeek { "b", 11 }, Kind::RequestPlayerSeek { "b", 12 },
                        Kind::RequestPlayerSeek { "a", 13 }, Kind::RequestPlayerSeek { "a", 14 },
                        Kind::RequestPlayerUnregister { "b" }, Kind::RequestPlayerPlay { "a" } }),
                { "player: Seek(a, 0)", "player: Seek(a, 1)", "player: Seek(a, 2)", "player: Seek(a, 3)",
                    "player: Seek(a, 4)", "player: Seek(a, 5)", "player: Seek(a, 6)", "player: Seek(a, 7)",
                    "player: Pause(a)", "player: Seek(a, 10)", "player: Seek(b, 12)", "player: Seek(a, 14)",
                    "player: Unregister(b)", "player: Play(a)" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new fixture for each case, because the log lines below are counted and must not
            // include those of the case before.
            RequestsFixture f;
            // Everything is dispatched before the first read. A read in between would free a slot,
            // and the later commands might never have to wait.
            for (auto const& command : c.commands)
                f.dispatch(command);
            std::vector<std::string> got;
            // Collects as many requests as expected and compares the whole list at once, so a
            // failure shows the full order. A missing request appears as "none" after its wait.
            for (std::size_t i = 0; i < c.expected.size(); ++i)
                got.push_back(f.next_request());
            EXPECT_EQ(got, c.expected);
            // Requests that waited are sent on later than their dispatch, so a surplus one may
            // need a moment to arrive; a limit of 0s could look too early.
            EXPECT_EQ(f.next_request(100ms), "none");
            // The line is logged once for the whole wait, although more than one command waited.
            // The case's name is part of the text, so it has to be the actor's name as logged.
            EXPECT_EQ(f.log.count(fmt::format("The {} actor's queue is full: its requests wait in order", c.name)), 1u);

            auto const last = c.commands.back();
            // The last command is sent again now that the queue is empty. The count of "is full"
            // staying at 1 shows that it did not start another wait.
            f.dispatch(last);
            EXPECT_EQ(f.next_request(), c.expected.back()) << "the next request went straight on";
            EXPECT_EQ(f.log.count("is full"), 1u);
            EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
        }
    }

    // The transcription of medias needs a project in its scope: without one
    // the command fails and no handler starts.
    TEST(ActorRequests, TranscriptionNeedsAProject)
    {
        RequestsFixture f;
        // Calls the dispatcher's first stage directly, because the refusal is its return value and
        // can be checked there without the log.
        auto refused = dispatch_pre_store(f.context, command_of(Kind::RequestProjectTranscribeMedias { { "m" } }));
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().message(), "No project scope in project transcribe medias command");
        EXPECT_EQ(f.next_request(0s), "none");
    }

    // A stopped actor, one per queue: the frame's one line, and nothing sent
    // anywhere else.
    TEST(ActorRequests, StoppedActorsLeaveOneErrorEach)
    {
        struct Case {
            std::string_view name;
            // Stops one actor of the fixture it is given. It is a function because the fixture is
            // created inside the loop, after the table.
            std::function<void(RequestsFixture&)> stop;
            GenericCommand command;
        };
        // Each stop closes the channel that the command beside it uses. Resetting a receiver is
        // enough for the queues; the window actor is a running one and has to be shut down. The
        // permission case uses the refresh, as a permission request does not go through a channel.
        Case const cases[] = {
            { "transcription", [](RequestsFixture& f) { f.transcription_requests.reset(); },
                command_of(Kind::RequestCancelAllTranscriptions {}) },
            { "recording", [](RequestsFixture& f) { f.recording_requests.reset(); },
                command_of(Kind::RequestRecorderCountdownStart {}) },
            { "local capture", [](RequestsFixture& f) { f.local_capture_requests.reset(); },
                command_of(Kind::RequestCaptureRestart {}) },
            { "playback", [](RequestsFixture& f) { f.playback_requests.reset(); },
                in_p(Kind::RequestPlaybackSeek { 2 }) },
            { "player", [](RequestsFixture& f) { f.player_requests.reset(); },
                in_p(Kind::RequestPlayerSeek { "s", 2 }) },
            { "permission", [](RequestsFixture& f) { f.refresh_requests.reset(); },
                command_of(Kind::RequestAppPermissionsRefresh {}) },
            { "window", [](RequestsFixture& f) { f.windows.run(f.windows.actor->shutdown()); },
                command_of(Kind::RequestOpenDevtools {}) },
            { "account", [](RequestsFixture& f) { f.account_requests.reset(); },
                command_of(Kind::RequestAccountLogout {}) },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A stopped actor stays stopped, so each case needs its own fixture; otherwise the
            // later cases would run with several actors gone.
            RequestsFixture f;
            c.stop(f);
            f.dispatch(c.command);
            // The line has to be there before it is counted: counting first could find none while
            // the handler is still running.
            ASSERT_TRUE(f.logged("Failed to dispatch command: channel closed"));
            EXPECT_EQ(f.log.count("Failed to dispatch command"), 1u);
            // A closed channel ends in the log alone. No notification is queued, unlike the
            // failure to start an opener, which does queue one.
            EXPECT_FALSE(f.commands->try_recv());
        }
    }

    // The permission request's own failure is the handler's error, passed on
    // unchanged.
    TEST(ActorRequests, PermissionRequestFailureIsLogged)
    {
        RequestsFixture f;
        // Set before the dispatch, since the recorder reads the error at the moment the handler
        // calls it.
        f.permission_requests->fail_with("No executor found for task request_permissions");
        f.dispatch(command_of(Kind::RequestAppPermissionsCameraRequest {}));
        EXPECT_TRUE(f.logged("Failed to dispatch command: No executor found for task request_permissions"));
        // The failed request is still found here, because the recorder notes the kind before it
        // returns the error.
        EXPECT_EQ(f.next_request(), "permission: request Camera");
        EXPECT_EQ(f.next_request(0s), "none") << "no check is asked for after a request";
    }

    std::optional<double> stored_transparency(GenericCommand const& command)
    {
        auto const* update = command.kind.get_if<Kind::SettingsTeleprompterTransparencyUpdate>();
        EXPECT_TRUE(update) << command.kind.name();
        // Keeps three outcomes apart: a number, no value, and -1 for a command of another kind.
        // Returning no value for the wrong command would let it pass where std::nullopt is
        // expected.
        return update ? update->teleprompter_transparency : std::optional<double>(-1);
    }

    // After the store has applied the request: the window gets the value
    // first, then the setting's command; no value stays no value in both,
    // and the setting changes also while no teleprompter window is open.
    TEST(ActorRequests, TeleprompterTransparencyGoesToTheWindowThenTheSetting)
    {
        RequestsFixture f;
        dispatch_post_store(f.context, command_of(Kind::RequestSettingsTeleprompterTransparencyUpdate { 0.4 }));
        auto stored = f.next(*f.commands);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored_transparency(*stored), 0.4);
        // Without a window the value has nowhere to go, which is logged as a remark. It is not an
        // error of the handler, so the setting's command above was still queued.
        EXPECT_TRUE(f.logged("Requested to set teleprompter transparency, but it is not created yet"));

        f.dispatch(command_of(Kind::RequestTeleprompterWindowOpen {}));
        // The window must exist before the next update is sent; otherwise that update could take
        // the path without a window again and no SetTransparency packet would follow.
        ASSERT_TRUE(f.windows.wait_for_packet("CreateWindow(teleprompter)"));
        dispatch_post_store(f.context, command_of(Kind::RequestSettingsTeleprompterTransparencyUpdate { std::nullopt }));
        stored = f.next(*f.commands);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored_transparency(*stored), std::nullopt);
        EXPECT_TRUE(f.windows.wait_for_packet("SetTransparency(1, none)"));
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);

        // A stopped window actor: the setting is not changed.
        f.windows.run(f.windows.actor->shutdown());
        // The window comes first in the handler, so its closed channel ends the handler before the
        // setting's command is queued. The log line is awaited first, so the look at the command
        // queue comes after the failure.
        dispatch_post_store(f.context, command_of(Kind::RequestSettingsTeleprompterTransparencyUpdate { 0.9 }));
        EXPECT_TRUE(f.logged("Failed to dispatch command: channel closed"));
        EXPECT_FALSE(f.commands->try_recv());
    }

    // After the store has applied a binding, in any scope that names a
    // project: the project's setup becomes the latest, without scope. A
    // scope without a project starts nothing.
    TEST(ActorRequests, BindingUpdateRemembersTheProjectsSetup)
    {
        RequestsFixture f;
        // The same command is sent twice, first with a scene scope and then with none, so the
        // scope alone decides the different results.
        Kind const binding = Kind::ProjectSourceBindingUpdate { "cam", std::nullopt };
        // A scene scope holds the scene and then its project. "p" is the id expected back, which
        // shows that the project and not the scene "s" is remembered.
        dispatch_post_store(f.context, command_of(binding, store::Scope(store::SceneScope { "s", "p" })));
        auto remembered = f.next(*f.commands);
        ASSERT_TRUE(remembered);
        auto const* latest = remembered->kind.get_if<Kind::AppActivityLatestProjectSourcesConfigsUpdate>();
        ASSERT_TRUE(latest) << remembered->kind.name();
        EXPECT_EQ(latest->latest_project_id, "p");
        EXPECT_FALSE(remembered->scope);

        // Refused by the dispatcher itself: no handler runs.
        dispatch_post_store(f.context, command_of(binding));
        // Counted without waiting: the refusal is logged within the call above. The stage before
        // the store returns such an error to its caller instead, as TranscriptionNeedsAProject
        // shows.
        EXPECT_EQ(f.log.count("No project scope in project source binding update command"), 1u);
        EXPECT_FALSE(f.commands->try_recv());
    }

    // A recording `xdg-open` first on PATH: the addresses it was given.
    class RecordingBrowser {
    public:
        RecordingBrowser()
        {
            auto script = m_dir.path() / "xdg-open";
            // The script appends its first argument as one line. The quoted "$1" keeps an address
            // with a space in one piece, and printf with %s writes it without reading escapes. The
            // file's path stands in single quotes, so the directory's name must not contain one.
            test_support::write_file(script,
                "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (m_dir.path() / "opened").string() + "'\n");
            ::chmod(script.c_str(), 0755);
            char const* path = std::getenv("PATH");
            // The directory goes in front, so this script is found before an installed xdg-open,
            // while the other programs stay reachable. The old value is read first, and a plain
            // default stands in when PATH is not set.
            m_environment.set("PATH", m_dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
        }
        // Reads the file afresh at each call, so it can be polled. Before the first opening there
        // is no file; the stream then fails at once and the list is empty.
        std::vector<std::string> opened() const
        {
            std::vector<std::string> out;
            std::ifstream in(m_dir.path() / "opened");
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out;
        }
        // The launcher does not wait for the browser: until it has written
        // `count` lines, at most 5 s.
        void wait_for(std::size_t count) const
        {
            // Running out of time is not reported here. The caller has to compare opened()
            // afterwards, which then fails with the lines that did arrive.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (opened().size() < count && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        test_support::ScopedEnvironment& environment() { return m_environment; }

    private:
        // Declared before the environment, so it is destroyed after it: the directory still exists
        // while the changed PATH is being taken down.
        test_support::TempDir m_dir { "zevrat-effects-browser" };
        test_support::ScopedEnvironment m_environment;
    };

    // A web address reaches the browser as it came and logs nothing; any
    // other text is refused before anything is started, with one record.
    TEST(ActorRequests, OpenUrlOpensOnlyWebAddresses)
    {
        // Created before the fixture, so PATH already leads to the recording script when the first
        // command is dispatched, and the fixture is gone before the browser's directory is.
        RecordingBrowser browser;
        RequestsFixture f;
        // The query and the space are there on purpose: the recorded line must hold the same
        // characters, neither encoded nor split at the space.
        f.dispatch(command_of(Kind::RequestOpenUrl { "https://example.test/a?b=c d" }));
        f.dispatch(command_of(Kind::RequestOpenUrl { "file:///etc/passwd" }));
        ASSERT_TRUE(f.logged(
            "Failed to dispatch command: Refusing to open a URL that is not http or https: file:///etc/passwd"));
        auto until = std::chrono::steady_clock::now() + 5s;
        while (browser.opened().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        // The comparison takes the whole list, so it also shows that the file address, refused
        // before this wait, never reached the script.
        EXPECT_EQ(browser.opened(), std::vector<std::string> { "https://example.test/a?b=c d" });
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 1u);
    }

    // An opener that is missing, or there but not executable, is told to the
    // user in a failure notification saying why, besides the dispatch's log.
    TEST(ActorRequests, AnOpenerThatCannotStartIsToldInANotification)
    {
        test_support::TempDir dir { "zevrat-effects-no-opener" };
        // One directory has no opener at all, the other has one without the executable bit. Both
        // cases are expected to end in the same description.
        std::filesystem::create_directories(dir / "empty");
        std::filesystem::create_directories(dir / "plain");
        test_support::write_file(dir / "plain" / "xdg-open", "#!/bin/sh\n");
        ::chmod((dir / "plain" / "xdg-open").c_str(), 0644);
        // The title depends on the command, link or folder, while the description explains the
        // opener and is the same in both cases.
        struct Case {
            char const* name;
            std::string path;
            GenericCommand command;
            std::string title, description;
        };
        // A file that is there but cannot be run is no program on PATH.
        std::string const words = "The program that hands links, folders and files to the desktop (xdg-open) is not "
                                  "on PATH, or cannot be run there. Installing the xdg-utils package provides it.";
        Case const cases[] = {
            { "missing", (dir / "empty").string(), command_of(Kind::RequestOpenUrl { "https://example.test/" }),
                "Could not open the link", words },
            { "not executable", (dir / "plain").string(), command_of(Kind::RequestOpenFolder { dir.path().string() }),
                "Could not open the folder", words },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::ScopedEnvironment environment;
            // PATH is replaced and not extended, so an xdg-open installed on the machine running
            // the test cannot be found and opened by accident.
            environment.set("PATH", c.path);
            RequestsFixture f;
            f.dispatch(c.command);
            // The notification arrives as a command on the queue back to the application, the same
            // queue the tests of actor requests expect to stay empty.
            auto told = f.next(*f.commands);
            ASSERT_TRUE(told);
            auto const* created = told->kind.get_if<Kind::NotificationCreate>();
            ASSERT_TRUE(created) << told->kind.name();
            EXPECT_EQ(created->notification.title, c.title);
            EXPECT_EQ(created->notification.description, std::optional<std::string>(c.description));
            EXPECT_EQ(created->notification.kind, store::NotificationKind::Failure);
            EXPECT_TRUE(f.logged("Failed to dispatch command: "));
        }
    }

    // The login page under ZEVRAT_ACCOUNTS_BASE_URL, in both scopes: the
    // base, "/sign-in?", and the form-encoded redirect to the desktop's
    // authorisation page (with "?env=dev" in the dev scope).
    TEST(ActorRequests, LoginPageOpensUnderTheAccountsBase)
    {
        RecordingBrowser browser;
        // Set before the loop, because accounts_base_url() is called in each round and the
        // expected addresses are built on this host.
        browser.environment().set("ZEVRAT_ACCOUNTS_BASE_URL", "https://accounts.example.test");
        using execution_scope::ExecutionScope;
        // The redirect is the base plus "/authorize-desktop" with ":" as %3A and "/" as %2F. In
        // the dev address below, "?env=dev" adds %3F and %3D; left unencoded, it would read as
        // part of the outer address.
        std::string const prod = "https://accounts.example.test/sign-in?redirectUrl="
                                 "https%3A%2F%2Faccounts.example.test%2Fauthorize-desktop";
        std::string const dev = "https://accounts.example.test/sign-in?redirectUrl="
                                "https%3A%2F%2Faccounts.example.test%2Fauthorize-desktop%3Fenv%3Ddev";
        auto runtime = test_support::current_thread();
        std::size_t count = 0;
        for (auto scope : { ExecutionScope::Prod, ExecutionScope::Dev }) {
            // The handler is run directly, with the scope given in the address, because the
            // dispatcher uses the scope of this process and would cover just one of the two.
            auto opened = runtime->block_on(
                dispatch_account_open_login_url(api::accounts_login_url_for(scope, api::accounts_base_url())));
            ASSERT_TRUE(opened) << opened.error().to_string();
            // Waits for this round's line before the next opening starts. The launcher returns
            // before the script has written, so without the wait the dev line could come before
            // the prod one.
            browser.wait_for(++count);
        }
        EXPECT_EQ(browser.opened(), (std::vector<std::string> { prod, dev }));

        // Through the dispatcher, in this process's own scope.
        RequestsFixture f;
        f.dispatch(command_of(Kind::RequestAccountOpenLoginUrl {}));
        auto until = std::chrono::steady_clock::now() + 5s;
        // Three lines: two from the loop above and the one this command adds.
        while (browser.opened().size() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        // Which scope the test process runs in is not fixed here, so the expected third address is
        // chosen from the same function's answer.
        auto const own = execution_scope::execution_scope() == ExecutionScope::Dev ? dev : prod;
        EXPECT_EQ(browser.opened(), (std::vector<std::string> { prod, dev, own }));
        EXPECT_EQ(f.log.count("Failed to dispatch command"), 0u);
    }

}
}
