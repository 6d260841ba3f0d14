// The recording actor over the real local capture actor, whose capture
// processes are fakes the test drives: what a take's requests send to the
// service, how the service's reports reach the store, the countdown on the
// manual clock, the error dialog once per take, and a crash during a take
// handing its medias to the real recovery actor (over scripted task workers).

#include "fixture.hpp"

#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/actors/recording/recording_actor.hpp"
#include "process/main/runtime/actors/recovery/recovery_actor.hpp"
#include "service/services/local_capture/requests.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <set>

using namespace zevrat;
using namespace zevrat::recording_testing;
namespace actors = process::main::runtime::actors;
namespace lc = actors::local_capture;
using actors::recording::RecordingActor;
using actors::recording::RecordingActorHandle;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

using service::LocalCaptureServiceMessage;
namespace from_service = service::local_capture_service;

// One capture process as the fake starter made it: what was sent to it, and
// the ends the test reports through.
struct FakeProcess {
    lc::LocalCaptureArgs args;
    std::vector<service::LocalCaptureMainMessage> sent;
    std::optional<rt::Sender<LocalCaptureServiceMessage>> messages;
    rt::BroadcastSender<service::ServiceStatus> statuses = rt::broadcast<service::ServiceStatus>(8).first;
    service::ServiceStatus status { service::ServiceStatus::Phase::Ready };

    void exit(bool success, bool terminated)
    {
        status = service::ServiceStatus::exited(success, terminated);
        (void)statuses.send(status);
        messages.reset();
    }
};

class FakeService final : public lc::LocalCaptureService {
public:
    FakeService(std::shared_ptr<FakeProcess> process, rt::Receiver<LocalCaptureServiceMessage> receiver)
        : m_process(std::move(process))
        , m_receiver(std::move(receiver))
    {
    }
    asio::awaitable<Result<rt::Receiver<LocalCaptureServiceMessage>>> take_receiver() override
    {
        if (!m_receiver)
            co_return Error("receiver taken");
        co_return std::move(*std::exchange(m_receiver, std::nullopt));
    }
    rt::BroadcastReceiver<service::ServiceStatus> exit_watch() override { return m_process->statuses.subscribe(); }
    asio::awaitable<Result<void>> send(service::LocalCaptureMainMessage message) override
    {
        m_process->sent.push_back(std::move(message));
        co_return Result<void> {};
    }
    asio::awaitable<service::ServiceStatus> status() override { co_return m_process->status; }
    asio::awaitable<void> terminate(rt::Duration) override
    {
        if (!m_process->status.is_exited())
            m_process->exit(true, true);
        co_return;
    }

private:
    std::shared_ptr<FakeProcess> m_process;
    std::optional<rt::Receiver<LocalCaptureServiceMessage>> m_receiver;
};

// The take's medias have their files in `takes`, as a capture leaves them.
store::Project project_with_take(std::filesystem::path const& takes)
{
    auto project = store::new_project();
    project.id = "p1";
    store::Scene scene;
    scene.id = "s1";
    store::Take take;
    take.id = "t1";
    for (auto [clip, media] : { std::pair { "c1", "screen" }, std::pair { "c2", "mic" } }) {
        store::Clip c;
        c.id = clip;
        c.media = media;
        c.source = media;
        take.clips.insert_or_assign(clip, c);
        store::Media m;
        m.id = media;
        m.status = store::MediaStatus(store::MediaStatus::Recording {});
        m.location = (takes / media).string();
        test_support::write_file(takes / media, "recorded");
        project.medias.insert_or_assign(media, m);
    }
    scene.takes.insert_or_assign("t1", take);
    project.scenes.insert_or_assign("s1", scene);
    return project;
}

// The service's report of the take's screen media.
LocalCaptureServiceMessage finished_screen(std::optional<double> offset, std::optional<double> duration)
{
    service::MediaUpdate update { "screen-source", "screen", offset, duration };
    return LocalCaptureServiceMessage(from_service::MediaUpdates { { "p1", "s1", "t1" }, { update } });
}

struct RecordingTest : ::testing::Test {
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
    CommandLoop loop;
    test_support::CapturedLog log;
    test_support::TempDir takes { "recording-takes" };
    std::vector<std::shared_ptr<FakeProcess>> processes;
    std::shared_ptr<ScriptedTasks> tasks = std::make_shared<ScriptedTasks>();
    std::shared_ptr<actors::dialog::ScriptedDialogBackend> dialogs
        = std::make_shared<actors::dialog::ScriptedDialogBackend>();
    std::pair<actors::sound_effect::SoundEffectActorHandle, rt::Receiver<actors::sound_effect::request::Beep>> beeps
        = actors::sound_effect::SoundEffectActor::unstarted();
    lc::LocalCaptureActorHandle capture;
    RecordingActorHandle recording;
    // The check of the file a take ends with; none unless a test sets it
    // (the takes' files here are stand-ins).
    std::function<Result<void>(std::filesystem::path const&, tasks::RecordingExpectation const&)> check_recording;

    RecordingTest()
    {
        tasks->script = [](zevrat::task::SharedTaskRequest) -> asio::awaitable<zevrat::task::TaskOutcome> {
            co_return result_of<tasks::RecoverMediaTaskResult>(tasks::forms::RecoverMediaTaskResult { 1.0 });
        };
    }

