// The transcription actor and its task runs on a fake task framework whose
// runs the test ends: which medias are scheduled, what reaches the command
// queue and in which order, progress, the three ways of cancelling, a module
// actor that drops its answer, and a full request queue.
//
// The actor handles requests one at a time in queue order, so a request whose
// effect cannot be seen is followed by a "marker" scheduling: once the
// marker's status arrives, every earlier request has been handled.

#include "process/main/runtime/actors/transcription/transcription_actor.hpp"

#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace transcription_actor_tests {

// Queues one request on the fixture's actor, expecting it taken.
#define SEND(...)                                                                                                      \
    do {                                                                                                               \
        TranscriptionActorRequest queued_request = __VA_ARGS__;                                                        \
        EXPECT_TRUE(co_await actor->send(std::move(queued_request)));                                                  \
    } while (0)

using namespace zevrat;
using namespace zevrat::process::main::runtime::actors::transcription;
using namespace std::chrono_literals;
using store::commands::CommandKind;
using store::commands::GenericCommand;
namespace forms = zevrat::tasks::forms;

// The task framework as the test drives it: every run waits until the test
// (or a cancel) ends it, unless `complete_at_once` is set.
struct FakeTasks final : TranscriptionTasks {
    struct Run {
        std::optional<rt::OneshotSender<Result<std::shared_ptr<TranscribeMediaTask::Result const>>>> end;
        std::optional<rt::BroadcastSender<SharedTaskUpdate>> updates;
        forms::TranscribeMediaTaskArgs args;
    };
    TaskRequestId next_id = 1;
    std::map<TaskRequestId, Run> runs;
    std::vector<TaskRequestId> cancelled;
    bool fail_cancel = false;
    bool complete_at_once = false;

    asio::awaitable<Result<SharedTaskRequest>> create_request(TranscribeMediaTask::Args args) override
    {
        auto request = std::make_shared<zevrat::task::TaskRequest>();
        request->id = next_id++;
        request->kind = std::string(TranscribeMediaTask::kind);
        runs[request->id].args = args.form();
        request->args = std::make_shared<TranscribeMediaTask::Args const>(std::move(args));
        request->hash = "hash" + std::to_string(request->id);
        request->priority = zevrat::task::TaskPriority::Low;
        request->max_concurrency = 1;
        co_return SharedTaskRequest(std::move(request));
    }
    asio::awaitable<Result<rt::BroadcastReceiver<SharedTaskUpdate>>> subscribe(TaskRequestId id) override
    {
        auto [sender, receiver] = rt::broadcast<SharedTaskUpdate>(16);
        runs[id].updates = std::move(sender);
        co_return Result<rt::BroadcastReceiver<SharedTaskUpdate>>(std::move(receiver));
    }
    asio::awaitable<Result<std::shared_ptr<TranscribeMediaTask::Result const>>> run(SharedTaskRequest request) override
    {
        auto id = request->id;
        if (complete_at_once) {
            runs[id].updates.reset();
            co_return success(id);
        }
        auto [end, ended] = rt::oneshot<Result<std::shared_ptr<TranscribeMediaTask::Result const>>>();
        runs[id].end = std::move(end);
        auto outcome = co_await ended.recv();
        runs[id].updates.reset(); // the task actor closes the updates once a run ends
        if (outcome.is_error())
            co_return std::move(outcome).error();
        co_return std::move(outcome).value();
    }
    asio::awaitable<Result<void>> cancel(TaskRequestId id) override
    {
        if (fail_cancel)
            co_return Error("Task not found: " + std::to_string(id));
        cancelled.push_back(id);
        finish(id, zevrat::task::to_error(zevrat::task::TaskError::cancelled()));
        co_return Result<void> {};
    }

    static std::shared_ptr<TranscribeMediaTask::Result const> success(TaskRequestId id)
    {
        store::TranscriptionSegment segment;
        segment.tokens.push_back(store::TranscriptionToken { "word" + std::to_string(id), 1.5, 2.0 });
        store::Transcription transcription;
        transcription.segments.push_back(std::move(segment));
        return std::make_shared<TranscribeMediaTask::Result const>(forms::TranscribeMediaTaskResult { transcription });
    }
    void finish(TaskRequestId id, Result<std::shared_ptr<TranscribeMediaTask::Result const>> outcome)
    {
        auto& run = runs.at(id);
        ASSERT_TRUE(run.end) << "request " << id << " is not running";
        (void)run.end->send(std::move(outcome));
        run.end.reset();
    }
    void progress(TaskRequestId id, float fraction)
    {
        auto update = std::make_shared<TranscribeMediaTask::Update const>(
            forms::TranscribeMediaTaskUpdate(forms::transcribe_media_update::Progress { fraction }));
        ASSERT_TRUE(runs.at(id).updates->send(std::move(update)));
    }
};

// One status command as the test compares it: "<project>/<media> <status>".
std::string describe(GenericCommand const& command)
{
    auto const* update = command.kind.get_if<CommandKind::MediaTranscriptionStatusUpdate>();
    auto const* scope = command.scope ? std::get_if<store::MediaScope>(&command.scope->value) : nullptr;
    if (!update || !scope || !update->status)
        return "unexpected " + std::string(command.kind.name());
    std::string status;
    auto const& value = update->status->value;
    if (auto const* pending = std::get_if<store::TranscriptionStatus::Pending>(&value))
        status = pending->progress ? fmt::format("Pending {}", *pending->progress) : "Pending";
    else if (auto const* success = std::get_if<store::TranscriptionStatus::Success>(&value))
        status = "Success " + success->transcription.segments.at(0).tokens[0].text;
    else if (auto const* failed = std::get_if<store::TranscriptionStatus::Failed>(&value))
        status = "Failed " + failed->error;
    else
        status = "Cancelled";
    return scope->project_id + "/" + scope->media_id + " " + status;
}

store::Media media(std::string id, std::optional<store::TranscriptionStatus> status = std::nullopt, bool located = true)
{
    store::Media media;
    media.id = id;
    media.kind = store::MediaKind::Audio;
    media.status = store::MediaStatus(store::MediaStatus::Ready {});
    media.transcription_status = std::move(status);
    if (located)
        media.location = "/takes/" + id + ".wav";
    return media;
}

// A project whose one scene and take hold a clip per media; `segments`
// names the clips the timeline shows (one segment each, a microphone clip
// unless the kind says otherwise).
struct ProjectBuilder {
    store::Project project = store::new_project();
    store::Scene scene;
    store::Take take;

    explicit ProjectBuilder(std::string id)
    {
        project.id = std::move(id);
        project.name = project.id;
        scene.id = "s1";
        take.id = "t1";
    }
    ProjectBuilder& add(store::Media m)
    {
        store::Clip clip;
        clip.id = "c-" + m.id;
        clip.media = m.id;
        clip.source = "src";
        take.clips.insert_or_assign(clip.id, clip);
        project.medias.insert_or_assign(m.id, std::move(m));
        return *this;
    }
    enum class Segment { Microphone, NoContentKind, Video, Layout };
    ProjectBuilder& segment(std::string clip_id, Segment kind = Segment::Microphone)
    {
        store::SceneTimelineSegment segment;
        segment.id = "seg" + std::to_string(scene.timeline.segments.size());
        if (kind == Segment::Video) {
            segment.kind = store::SceneTimelineSegmentKind(store::SceneTimelineSegmentKind::VideoClip {
                .scene_id = "s1", .take_id = "t1", .clip_id = clip_id });
        } else if (kind == Segment::Layout) {
            segment.kind = store::SceneTimelineSegmentKind(store::SceneTimelineSegmentKind::Layout {});
        } else {
            store::SceneTimelineSegmentKind::AudioClip audio { .scene_id = "s1", .take_id = "t1", .clip_id = clip_id };
            if (kind == Segment::Microphone)
                audio.content_kind = store::AudioContentKind::Microphone;
            segment.kind = store::SceneTimelineSegmentKind(std::move(audio));
        }
        scene.timeline.segments.insert_or_assign(segment.id, segment);
        return *this;
    }
    store::Project build()
    {
        scene.takes.insert_or_assign(take.id, take);
        project.scenes.insert_or_assign(scene.id, scene);
        return project;
    }
};

store::TranscriptionStatus success_status()
{
    return store::TranscriptionStatus(store::TranscriptionStatus::Success {});
}