    void run(std::function<asio::awaitable<void>()> body)
    {
        runtime->block_on([](RecordingTest* t, std::function<asio::awaitable<void>()> body) -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            GenericCommand create { CommandKind(CommandKind::ProjectCreate { project_with_take(t->takes.path()) }) };
            EXPECT_TRUE(co_await t->loop.store_manager.handle_command(std::move(create)));
            t->loop.start(ex);
            lc::LocalCaptureServiceStarter starter = [t](lc::LocalCaptureArgs args)
                -> asio::awaitable<Result<std::unique_ptr<lc::LocalCaptureService>>> {
                auto process = std::make_shared<FakeProcess>();
                process->args = std::move(args);
                auto [sender, receiver] = rt::bounded<LocalCaptureServiceMessage>(128);
                process->messages = std::move(sender);
                t->processes.push_back(process);
                co_return std::unique_ptr<lc::LocalCaptureService>(
                    std::make_unique<FakeService>(process, std::move(receiver)));
            };
            t->capture = lc::spawn({ ex, starter, shared_pool::ConsumerPool(), t->loop.commands(), t->loop.store_manager });
            auto recovery = actors::recovery::RecoveryActor::spawn(
                ex, t->loop.store_manager, scripted_task_actor(ex, t->tasks), t->loop.commands(), rt::CancellationToken());
            actors::recording::RecordingActorContext context { ex, t->capture, t->loop.commands(), t->dialogs,
                t->loop.store_manager, recovery, t->beeps.first, rt::CancellationToken() };
            context.check_recording = t->check_recording;
            t->recording = RecordingActor::spawn(std::move(context));
            co_await body();
            co_await t->capture.shutdown();
        }(this, std::move(body)));
    }

    static asio::awaitable<void> settle() { co_await rt::sleep(milliseconds(1)); }

    asio::awaitable<void> apply(CommandKind kind)
    {
        GenericCommand command { std::move(kind) };
        EXPECT_TRUE(co_await loop.store_manager.handle_command(std::move(command)));
    }

    asio::awaitable<void> report(LocalCaptureServiceMessage message)
    {
        EXPECT_TRUE(processes.back()->messages);
        EXPECT_TRUE(co_await processes.back()->messages->send(std::move(message)));
        co_await settle();
    }

    asio::awaitable<void> report_status(service::LocalCaptureStatus status)
    {
        co_await report(LocalCaptureServiceMessage(from_service::StatusUpdate { std::move(status) }));
    }

    asio::awaitable<store::Root> root()
    {
        auto state = loop.store_manager.state();
        auto guard = co_await state->read();
        co_return guard->store.root;
    }

    // A take of the screen and the microphone, reported `Recording` unless
    // told another status, or none.
    asio::awaitable<void> start_take(
        std::optional<service::LocalCaptureStatus> reported = service::capture_status::Recording { 0.5 })
    {
        lc::LocalCaptureRecordingOptions options;
        options.context.project_id = "p1";
        options.context.scene_id = "s1";
        options.context.take_id = "t1";
        options.destination_ids.emplace(std::string("screen-source"), std::string("screen"));
        options.destination_ids.emplace(std::string("mic-source"), std::string("mic"));
        std::vector<store::SourceSpec> sources(2);
        sources[0].source = "screen-source";
        sources[1].source = "mic-source";
        auto started = co_await recording.start_recording(std::move(sources), std::move(options));
        EXPECT_TRUE(started);
        co_await settle();
        if (reported)
            co_await report_status(std::move(*reported));
    }

    std::size_t count(std::string const& kind) const
    {
        auto kinds = loop.kinds();
        return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }
};

TEST_F(RecordingTest, RequestsReachTheServiceAndItsStatusTheStore)
{
    std::vector<std::string> const events { "recording.paused", "recording.resumed", "recording.stopped" };
    std::vector<store::SourceSpec> const other { store::SourceSpec { "other-source", std::nullopt } };
    run([&]() -> asio::awaitable<void> {
        co_await start_take();
        ZV_CO_ASSERT(processes.size() == 1u);
        // The camera's configuration travels field for field.
        auto const& sent = processes[0]->sent;
        ZV_CO_ASSERT(sent.size() == 1u);
        auto const* start = std::get_if<service::local_capture_main::StartRecording>(&sent[0]);
        ZV_CO_ASSERT(start);
        EXPECT_EQ(start->sources, (std::vector<std::string> { "screen-source", "mic-source" }));
        EXPECT_EQ(start->options.context.take_id, "t1");
        EXPECT_EQ((co_await root()).recorder.status, store::RecorderStatus(store::RecorderStatus::Recording { 0.5 }));
        EXPECT_EQ(log.count("recording.started"), 1u);

        EXPECT_TRUE(co_await recording.pause_recording());
        co_await report_status(service::capture_status::Paused { 1.5 });
        EXPECT_EQ((co_await root()).recorder.status, store::RecorderStatus(store::RecorderStatus::Paused { 1.5 }));
        EXPECT_TRUE(co_await recording.resume_recording());
        EXPECT_TRUE(co_await recording.stop_recording());
        co_await settle();
        EXPECT_EQ(sent.size(), 4u);
        EXPECT_TRUE(std::holds_alternative<service::local_capture_main::PauseRecording>(sent[1]));
        EXPECT_TRUE(std::holds_alternative<service::local_capture_main::ResumeRecording>(sent[2]));
        EXPECT_TRUE(std::holds_alternative<service::local_capture_main::StopRecordingAt>(sent[3]));
        for (std::string event : events)
            EXPECT_EQ(log.count(event), 1u) << event;

        // A session that ends reports no status: the recorder is Initializing.
        co_await report_status(service::capture_status::Ready {});
        EXPECT_TRUE(co_await recording.prepare_sources(other));
        co_await settle();
        EXPECT_EQ((co_await root()).recorder.status, store::RecorderStatus(store::RecorderStatus::Initializing {}));
    });
}

TEST_F(RecordingTest, FinishedMediasBecomeReadyWithTheirOffsetsAndDurations)
{
    struct Case {
        std::string name;
        std::optional<double> offset, duration;
        bool synchronize;
        std::vector<std::string> expected;
    };
    std::vector<Case> const cases {
        { "offset only", 0.25, std::nullopt, true, { "clip.start_offset.update_all_for_media" } },
        { "offset, synchronization off", 0.25, std::nullopt, false, {} },
        // The length goes before the status: a media is never seen `Ready`
        // without its length.
        { "duration only", std::nullopt, 29.969999313354492, true, { "media.duration.update", "media.status.update" } },
        { "both", 0.25, 3.0, true,
            { "clip.start_offset.update_all_for_media", "media.duration.update", "media.status.update" } },
    };
    run([&]() -> asio::awaitable<void> {
        co_await start_take();
        // The take's last report first: the cases' reports then change
        // only the media they name.
        service::MediaUpdate screen { "screen-source", "screen", std::nullopt, 1.0 };
        service::MediaUpdate mic { "mic-source", "mic", std::nullopt, 1.0 };
        co_await report(LocalCaptureServiceMessage(from_service::MediaUpdates { { "p1", "s1", "t1" }, { screen, mic } }));
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            co_await apply(CommandKind(CommandKind::SettingsUseSourceTimestampsSynchronizationUpdate { c.synchronize }));
            loop.clear();
            co_await report(finished_screen(c.offset, c.duration));
            EXPECT_EQ(loop.kinds(), c.expected);
            auto media = (co_await root()).projects.at("p1").medias.at("screen");
            if (c.duration) {
                EXPECT_TRUE(media.status.is<store::MediaStatus::Ready>());
                EXPECT_EQ(media.duration, c.duration);
            }
        }
        EXPECT_EQ(log.count("Not using source timestamp offset for sync as it's disabled in settings"), 1u);
        EXPECT_EQ(log.count("Received media duration 29.969999313354492 for media screen"), 1u);
    });
}

// A stopped take ends where its files end: its start plus the longest of
// what its clips keep of their files (each past its clip's start offset),
// never later than its stop's stamp. The start is stamped at the request,
// the clips begin later, at the last source's first sample.
TEST_F(RecordingTest, AStoppedTakeEndsWhereItsFilesEnd)
{
    struct Case {
        char const* name;
        double stamped; // the stop's stamp, after the take's start
        double ends; // what the take keeps
    };
    // The screen's file keeps 3.0 s, the microphone's 3.1 s from 0.05 s on.
    Case const cases[] = {
        { "files end before the stop's stamp", 3.2, 3.05 },
        { "files end after it", 2.9, 2.9 },
    };
    run([&]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::SettingsUseSourceTimestampsSynchronizationUpdate { true }));
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            co_await start_take();
            service::MediaUpdate screen { "screen-source", "screen", 0.0, std::nullopt };
            service::MediaUpdate mic { "mic-source", "mic", 0.05, std::nullopt };
            co_await report(LocalCaptureServiceMessage(from_service::MediaUpdates { { "p1", "s1", "t1" }, { screen, mic } }));
            EXPECT_TRUE(co_await recording.stop_recording());
            double const started = (co_await root()).projects.at("p1").scenes.at("s1").takes.at("t1").started_at;
            GenericCommand stamp { CommandKind(CommandKind::TakeEndedAtUpdate { started + c.stamped }),
                store::Scope(store::TakeScope { .scene_id = "s1", .take_id = "t1", .project_id = "p1" }) };
            EXPECT_TRUE(co_await loop.store_manager.handle_command(std::move(stamp)));
            screen = { "screen-source", "screen", std::nullopt, 3.0 };
            mic = { "mic-source", "mic", std::nullopt, 3.1 };
            co_await report(LocalCaptureServiceMessage(from_service::MediaUpdates { { "p1", "s1", "t1" }, { screen, mic } }));
            co_await settle();
            auto const take = (co_await root()).projects.at("p1").scenes.at("s1").takes.at("t1");
            ZV_CO_ASSERT(take.ended_at);
            EXPECT_NEAR(*take.ended_at - take.started_at, c.ends, 1e-6);
        }
    });
}

// Three beeps and 3, 2, 1 a second apart, then nothing and the start.
TEST_F(RecordingTest, ACountdownCountsThreeTwoOneThenStarts)
{
    run([this]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::RecorderStatusUpdate { store::RecorderStatus(store::RecorderStatus::Ready {}) }));
        EXPECT_TRUE(co_await recording.start_countdown());
        std::vector<std::optional<int>> shown;
        for (int second = 0; second < 4; ++second) {
            co_await settle();
            shown.push_back((co_await root()).recorder.countdown);
            co_await rt::sleep(seconds(1) - milliseconds(1));
        }
        EXPECT_EQ(shown, (std::vector<std::optional<int>> { 3, 2, 1, std::nullopt }));
        int played = 0;
        while (beeps.second.try_recv())
            ++played;
        EXPECT_EQ(played, 3);
        EXPECT_EQ(count("request.recorder.start_recording"), 1u);
        EXPECT_EQ(count("recorder.countdown.update"), 4u);
    });
}

TEST_F(RecordingTest, SkipStartsAtOnceAndCancelStartsNothing)
{
    run([this]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::RecorderStatusUpdate { store::RecorderStatus(store::RecorderStatus::Ready {}) }));
        EXPECT_TRUE(co_await recording.start_countdown());
        co_await settle();
        EXPECT_TRUE(co_await recording.skip_countdown());
        co_await settle();
        EXPECT_EQ(count("request.recorder.start_recording"), 1u);
        EXPECT_EQ((co_await root()).recorder.countdown, std::nullopt);
        // The task sees the skip at its next step and starts nothing more.
        co_await rt::sleep(seconds(3));
        EXPECT_EQ(count("request.recorder.start_recording"), 1u);
        EXPECT_EQ(log.count("Countdown cancelled, skipping"), 1u);

        loop.clear();
        EXPECT_TRUE(co_await recording.start_countdown());
        co_await rt::sleep(seconds(2) + milliseconds(500)); // during the third second
        EXPECT_TRUE(co_await recording.cancel_countdown());
        co_await rt::sleep(seconds(2));
        EXPECT_EQ(count("request.recorder.start_recording"), 0u);
        EXPECT_EQ(log.count("Countdown cancelled, skipping"), 2u);

        // No token left after the cancel took it.
        EXPECT_TRUE(co_await recording.cancel_countdown());
        EXPECT_TRUE(co_await recording.skip_countdown());
        co_await settle();
        EXPECT_EQ(log.count("Countdown cancellation requested but no cancellation token found"), 1u);
        EXPECT_EQ(log.count("Skip countdown requested but no cancellation token found"), 1u);
    });
}