class TranscriptionActorTest : public ::testing::Test {
protected:
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread();
    store_manager::StoreManager store_manager { store_manager::StoreManager::update_capacity,
        std::make_shared<store_handlers::StateHandlers>() };
    std::shared_ptr<FakeTasks> tasks = std::make_shared<FakeTasks>();
    std::optional<rt::Receiver<GenericCommand>> commands;
    std::optional<TranscriptionActorHandle> actor;
    test_support::CapturedLog log;
    int whisper_calls = 0;
    // When set, the first answer of the module is held until it is cancelled.
    std::optional<rt::CancellationToken> module_gate;
    rt::CancellationToken module_asked;
    // When set, the module drops its answer to the call with that number.
    std::optional<int> drop_answer;
    int marker = 0;

    // Puts the projects into the store, starts the actor and runs `body`.
    template<typename Body> void run(std::vector<store::Project> projects, Body body, std::size_t command_room = 4096)
    {
        runtime->block_on([](TranscriptionActorTest* t, std::vector<store::Project> projects, Body body,
                              std::size_t room) -> asio::awaitable<void> {
            for (auto& project : projects) {
                GenericCommand create { CommandKind(CommandKind::ProjectCreate { std::move(project) }) };
                auto created = co_await t->store_manager.handle_command(std::move(create));
                EXPECT_TRUE(created) << (created ? "" : created.error().to_string());
            }
            auto [sender, receiver] = rt::bounded<GenericCommand>(room);
            t->commands.emplace(std::move(receiver));
            rt::CancellationToken shutdown;
            rt::Executor executor = co_await asio::this_coro::executor;
            auto handle = TranscriptionActor::spawn(executor, t->store_manager, t->models(), t->tasks, sender, shutdown);
            t->actor = handle;
            co_await body();
            shutdown.cancel();
            co_await handle.stopped().cancelled();
        }(this, std::move(projects), std::move(body), command_room));
    }

    TranscriptionModels models()
    {
        TranscriptionModels models;
        models.silero_vad_model = [] { return Result<fs::path>(fs::path("/resources/silero_vad.onnx")); };
        models.whisper_model = [this]() -> asio::awaitable<Result<fs::path>> {
            auto call = ++whisper_calls;
            module_asked.cancel();
            if (module_gate && call == 1)
                co_await module_gate->cancelled();
            if (drop_answer && call == *drop_answer) {
                auto [reply, answer] = rt::oneshot<Result<fs::path>>();
                { auto dropped = std::move(reply); }
                auto outcome = co_await answer.recv();
                ZV_CO_TRY(auto path, std::move(outcome));
                co_return path;
            }
            co_return Result<fs::path>(fs::path("/modules/whisper-model-ggml-small-q5_1.bin"));
        };
        return models;
    }

    // The next status command, or a failure after 10 s.
    asio::awaitable<std::string> next()
    {
        auto event = co_await rt::select(*commands, rt::Timeout::after(10s));
        if (event.index() == 1 || !std::get<0>(event))
            co_return "nothing";
        co_return describe(*std::get<0>(event));
    }

    asio::awaitable<std::vector<std::string>> next(std::size_t n)
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(co_await next());
        co_return out;
    }

    // Schedules the next marker media of "p1" and waits for its `Queued`:
    // every request sent before has been handled by then, and whatever they
    // sent came first. Returns what came first.
    asio::awaitable<std::vector<std::string>> settle()
    {
        auto id = "marker" + std::to_string(++marker);
        SEND(request::TranscribeMedias { "p1", { id } });
        std::string const expected = "p1/" + id + " Pending";
        std::vector<std::string> before;
        for (;;) {
            auto seen = co_await next();
            if (seen == expected || seen == "nothing")
                co_return before;
            before.push_back(seen);
        }
    }

    // p1 with the markers `settle` schedules.
    static ProjectBuilder p1()
    {
        ProjectBuilder builder("p1");
        for (int i = 1; i <= 8; ++i)
            builder.add(media("marker" + std::to_string(i)));
        return builder;
    }

    TaskRequestId id_of(std::string const& media_id) const
    {
        for (auto const& [id, run] : tasks->runs)
            if (run.args.media_path == fs::path("/takes/" + media_id + ".wav"))
                return id;
        ADD_FAILURE() << "no request for " << media_id;
        return 0;
    }
};