// Two starts in a row: the second finds the countdown running, and a cancel
// still reaches the one that runs, so nothing starts.
TEST_F(RecordingTest, ACancelReachesTheCountdownAfterTwoQuickStarts)
{
    run([this]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::RecorderStatusUpdate { store::RecorderStatus(store::RecorderStatus::Ready {}) }));
        EXPECT_TRUE(co_await recording.start_countdown());
        EXPECT_TRUE(co_await recording.start_countdown());
        EXPECT_TRUE(co_await recording.cancel_countdown());
        co_await rt::sleep(seconds(5));
        EXPECT_EQ(log.count("Countdown already in progress, skipping"), 1u);
        EXPECT_EQ(count("request.recorder.start_recording"), 0u);
        EXPECT_EQ(log.count("Countdown cancelled, skipping"), 1u);
    });
}

// The failure notifications in the store, as "title: description".
asio::awaitable<std::multiset<std::string>> failures_told(store_manager::StoreManager& store)
{
    std::multiset<std::string> told;
    auto state = store.state();
    auto guard = co_await state->read();
    for (auto const& [id, notice] : guard->store.root.app.notifications)
        if (notice.kind == store::NotificationKind::Failure)
            told.insert(notice.title + ": " + notice.description.value_or(""));
    co_return told;
}

// A countdown whose recorder is not ready within 3 s ends there, and the
// user is told why nothing records, by the status the recorder had.
TEST_F(RecordingTest, ACountdownWithoutAReadyRecorderStopsAfterThreeSeconds)
{
    run([this]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::RecorderStatusUpdate { store::RecorderStatus(store::RecorderStatus::Paused { 1.0 }) }));
        EXPECT_TRUE(co_await recording.start_countdown());
        co_await rt::sleep(seconds(3) - milliseconds(10));
        EXPECT_EQ(log.count("Recorder not ready, cannot start countdown"), 0u);
        co_await rt::sleep(milliseconds(20));
        EXPECT_EQ(log.count("Recorder not ready, cannot start countdown"), 1u);
        EXPECT_EQ(count("recorder.countdown.update"), 0u);
        EXPECT_EQ(count("request.recorder.start_recording"), 0u);
        co_await settle();
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Recording could not start: The recorder was not ready within 3 s: a "
                                          "recording is still running." }));

        co_await apply(CommandKind(CommandKind::RecorderStatusUpdate { store::RecorderStatus(store::RecorderStatus::Initializing {}) }));
        EXPECT_TRUE(co_await recording.start_countdown());
        co_await rt::sleep(seconds(4));
        co_await settle();
        EXPECT_EQ((co_await failures_told(loop.store_manager))
                      .count("Recording could not start: The recorder was not ready within 3 s: the capture of its "
                             "sources did not start."),
            1u);
        EXPECT_EQ(count("request.recorder.start_recording"), 0u);
    });
}

// The dialog is offered once per take, with the source's name when the store
// knows it; Yes stops the take; an error while paused is told without it.
TEST_F(RecordingTest, TheErrorDialogOncePerTake)
{
    store::SourceUpdate const named { "screen-source", "Left monitor",
        store::SourceKind(store::SourceKind::Screen { false }), store::SourceStatus::Connected, true, {} };
    auto error = [](std::optional<std::string> source) {
        return LocalCaptureServiceMessage(from_service::ErrorPacket {
            std::move(source), service::LocalCaptureError(service::capture_error::Other { "disk full" }) });
    };
    std::string const general = "An error occurred while recording. We recommend stopping the recording to "
                                "avoid data loss. Do you want to stop the recording?";
    struct Case {
        std::optional<std::string> source;
        std::string text;
    };
    std::vector<Case> const cases {
        { "screen-source", "An error occurred while recording 'Left monitor'. We recommend stopping the "
                           "recording to avoid data loss. Do you want to stop the recording?" },
        { "unknown-source", general },
        { std::nullopt, general },
    };
    zevrat::dialog::MessageDialogResult const yes { zevrat::dialog::MessageDialogResult::Kind::Yes, "" };
    CommandKind const sources(CommandKind::SourcesUpdate { { named }, {}, std::nullopt });
    run([&]() -> asio::awaitable<void> {
        co_await apply(sources);
        dialogs->push_message_answer(yes);
        for (auto const& c : cases) {
            co_await start_take();
            co_await report(error(c.source));
            co_await report(error(c.source));
        }
        auto shown = dialogs->descriptions();
        ZV_CO_ASSERT(shown.size() == cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto const& box = std::get<zevrat::dialog::MessageDialog>(shown[i]);
            EXPECT_EQ(box.title(), "Zevrat recording error");
            EXPECT_EQ(box.description(), cases[i].text);
            EXPECT_TRUE(box.system_modal());
        }
        // Only the first answer was Yes.
        EXPECT_EQ(count("request.recorder.stop_recording"), 1u);
        EXPECT_EQ(log.count("Recording error occurred (source: Some(\"screen-source\")): Other(\"disk full\")"), 1u);
        EXPECT_EQ(log.count("Recording error occurred (source: None): Other(\"disk full\")"), 1u);
        // Each take's first error is also told in a notification naming the
        // source where the store knows it, and why.
        EXPECT_EQ(count("notification.create"), cases.size());
        std::multiset<std::string> told;
        {
            auto state = loop.store_manager.state();
            auto guard = co_await state->read();
            for (auto const& [id, notice] : guard->store.root.app.notifications) {
                EXPECT_EQ(notice.kind, store::NotificationKind::Failure);
                told.insert(notice.title + ": " + notice.description.value_or(""));
            }
        }
        EXPECT_EQ(told,
            (std::multiset<std::string> { "Recording 'Left monitor' failed: disk full", "Recording failed: disk full",
                "Recording failed: disk full" }));

        co_await start_take();
        co_await report_status(service::capture_status::Paused { 2.0 });
        co_await report(error(std::nullopt));
        EXPECT_EQ(dialogs->descriptions().size(), cases.size());
        EXPECT_EQ(count("notification.create"), cases.size() + 1);
    });
}

// A crash during a take: every clip's media goes to recovery and the take is
// stopped; the capture process is started again.
TEST_F(RecordingTest, ACrashDuringATakeRecoversItsMediasAndStops)
{
    CommandKind const target(CommandKind::RecorderActiveTargetUpdate { store::RecorderTarget { "p1", "s1", {} } });
    CommandKind const take(CommandKind::RecorderActiveTakeUpdate { std::string("t1") });
    run([&]() -> asio::awaitable<void> {
        co_await apply(target);
        co_await apply(take);
        co_await start_take();
        processes.back()->exit(false, false);
        co_await settle();
        EXPECT_EQ(tasks->runs_of("recover_media"), 2);
        EXPECT_EQ(count("request.recorder.stop_recording"), 1u);
        EXPECT_EQ(processes.size(), 2u);
        EXPECT_EQ(log.count("Local capture service crashed while recording is in progress"), 1u);
        auto medias = (co_await root()).projects.at("p1").medias;
        EXPECT_TRUE(medias.at("mic").status.is<store::MediaStatus::Ready>());
        EXPECT_TRUE(medias.at("screen").status.is<store::MediaStatus::Ready>());
    });
}

TEST_F(RecordingTest, ACrashWithoutAnActiveTakeStillStops)
{
    run([this]() -> asio::awaitable<void> {
        co_await start_take();
        processes.back()->exit(false, false);
        co_await settle();
        EXPECT_EQ(log.count("Unable to start recovery process, no active target found"), 1u);
        EXPECT_EQ(count("request.recorder.stop_recording"), 1u);
        EXPECT_EQ(tasks->runs_of("recover_media"), 0);

        // A crash while the take is paused stops it too.
        co_await start_take();
        co_await report_status(service::capture_status::Paused { 2.0 });
        processes.back()->exit(false, false);
        co_await settle();
        EXPECT_EQ(count("request.recorder.stop_recording"), 2u);
    });
}

// A crash before the take reached `Recording`: its medias end `Error` with
// the cause, the failure is told once, the take ends without a stop (of the
// recorder or of the capture), and nothing goes to recovery. A second crash
// of the next session, with no take running, changes nothing.
TEST_F(RecordingTest, ACrashBeforeRecordingFailsTheTakeOnce)
{
    run([this]() -> asio::awaitable<void> {
        co_await start_take(service::capture_status::Initializing {});
        processes.back()->exit(false, false);
        co_await settle();
        auto const root_now = co_await root();
        auto const& project = root_now.projects.at("p1");
        for (auto const* id : { "screen", "mic" }) {
            SCOPED_TRACE(id);
            auto const* failed = project.medias.at(id).status.get_if<store::MediaStatus::Error>();
            ZV_CO_ASSERT(failed);
            EXPECT_NE(failed->error.find("before the recording started"), std::string::npos) << failed->error;
        }
        auto told = co_await failures_told(loop.store_manager);
        ZV_CO_ASSERT(told.size() == 1u);
        EXPECT_EQ(told.begin()->rfind("Recording '" + project.name + "' failed: The capture service stopped", 0), 0u)
            << *told.begin();
        EXPECT_TRUE(project.scenes.at("s1").takes.at("t1").ended_at);
        EXPECT_EQ(count("request.recorder.stop_recording"), 0u);
        EXPECT_EQ(tasks->runs_of("recover_media"), 0);
        EXPECT_EQ(log.count("Local capture service crashed before the recording started"), 1u);

        processes.back()->exit(false, false);
        co_await settle();
        EXPECT_EQ((co_await failures_told(loop.store_manager)).size(), 1u);
        EXPECT_EQ(count("request.recorder.stop_recording"), 0u);
    });
}

// A source that cannot make its shared buffers is reported, then the start
// is refused for it: the take fails once, told with the source's name and
// the reason, and its medias end `Error` with the cause; nothing goes to
// recovery; the other source's media says that another source could not
// start. A refusal alone, of a source the store does not name, fails the
// next take the same way; a refusal naming another take (one stopped before
// it began) leaves the running take alone and is not told.
TEST_F(RecordingTest, AStartRefusedForAnUnmadeBufferFailsTheTake)
{
    store::SourceUpdate const named { "screen-source", "Left monitor",
        store::SourceKind(store::SourceKind::Screen { false }), store::SourceStatus::Connected, true, {} };
    std::string const unmade = "Failed to create named lock: /run/user/1000/zevrat-named-locks is not a private "
                               "folder of this user";
    std::string const ended = std::string(service::services::local_capture::capture_ended) + ": " + unmade;
    std::string const refusal = "Failed to start recording session: " + unmade;
    using service::LocalCaptureError;
    auto error = [](std::string source, LocalCaptureError error) {
        return LocalCaptureServiceMessage(from_service::ErrorPacket { std::move(source), std::move(error) });
    };
    run([&]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::SourcesUpdate { { named }, {}, std::nullopt }));
        struct Case {
            std::vector<LocalCaptureError> reports;
            std::string source;
            std::string told;
        };
        std::vector<Case> const cases {
            { { service::capture_error::Other { ended }, service::capture_error::StartRefused { "t1", refusal } },
                "screen-source", "Recording 'Left monitor' failed: " + ended },
            { { service::capture_error::StartRefused { "t0", service::services::local_capture::start_superseded },
                  service::capture_error::StartRefused { "t1", refusal } },
                "mic-source", "Recording failed: " + refusal },
        };
        std::multiset<std::string> expected;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.source);
            for (auto const* id : { "screen", "mic" }) {
                GenericCommand recording { CommandKind(CommandKind::MediaStatusUpdate {
                                               store::MediaStatus(store::MediaStatus::Recording {}) }),
                    store::Scope(store::MediaScope { id, "p1" }) };
                EXPECT_TRUE(co_await loop.store_manager.handle_command(std::move(recording)));
            }
            co_await start_take(service::capture_status::Initializing {});
            for (auto const& reported : c.reports)
                co_await report(error(c.source, reported));
            co_await settle();
            auto const root_now = co_await root();
            // The refused source's media names its cause; the other's says
            // another source could not start.
            for (auto const* id : { "screen", "mic" }) {
                SCOPED_TRACE(id);
                auto const* failed = root_now.projects.at("p1").medias.at(id).status.get_if<store::MediaStatus::Error>();
                ZV_CO_ASSERT(failed);
                EXPECT_EQ(failed->error.rfind("The recording never started: ", 0), 0u) << failed->error;
                bool const own = c.source == std::string(id) + "-source";
                EXPECT_EQ(failed->error.find("is not a private folder of this user") != std::string::npos, own)
                    << failed->error;
                if (!own)
                    EXPECT_NE(failed->error.find("another source of the take could not start"), std::string::npos)
                        << failed->error;
            }
            expected.insert(c.told);
            EXPECT_EQ(co_await failures_told(loop.store_manager), expected);
        }
        EXPECT_EQ(count("request.recorder.stop_recording"), 0u);
        EXPECT_EQ(tasks->runs_of("recover_media"), 0);
        EXPECT_TRUE(dialogs->descriptions().empty());
    });
}