// The pending medias: one media under three microphone segments is scheduled
// once; finished and cancelled ones are not, failed, pending and new ones
// are; other segment kinds, missing clips and missing medias add nothing.
TEST_F(TranscriptionActorTest, PendingMediasOfAProject)
{
    auto builder = p1();
    builder.add(media("shared"))
        .add(media("done", success_status()))
        .add(media("stopped", store::TranscriptionStatus(store::TranscriptionStatus::Cancelled {})))
        .add(media("failed", store::TranscriptionStatus(store::TranscriptionStatus::Failed { "boom" })))
        .add(media("pending", store::TranscriptionStatus(store::TranscriptionStatus::Pending { 0.5 })))
        .add(media("camera"))
        .add(media("plain"));
    builder.segment("c-shared").segment("c-shared").segment("c-shared").segment("c-done").segment("c-stopped");
    builder.segment("c-failed").segment("c-pending").segment("c-camera", ProjectBuilder::Segment::Video);
    builder.segment("c-plain", ProjectBuilder::Segment::NoContentKind).segment("c-x", ProjectBuilder::Segment::Layout);
    builder.segment("c-gone");
    // A clip whose media is missing.
    store::Clip orphan;
    orphan.id = "c-orphan";
    orphan.media = "ghost";
    builder.take.clips.insert_or_assign(orphan.id, orphan);
    builder.segment("c-orphan");

    run({ builder.build() }, [this]() -> asio::awaitable<void> {
        std::string project = "p1";
        EXPECT_TRUE(co_await actor->transcribe_pending_medias(std::move(project)));
        auto seen = co_await settle();
        std::multiset<std::string> statuses(seen.begin(), seen.end());
        EXPECT_EQ(statuses, (std::multiset<std::string> { "p1/shared Pending", "p1/failed Pending", "p1/pending Pending" }));
    });
    EXPECT_EQ(log.count("Media shared is already queued or being transcribed"), 2u);
    EXPECT_EQ(log.count("Clip c-gone not found in project for transcription"), 1u);
    EXPECT_EQ(log.count("Media ghost not found in project for transcription"), 1u);
    EXPECT_EQ(log.count("Scheduling transcription for media 'shared'..."), 1u);
    EXPECT_FALSE(log.contains("Scheduling transcription for media 'done'"));
    EXPECT_FALSE(log.contains("Scheduling transcription for media 'camera'"));
    EXPECT_FALSE(log.contains("Scheduling transcription for media 'plain'"));
    // Each request as the task framework got it.
    ASSERT_EQ(tasks->runs.size(), 4u);
    auto const& args = tasks->runs.at(id_of("shared")).args;
    EXPECT_EQ(args.whisper_model_path, fs::path("/modules/whisper-model-ggml-small-q5_1.bin"));
    EXPECT_EQ(args.silero_vad_model_path, fs::path("/resources/silero_vad.onnx"));
}

// Chosen medias: a finished one is transcribed again, an unknown id is
// skipped with a warning, one without location is never submitted, and an
// unknown project schedules nothing.
TEST_F(TranscriptionActorTest, ChosenMedias)
{
    auto builder = p1();
    builder.add(media("done", success_status())).add(media("fresh")).add(media("nowhere", std::nullopt, false));
    run({ builder.build() }, [this]() -> asio::awaitable<void> {
        SEND(request::TranscribeMedias { "nope", { "done" } });
        SEND(request::TranscribeMedias { "p1", { "done", "ghost", "nowhere", "fresh" } });
        auto seen = co_await settle();
        EXPECT_EQ(seen, (std::vector<std::string> { "p1/done Pending", "p1/fresh Pending" }));
        // A finished entry does not hold a new scheduling back.
        tasks->finish(id_of("done"), FakeTasks::success(id_of("done")));
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/done Success word" + std::to_string(id_of("done")));
        }
        SEND(request::TranscribeMedias { "p1", { "done" } });
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/done Pending");
        }
    });
    EXPECT_EQ(log.count("Failed to get medias to be transcribed: Project nope not found"), 1u);
    EXPECT_EQ(log.count("Media ghost not found in project for transcription"), 1u);
    auto lines = log.lines();
    auto scheduling = std::find_if(lines.begin(), lines.end(),
        [](std::string const& l) { return l.find("Scheduling transcription for media 'nowhere'...") != l.npos; });
    ASSERT_NE(scheduling, lines.end());
    ASSERT_NE(scheduling + 1, lines.end());
    EXPECT_NE(scheduling[1].find("Unable to transcribe media, nowhere has no location"), std::string::npos);
    EXPECT_EQ(tasks->runs.size(), 4u); // done twice, fresh, the marker
}