// A shared memory too full for the sources' buffers: a take it keeps from
// starting is refused in words that say so and how much is free, its medias
// `Error`; a take it fills while recording is stopped once, told the same
// way, with no dialog asking whether to stop.
TEST_F(RecordingTest, AFullSharedMemoryRefusesATakeOrEndsTheOneRecording)
{
    std::string const full = "Failed to allocate shared buffer: the shared memory (/dev/shm) is full: 412 KiB free, "
                             "3.5 MiB needed for one more buffer";
    std::string const ended = std::string(service::services::local_capture::capture_ended) + ": " + full;
    std::string const words = "The shared memory (/dev/shm) is full: 412 KiB free, 3.5 MiB needed for one more buffer.";
    using service::LocalCaptureError;
    auto error = [](LocalCaptureError error) {
        return LocalCaptureServiceMessage(from_service::ErrorPacket { std::string("screen-source"), std::move(error) });
    };
    run([&]() -> asio::awaitable<void> {
        co_await start_take(service::capture_status::Initializing {});
        co_await report(error(service::capture_error::Other { ended }));
        co_await report(error(service::capture_error::StartRefused { "t1", "Failed to start recording session: " + ended }));
        co_await settle();
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Recording could not start: " + words }));
        auto const refused = co_await root();
        for (auto const* id : { "screen", "mic" })
            EXPECT_TRUE(refused.projects.at("p1").medias.at(id).status.is<store::MediaStatus::Error>()) << id;
        EXPECT_EQ(count("request.recorder.stop_recording"), 0u);

        co_await start_take();
        co_await report(error(service::capture_error::Other { ended }));
        co_await report(error(service::capture_error::Other { ended }));
        co_await settle();
        EXPECT_EQ(count("request.recorder.stop_recording"), 1u);
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Recording could not start: " + words,
                "Recording stopped: " + words + " The take was stopped there; what it recorded until then is kept." }));
        EXPECT_TRUE(dialogs->descriptions().empty());
    });
}

// A refused take ends on its own, before its failure shows: it stops being
// the recorder's active take (unless a next take took its place already)
// and ends, then its medias fail and the user is told. No stop goes to the
// capture, which holds nothing of it: one coming after the next take's
// start would end that one.
TEST_F(RecordingTest, ARefusedTakeEndsItselfAheadOfItsFailureAndNoOtherTake)
{
    auto refused = LocalCaptureServiceMessage(from_service::ErrorPacket {
        std::string("mic-source"), service::LocalCaptureError(service::capture_error::StartRefused { "t1", "Not a directory" }) });
    run([&]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::RecorderActiveTargetUpdate { store::RecorderTarget { "p1", "s1", {} } }));
        // Whether the next take was made active before the refusal came.
        for (bool next_began : { false, true }) {
            SCOPED_TRACE(next_began);
            loop.clear();
            co_await apply(CommandKind(CommandKind::RecorderActiveTakeUpdate { std::string("t1") }));
            co_await start_take(service::capture_status::Ready {});
            if (next_began)
                co_await apply(CommandKind(CommandKind::RecorderActiveTakeUpdate { std::string("t2") }));
            co_await report(refused);
            co_await settle();
            auto const now = co_await root();
            EXPECT_EQ(now.recorder.active_take, next_began ? std::optional<std::string>("t2") : std::nullopt);
            EXPECT_TRUE(now.projects.at("p1").scenes.at("s1").takes.at("t1").ended_at);
            std::vector<std::string> const ending { "recorder.active_take.update", "take.ended_at.update",
                "media.status.update", "media.status.update", "notification.create" };
            auto kinds = loop.kinds();
            std::erase_if(kinds, [&](std::string const& kind) {
                return std::find(ending.begin(), ending.end(), kind) == ending.end();
            });
            EXPECT_EQ(kinds, next_began ? std::vector<std::string>(ending.begin() + 1, ending.end()) : ending);
            for (auto const& sent : processes.back()->sent)
                EXPECT_FALSE(std::holds_alternative<service::local_capture_main::StopRecording>(sent)
                    || std::holds_alternative<service::local_capture_main::StopRecordingAt>(sent));
        }
    });
}