// One task's statuses: `Queued`, each progress as `Pending` with its value,
// then the one final status; a progress or `Queued` after it is ignored, any
// other status replaces it; an unknown request id changes nothing. Failures
// keep the task's own text.
TEST_F(TranscriptionActorTest, StatusesOfOneTask)
{
    auto builder = p1();
    builder.add(media("a")).add(media("b")).add(media("c"));
    run({ builder.build() }, [this]() -> asio::awaitable<void> {
        SEND(request::TranscribeMedias { "p1", { "a", "b", "c" } });
        {
            auto got = co_await next(3);
            EXPECT_EQ(got, (std::vector<std::string> { "p1/a Pending", "p1/b Pending", "p1/c Pending" }));
        }
        auto a = id_of("a");
        tasks->progress(a, 0.25f);
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/a Pending 0.25");
        }
        tasks->progress(a, 0.25f); // the same again is written again
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/a Pending 0.25");
        }
        tasks->finish(a, FakeTasks::success(a));
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/a Success word" + std::to_string(a));
        }

        SEND(request::UpdateTaskStatus { a, task_status::Running { 0.9 } });
        SEND(request::UpdateTaskStatus { a, task_status::Queued {} });
        SEND(request::UpdateTaskStatus { 999, task_status::Cancelled {} });
        EXPECT_TRUE((co_await settle()).empty());
        SEND(request::UpdateTaskStatus { a, task_status::Failed { "later" } });
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/a Failed later");
        }

        tasks->finish(id_of("b"), zevrat::task::to_error(zevrat::task::TaskError::other("Failed to process: Input sample buffer was empty.")));
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/b Failed Failed to process: Input sample buffer was empty.");
        }
        tasks->finish(id_of("c"), Error("No executor found for task transcribe_media"));
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/c Failed No executor found for task transcribe_media");
        }
    });
    EXPECT_EQ(log.count("Transcription task 1 is already completed, skipping progress update"), 2u);
    EXPECT_EQ(log.count("Transcription task 999 not found"), 1u);
    EXPECT_EQ(log.count("Transcription for media 'a' completed"), 1u);
    EXPECT_EQ(log.count("Transcription for media 'b' failed: Failed to process: Input sample buffer was empty."), 1u);
}