// While the sources are only previewed, a source whose capture ended (it
// cannot make its shared buffers) is told once, naming the source and why,
// however often it is reported, until a new session captures it; a
// transient error of a previewed source is not told.
TEST_F(RecordingTest, APreviewedCaptureThatEndedIsToldOncePerSession)
{
    store::SourceUpdate const named { "screen-source", "Left monitor",
        store::SourceKind(store::SourceKind::Screen { false }), store::SourceStatus::Connected, true, {} };
    std::string const ended = std::string(service::services::local_capture::capture_ended)
        + ": Failed to create named lock: /run/user/1000/zevrat-named-locks is not a private folder of this user";
    auto error = [](std::string source, service::LocalCaptureError error) {
        return LocalCaptureServiceMessage(from_service::ErrorPacket { std::move(source), std::move(error) });
    };
    auto other = [](std::string text) {
        return service::LocalCaptureError(service::capture_error::Other { std::move(text) });
    };
    run([&]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::SourcesUpdate { { named }, {}, std::nullopt }));
        lc::SourceSpecs previewed { { "screen-source", std::nullopt }, { "mic-source", std::nullopt } };
        EXPECT_TRUE(co_await capture.start_preview(std::move(previewed)));
        co_await settle();
        ZV_CO_ASSERT(processes.size() == 1u);
        co_await report_status(service::capture_status::Ready {});

        co_await report(error("mic-source", other("No space left on device")));
        co_await report(error("mic-source", service::capture_error::ReadySourcePacketTimeout {}));
        co_await report(error("screen-source", other("Failed to start recording session: disk full")));
        EXPECT_TRUE((co_await failures_told(loop.store_manager)).empty()) << "a transient error is not told";

        std::multiset<std::string> expected { "Capture of 'Left monitor' failed: " + ended };
        for (int i = 0; i < 3; ++i)
            co_await report(error("screen-source", other(ended)));
        EXPECT_EQ(co_await failures_told(loop.store_manager), expected);
        // Another source, one the store has no name for, is told on its own.
        co_await report(error("mic-source", other(ended)));
        co_await report(error("mic-source", other(ended)));
        expected.insert("Capture failed: " + ended);
        EXPECT_EQ(co_await failures_told(loop.store_manager), expected);

        // A new session captures the sources again: the same failure is
        // told anew, once.
        EXPECT_TRUE(co_await capture.restart());
        co_await settle();
        ZV_CO_ASSERT(processes.size() == 2u);
        co_await report(error("screen-source", other(ended)));
        co_await report(error("screen-source", other(ended)));
        expected.insert("Capture of 'Left monitor' failed: " + ended);
        EXPECT_EQ(co_await failures_told(loop.store_manager), expected);
        EXPECT_TRUE(dialogs->descriptions().empty());
        EXPECT_EQ(count("request.recorder.stop_recording"), 0u);
        EXPECT_EQ(log.count("Capture of source screen-source ended while previewed: Other(\"" + ended + "\")"), 2u);
    });
}

// An error before the take records is told once, without the dialog; the
// capture's last report of the take, leaving the microphone out, sends it
// to recovery and makes the screen `Ready`.
TEST_F(RecordingTest, AnErrorBeforeRecordingIsToldAndAnUnfinishedMediaRecovered)
{
    run([this]() -> asio::awaitable<void> {
        co_await start_take(std::nullopt);
        for (int i = 0; i < 2; ++i)
            co_await report(LocalCaptureServiceMessage(from_service::ErrorPacket { std::string("mic-source"),
                service::LocalCaptureError(service::capture_error::Other { "No space left on device" }) }));
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Recording failed: No space left on device" }));
        EXPECT_TRUE(dialogs->descriptions().empty());

        co_await report_status(service::capture_status::Recording { 0.5 });
        co_await report(finished_screen(0.25, std::nullopt));
        EXPECT_EQ(tasks->runs_of("recover_media"), 0) << "an offset is no last report";
        co_await report(finished_screen(std::nullopt, 3.0));
        EXPECT_EQ(tasks->runs_of("recover_media"), 1);
        auto const medias = (co_await root()).projects.at("p1").medias;
        EXPECT_TRUE(medias.at("screen").status.is<store::MediaStatus::Ready>());
        EXPECT_TRUE(medias.at("mic").status.is<store::MediaStatus::Ready>()) << "recovered";
    });
}

// Each failure of a take is told once, for the source that failed. The
// microphone's file removed under the take is told by the take; its
// recovery, which fails (nothing is left to repair), sets the media `Error`
// untold. The screen's cursor track that failed is told as the cursor
// track's, with no dialog asking to stop, and the screen ends `Ready` with
// its duration.
TEST_F(RecordingTest, EachFailureOfATakeIsToldOnceForTheSourceThatFailed)
{
    using service::services::local_capture::cursor_track_failed;
    store::SourceUpdate const named { "screen-source", "Left monitor",
        store::SourceKind(store::SourceKind::Screen { false }), store::SourceStatus::Connected, true, {} };
    tasks->script = [](zevrat::task::SharedTaskRequest) -> asio::awaitable<zevrat::task::TaskOutcome> {
        co_return zevrat::task::TaskError::other("Media file not found");
    };
    std::string const removed = "The recording was removed during the take: /p/medias/mic.wav is no longer there";
    std::string const cursor = std::string(cursor_track_failed)
        + ": The recording was removed during the take: /p/medias/screen.cursor is no longer there";
    auto error = [](std::string source, std::string text) {
        return LocalCaptureServiceMessage(from_service::ErrorPacket { std::move(source),
            service::LocalCaptureError(service::capture_error::Other { std::move(text) }) });
    };
    auto finished = [](std::vector<service::MediaUpdate> updates) {
        return LocalCaptureServiceMessage(from_service::MediaUpdates { { "p1", "s1", "t1" }, std::move(updates) });
    };
    run([&]() -> asio::awaitable<void> {
        co_await apply(CommandKind(CommandKind::SourcesUpdate { { named }, {}, std::nullopt }));
        co_await start_take();
        co_await report(error("screen-source", cursor));
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Cursor track of 'Left monitor' failed: " + cursor }));
        EXPECT_TRUE(dialogs->descriptions().empty()) << "a cursor track asks no stop";
        co_await report(error("mic-source", removed));
        co_await report_status(service::capture_status::Ready {});
        co_await report(finished({ { "screen-source", "screen", std::nullopt, 2.0 } }));
        for (int i = 0; i < 50 && tasks->runs_of("recover_media") == 0; ++i)
            co_await settle();
        co_await rt::sleep(milliseconds(100));
        EXPECT_EQ(tasks->runs_of("recover_media"), 1);
        auto const medias = (co_await root()).projects.at("p1").medias;
        EXPECT_TRUE(medias.at("screen").status.is<store::MediaStatus::Ready>());
        EXPECT_TRUE(medias.at("mic").status.is<store::MediaStatus::Error>());
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Cursor track of 'Left monitor' failed: " + cursor,
                "Recording failed: " + removed }));
    });
}