// Cancelling chosen medias cancels the active entries of that project only;
// an empty list, or medias of another project, cancel nothing; cancelling
// all reaches every active entry; the runner reports `Cancelled`. A cancel
// that fails ends the request before the later entries.
TEST_F(TranscriptionActorTest, Cancels)
{
    auto first = p1();
    first.add(media("a")).add(media("b"));
    ProjectBuilder second("p2");
    second.add(media("c")).add(media("d"));
    run({ first.build(), second.build() }, [this]() -> asio::awaitable<void> {
        SEND(request::TranscribeMedias { "p1", { "a", "b" } });
        SEND(request::TranscribeMedias { "p2", { "c", "d" } });
        auto scheduled = co_await next(4);
        EXPECT_EQ(scheduled, (std::vector<std::string> { "p1/a Pending", "p1/b Pending", "p2/c Pending", "p2/d Pending" }));

        SEND(request::CancelTranscriptions { "p1", {} });
        SEND(request::CancelTranscriptions { "p1", { "c" } });
        SEND(request::CancelTranscriptions { "p1", { "a" } });
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/a Cancelled");
        }
        EXPECT_EQ(tasks->cancelled, std::vector<TaskRequestId> { id_of("a") });

        // b ends first: cancelling all leaves its status as it is.
        tasks->finish(id_of("b"), FakeTasks::success(id_of("b")));
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/b Success word" + std::to_string(id_of("b")));
        }
        auto seen = co_await settle(); // marker1 is active from here on
        EXPECT_TRUE(seen.empty());
        EXPECT_TRUE(co_await actor->cancel_all_transcriptions());
        std::vector<std::string> ends = co_await next(3);
        std::multiset<std::string> cancelled(ends.begin(), ends.end());
        EXPECT_EQ(cancelled, (std::multiset<std::string> { "p2/c Cancelled", "p2/d Cancelled", "p1/marker1 Cancelled" }));
        EXPECT_EQ(tasks->cancelled.size(), 4u);

        SEND(request::TranscribeMedias { "p1", { "a", "b" } });
        {
            auto got = co_await next(2);
            EXPECT_EQ(got, (std::vector<std::string> { "p1/a Pending", "p1/b Pending" }));
        }
        tasks->fail_cancel = true;
        EXPECT_TRUE(co_await actor->cancel_all_transcriptions());
        EXPECT_TRUE((co_await settle()).empty());
    });
    EXPECT_EQ(log.count("Cancelling transcription tasks for project p1"), 3u);
    EXPECT_EQ(log.count("Cancelling transcription task 1 for media a"), 1u);
    EXPECT_EQ(log.count("Cancelling all transcription tasks..."), 2u);
    EXPECT_EQ(log.count("All transcription tasks cancelled"), 1u);
    EXPECT_EQ(log.count("Transcription for media 'a' failed: cancelled"), 1u);
    // Only the first active entry was tried.
    EXPECT_EQ(log.count("Failed to handle transcription actor request: Task not found: 6"), 1u);
}

// A module answer dropped without a path fails the request: the medias
// after the failing one are not scheduled, and both show the failure; the
// next request is handled.
TEST_F(TranscriptionActorTest, DroppedModuleReplyFailsTheRequestOnly)
{
    drop_answer = 1;
    auto builder = p1();
    builder.add(media("a")).add(media("b"));
    run({ builder.build() }, [this]() -> asio::awaitable<void> {
        SEND(request::TranscribeMedias { "p1", { "a", "b" } });
        std::vector<std::string> const failed { "p1/a Failed channel closed", "p1/b Failed channel closed" };
        EXPECT_EQ(co_await settle(), failed);
        SEND(request::TranscribeMedias { "p1", { "b" } });
        {
            auto got = co_await next();
            EXPECT_EQ(got, "p1/b Pending");
        }
    });
    EXPECT_EQ(log.count("Failed to handle transcription actor request: channel closed"), 1u);
    EXPECT_EQ(log.count("Scheduling transcription for media 'b'..."), 1u);
    EXPECT_EQ(tasks->runs.size(), 2u); // the marker and b
}

// A full queue while the actor waits for the module: 512 requests queued
// behind the first, every run ending at once, so each runner's final status
// waits for room too. Every media still ends `Success`, never `Queued` after.
TEST_F(TranscriptionActorTest, FullQueueDoesNotHoldTheActor)
{
    constexpr int count = 513;
    ProjectBuilder builder("p1");
    for (int i = 0; i < count; ++i)
        builder.add(media("m" + std::to_string(i)));
    module_gate.emplace();
    tasks->complete_at_once = true;
    run(
        { builder.build() },
        [this]() -> asio::awaitable<void> {
            SEND(request::TranscribeMedias { "p1", { "m0" } });
            co_await module_asked.cancelled();
            for (int i = 1; i < count; ++i)
                SEND(request::TranscribeMedias { "p1", { "m" + std::to_string(i) } });
            module_gate->cancel();
            std::map<std::string, std::vector<std::string>> per_media;
            for (int i = 0; i < 2 * count; ++i) {
                auto seen = co_await next();
                EXPECT_NE(seen, "nothing") << "after " << i << " statuses";
                if (seen == "nothing")
                    co_return;
                auto space = seen.find(' ');
                per_media[seen.substr(0, space)].push_back(seen.substr(space + 1, 7));
            }
            EXPECT_EQ(per_media.size(), std::size_t(count));
            for (auto const& [media, statuses] : per_media)
                EXPECT_EQ(statuses, (std::vector<std::string> { "Pending", "Success" })) << media;
        },
        16);
}

}