// A finished file is `Ready` only where its file is: one the capture found
// moved (its folder renamed under the take) is named where it is now, one
// not where the store names it ends `Error`, told at the stop.
TEST_F(RecordingTest, AFinishedMediaIsReadyOnlyWhereItsFileIs)
{
    run([this]() -> asio::awaitable<void> {
        co_await start_take();
        auto const moved = takes / "renamed" / "mic";
        std::filesystem::create_directories(moved.parent_path());
        std::filesystem::rename(takes / "mic", moved);
        std::filesystem::remove(takes / "screen");
        service::MediaUpdate screen { "screen-source", "screen", std::nullopt, 1.0 };
        service::MediaUpdate mic { "mic-source", "mic", std::nullopt, 1.0, moved };
        co_await report(LocalCaptureServiceMessage(from_service::MediaUpdates { { "p1", "s1", "t1" }, { screen, mic } }));
        co_await settle();
        auto const medias = (co_await root()).projects.at("p1").medias;
        EXPECT_TRUE(medias.at("mic").status.is<store::MediaStatus::Ready>());
        EXPECT_EQ(medias.at("mic").location, moved.string());
        auto const missing = "Media file not found at " + quoted_text((takes / "screen").string());
        EXPECT_EQ(medias.at("screen").status, store::MediaStatus(store::MediaStatus::Error { missing }));
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Recording not found: The take ended, but its recording was not found at "
                + quoted_text((takes / "screen").string()) + ": its folder was renamed or removed during the take." }));
    });
}


// Mixed data: another take's recording (9 s) renamed over the screen's file
// during a 4 s take. The take's file is checked at its stop against the
// length the take recorded: the media ends `Error` saying so, never `Ready`
// with the other file's length, and that is told once.
TEST_F(RecordingTest, AFileReplacedDuringTheTakeIsNeverTakenForIt)
{
    check_recording = [](std::filesystem::path const& path, tasks::RecordingExpectation const& expected) -> Result<void> {
        ZV_TRY_VOID(tasks::check_recording(path, expected));
        return {};
    };
    run([this]() -> asio::awaitable<void> {
        co_await start_take();
        auto const other = takes / "other take.mp4";
        media_test_support::make_media(other,
            media_test_support::picture_source(9.0, 160, 120, 30) + " -c:v libx264 -preset ultrafast -f mp4");
        std::filesystem::rename(other, takes / "screen");
        co_await report(finished_screen(std::nullopt, 4.0));
        store::Media media;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            co_await settle();
            media = (co_await root()).projects.at("p1").medias.at("screen");
        } while (media.status.is<store::MediaStatus::Recording>() && std::chrono::steady_clock::now() < deadline);
        auto const why = "Recording " + (takes / "screen").string() + " lasts 9.00 s where its take recorded 4.00 s";
        EXPECT_EQ(media.status, store::MediaStatus(store::MediaStatus::Error {
                                    std::string(actors::recovery::damaged_file_text) + why }));
        EXPECT_EQ(media.duration, 4.0);
        for (int i = 0; i < 10; ++i)
            co_await settle();
        EXPECT_EQ(co_await failures_told(loop.store_manager),
            (std::multiset<std::string> { "Recording replaced during the take: " + why
                + ": the file at the take's place is not what it recorded." }));
    });
}

// A capture that stood still and went on, during a take, is told as a
// pause of that length and as no failure: no dialog, no stop; so is sound a
// source lost while the take recorded on, with its length, and a failure
// after them is still told as one. One that stood still while nothing
// recorded is not told.
TEST_F(RecordingTest, AStallOrLostSoundDuringATakeIsAWarning)
{
    auto stalled = [](double seconds) {
        return LocalCaptureServiceMessage(from_service::ErrorPacket {
            std::nullopt, service::LocalCaptureError(service::capture_error::Stalled { seconds }) });
    };
    std::string const lost_text
        = "1.740 s of the sound was lost: the recording fell behind the microphone, and the file holds silence there";
    auto lost = [&] {
        return LocalCaptureServiceMessage(from_service::ErrorPacket {
            "mic", service::LocalCaptureError(service::capture_error::Other { lost_text }) });
    };
    auto warnings = [this]() -> asio::awaitable<std::multiset<std::string>> {
        std::multiset<std::string> told;
        auto state = loop.store_manager.state();
        auto guard = co_await state->read();
        for (auto const& [id, notice] : guard->store.root.app.notifications)
            if (notice.kind == store::NotificationKind::Warning)
                told.insert(notice.title + ": " + notice.description.value_or(""));
        co_return told;
    };
    run([&]() -> asio::awaitable<void> {
        co_await start_take();
        co_await report(stalled(10.2));
        co_await settle();
        EXPECT_EQ(co_await warnings(),
            (std::multiset<std::string> { "Recording paused for 10 s: The capture stood still for 10 s and then went on: "
                                          "the recording goes on, with a gap of that length." }));
        co_await report(lost());
        co_await settle();
        EXPECT_EQ((co_await warnings()).count("Sound lost: " + lost_text), 1u);
        EXPECT_TRUE((co_await failures_told(loop.store_manager)).empty());
        EXPECT_TRUE(dialogs->descriptions().empty());
        EXPECT_EQ(count("request.recorder.stop_recording"), 0u);
        EXPECT_EQ(log.count("Recording error occurred"), 0u);

        co_await report(LocalCaptureServiceMessage(from_service::ErrorPacket {
            "mic", service::LocalCaptureError(service::capture_error::Other { "disk full" }) }));
        co_await settle();
        EXPECT_EQ((co_await failures_told(loop.store_manager)).size(), 1u);

        co_await report_status(service::capture_status::Ready {});
        co_await report(stalled(4.0));
        co_await settle();
        EXPECT_EQ((co_await warnings()).size(), 2u);
    });
}

}
