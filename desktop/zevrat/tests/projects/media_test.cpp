// The media actor: finding media files, handing interrupted recordings to a
// fake recovery, and the waveform and thumbnail resources over a task
// manager whose executor counts its runs, with the real result cache.

#include "fixture.hpp"

#include "process/main/runtime/actors/cache/cache_actor.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/test_support/co_assert.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <fstream>
#include <functional>
#include <map>

using namespace zevrat;
using namespace zevrat::projects_testing;
using namespace zevrat::process::main::runtime::actors;
using media::MediaActor;

namespace {

store::Media media_of(std::string id, store::MediaStatus status = store::MediaStatus(store::MediaStatus::Ready {}))
{
    store::Media media;
    media.id = std::move(id);
    media.status = std::move(status);
    return media;
}

void touch(fs::path const& path) { std::ofstream(path) << "x"; }

// Records each recovery with whether the media's location was in the store.
struct FakeRecovery final : media::MediaRecovery {
    store_manager::StoreManager store_manager;
    std::vector<std::pair<std::string, bool>> recovered;

    explicit FakeRecovery(store_manager::StoreManager manager)
        : store_manager(std::move(manager))
    {
    }
    asio::awaitable<Result<void>> recover(std::string project_id, std::string media_id) override
    {
        auto state_lock = store_manager.state();
        auto state = co_await state_lock->read();
        auto const* media = store::find_media(state->store.root, project_id, media_id);
        recovered.emplace_back(media_id, media && media->location);
        co_return Result<void> {};
    }
};

// Runs every request after `gate` is cancelled; a thumbnail fails with
// `crashed` while `fail_thumbnails` is set.
struct CountingExecutor final : zevrat::task::TaskExecutor {
    int runs = 0;
    std::vector<double> times;
    std::vector<std::string> paths; // of the thumbnails
    rt::CancellationToken gate;
    bool fail_thumbnails = false;

    bool accepts(std::string_view) const override { return true; }
    asio::awaitable<zevrat::task::TaskOutcome> execute(zevrat::task::SharedTaskRequest request) override
    {
        ++runs;
        co_await gate.cancelled();
        if (auto const* args = dynamic_cast<tasks::ComputeThumbnailTaskArgs const*>(request->args.get())) {
            times.push_back(args->time);
            paths.push_back(args->path.string());
            if (fail_thumbnails)
                co_return zevrat::task::TaskError::crashed();
            thumbnail::Thumbnail jpeg { thumbnail::Jpeg {}, { 0xff, 0xd8 }, 2, 1 };
            co_return zevrat::task::SharedTaskResult(std::make_shared<tasks::ComputeThumbnailTaskResult>(tasks::forms::ComputeThumbnailTaskResult { jpeg }));
        }
        // The waveform of a file that is there: its bytes, so that an answer
        // shows which file it was made from.
        tasks::forms::ComputeWaveformTaskResult waveform;
        if (auto const* args = dynamic_cast<tasks::ComputeWaveformTaskArgs const*>(request->args.get()))
            if (std::ifstream in { args->path, std::ios::binary })
                waveform.waveform.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        co_return zevrat::task::SharedTaskResult(std::make_shared<tasks::ComputeWaveformTaskResult>(std::move(waveform)));
    }
    asio::awaitable<std::optional<zevrat::task::TaskError>> set_priority(zevrat::task::TaskRequestId, zevrat::task::TaskPriority) override
    {
        co_return std::nullopt;
    }
    asio::awaitable<Result<void>> cancel(zevrat::task::TaskRequestId) override { co_return Result<void> {}; }
};

struct MediaTest : ::testing::Test {
    PrivateHome home;
    rt::Clock clock = rt::Clock::manual();
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(clock);
    CommandLoop loop;
    test_support::CapturedLog log;
    fs::path project_path = home.path() / "p";
    fs::path medias = project_path / "medias";
    std::shared_ptr<FakeRecovery> recovery = std::make_shared<FakeRecovery>(loop.store_manager);
    std::shared_ptr<CountingExecutor> executor = std::make_shared<CountingExecutor>();
    std::shared_ptr<media::MediaActorHandle> handle;
    // Follows the projects' folders; none unless a test sets it.
    std::function<asio::awaitable<void>()> follow_folders;
    // The recordings' check; none unless a test sets it (the files here are
    // stand-ins).
    media::RecordingCheck check_recording;

    MediaTest() { fs::create_directories(medias); }

    // Puts `project` into the store, then starts the actor (and the command
    // loop unless `apply` is false) and runs `body`.
    void run(store::Project project, bool apply, std::function<asio::awaitable<void>()> body)
    {
        runtime->block_on([](MediaTest* t, store::Project project, bool apply,
                              std::function<asio::awaitable<void>()> body) -> asio::awaitable<void> {
            auto rt_executor = co_await asio::this_coro::executor;
            GenericCommand create { CommandKind(CommandKind::ProjectCreate { std::move(project) }) };
            EXPECT_TRUE(co_await t->loop.store_manager.handle_command(std::move(create)));
            if (apply)
                t->loop.start(rt_executor);
            auto options = cache::CacheOptions::application();
            options.results = &tasks::result_registry();
            auto cache = cache::CacheActor::spawn(rt_executor, options);
            auto manager = zevrat::task::TaskManager::spawn(rt_executor, cache, { t->executor });
            auto tasks = std::make_shared<media::RunnerMediaTasks<zevrat::task::TaskManager>>(manager);
            media::MediaActorOptions media_options;
            media_options.check_recording = t->check_recording;
            t->handle = MediaActor::spawn(
                rt_executor, t->loop.store_manager, tasks, t->recovery, t->loop.commands(), media_options, t->follow_folders);
            co_await rt::sleep(1ms); // the cache's folders
            co_await body();
        }(this, std::move(project), apply, std::move(body)));
    }

    asio::awaitable<zevrat::window::ResourceAnswer> ask(std::string tag, std::vector<std::string> params)
    {
        zevrat::window::ResourceRequest request { std::move(tag), std::move(params) };
        co_return co_await handle->handle(std::move(request));
    }
};

std::string text_of(zevrat::window::ResourceAnswer const& answer)
{
    if (auto const* error = std::get_if<zevrat::window::ResourceError>(&answer))
        return std::to_string(error->status()) + " " + error->message();
    auto const& response = std::get<zevrat::window::ResourceResponse>(answer);
    if (auto const* text = std::get_if<zevrat::window::ResourceBody::Text>(&response.body.value))
        return response.content_type + " " + text->text;
    return response.content_type + " " + std::to_string(std::get<zevrat::window::ResourceBody::Bytes>(response.body.value).bytes.size()) + " bytes";
}

store::Project project_with(std::vector<store::Media> medias)
{
    auto project = store::new_project();
    project.id = "p1";
    for (auto& media : medias) {
        auto id = media.id;
        project.medias.insert_or_assign(id, std::move(media));
    }
    return project;
}

}

// The lookup order, folders that only look like files, cursor tracks, and
// ids that are no file names.
TEST(MediaLookup, FindsFilesByIdAndExtension)
{
    test_support::TempDir dir("zevrat-media-lookup");
    auto medias = dir.path() / "p" / "medias";
    fs::create_directories(medias / "dir.mp4");
    for (auto name : { "both.mp4", "both.mov", "both.cursor", "audio.m4a", "dir.mov" })
        touch(medias / name);
    touch(dir.path() / "x.mp4");
    std::vector<store::Media> list { media_of("both"), media_of("audio"), media_of("dir"), media_of("none"),
        media_of("../../x"), media_of(""), media_of("..") };
    auto found = MediaActor::find_media_file(list, medias, "p1");
    struct Expected {
        std::optional<std::string> location, cursor, error;
    };
    // A media whose file is away keeps where it belongs; an id that is no
    // file name has no place at all.
    std::vector<Expected> const expected {
        { (medias / "both.mp4").string(), (medias / "both.cursor").string(), {} },
        { (medias / "audio.m4a").string(), {}, {} },
        { (medias / "dir.mov").string(), {}, {} },
        { (medias / "none.mp4").string(), {}, "Media file not found at \"" + (medias / "none.mp4").string() + "\"" },
        { {}, {}, R"(No media file found for media: "../../x")" },
        { {}, {}, R"(No media file found for media: "")" },
        { {}, {}, R"(No media file found for media: "..")" },
    };
    std::map<std::string, Expected> got;
    for (auto const& command : found.commands) {
        auto const* media_id = command.scope ? command.scope->media_id() : nullptr;
        ASSERT_TRUE(media_id);
        EXPECT_EQ(command.scope, store::Scope(store::MediaScope { *media_id, "p1" }));
        auto& one = got[*media_id];
        if (auto const* location = command.kind.get_if<CommandKind::MediaLocationUpdate>()) {
            one.location = location->location;
            one.cursor = location->cursor_tracking_location;
        } else if (auto const* status = command.kind.get_if<CommandKind::MediaStatusUpdate>()) {
            auto const* failed = status->status.get_if<store::MediaStatus::Error>();
            ASSERT_TRUE(failed);
            one.error = failed->error;
        }
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(list[i].id);
        auto const& one = got[list[i].id];
        EXPECT_EQ(one.location, expected[i].location);
        EXPECT_EQ(one.cursor, expected[i].cursor);
        EXPECT_EQ(one.error, expected[i].error);
    }
    EXPECT_TRUE(found.corrupted.empty());
}

// A media whose repair failed for a cause that may have passed is repaired
// again (also with a text written before the note existed), and so is one
// whose file was not found before and is there now; one whose file cannot be
// repaired is not; files that belong to no media are named.
TEST(MediaLookup, RetriedRepairsAndStrayFiles)
{
    test_support::TempDir dir("zevrat-media-strays");
    auto medias = dir.path() / "medias";
    fs::create_directories(medias / "folder");
    for (auto name : { "full.wav", "full.cursor", "recovery-full.wav", "old.mov", "broken.wav", "orphan.mp4", ".hidden" })
        touch(medias / name);
    auto error = [](std::string text) { return store::MediaStatus(store::MediaStatus::Error { std::move(text) }); };
    for (auto name : { "back.wav", "moved.mp4", "folder-back.mov" })
        touch(medias / name);
    std::vector<store::Media> list {
        media_of("full", error("No space left on device" + std::string(recovery::tried_again_note))),
        media_of("old", error("other AvbindError(Os(28, No space left on device):28)")),
        media_of("broken", error("No packets could be recovered")),
        // Not found before, there now: a disk mounted again, a folder back.
        media_of("back", error(R"(No media file found for media: "back")")),
        media_of("moved", error("No such file or directory (os error 2): /old/medias/moved.mp4")),
        media_of("folder-back", error(R"(Medias folder not found in path: "/p/medias")")),
        // Still not there: told again as not found, nothing recovered.
        media_of("away", error(R"(No media file found for media: "away")")),
    };
    auto found = MediaActor::find_media_file(list, medias, "p1");
    EXPECT_EQ(found.corrupted, (std::vector<std::string> { "full", "old", "back", "moved", "folder-back" }));
    EXPECT_EQ(found.strays, (std::vector<std::string> { "orphan.mp4" }));
}

// A recording is recovered only once its location is in the store; one
// without a file is not recovered at all, and is told.
TEST_F(MediaTest, RecordingIsRecoveredAfterItsLocation)
{
    touch(medias / "rec.mp4");
    touch(medias / "ready.mp4");
    auto recording = store::MediaStatus(store::MediaStatus::Recording {});
    run(project_with({ media_of("rec", recording), media_of("lost", recording), media_of("ready") }), true,
        [this]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await handle->resolve_medias("p1", project_path));
            // The locations are checked at once and then every 100 ms.
            co_await rt::sleep(150ms);
            EXPECT_EQ(recovery->recovered, (std::vector<std::pair<std::string, bool>> { { "rec", true } }));
            EXPECT_EQ(loop.kinds(), (std::vector<std::string> { "media.status.update", "media.location.update",
                                        "media.location.update", "notification.create" }));
            EXPECT_TRUE(log.contains("Found 3 medias, mapping locations"));
            EXPECT_TRUE(log.contains("Found 1 corrupted medias, attempting recovery..."));
        });
}

// Only the medias the project held when it was loaded are resolved: a take
// recorded since keeps its media as its recording left it.
TEST_F(MediaTest, MediasAddedSinceTheLoadAreLeftToTheirRecording)
{
    touch(medias / "rec.mp4");
    touch(medias / "new.mp4");
    auto recording = store::MediaStatus(store::MediaStatus::Recording {});
    run(project_with({ media_of("rec", recording), media_of("new", recording) }), true,
        [this]() -> asio::awaitable<void> {
            std::vector<std::string> loaded { "rec" };
            EXPECT_TRUE(co_await handle->resolve_medias("p1", project_path, std::move(loaded)));
            co_await rt::sleep(150ms);
            EXPECT_EQ(recovery->recovered, (std::vector<std::pair<std::string, bool>> { { "rec", true } }));
            EXPECT_EQ(loop.kinds(), (std::vector<std::string> { "media.location.update" }));
            EXPECT_TRUE(log.contains("Found 1 medias, mapping locations"));
        });
}

// Nobody applies the locations: after 2 s the wait gives up, and recovery
// is still asked.
TEST_F(MediaTest, RecoveryRunsAfterTheTimeOut)
{
    touch(medias / "rec.mp4");
    run(project_with({ media_of("rec", store::MediaStatus(store::MediaStatus::Recovering { 0.5 })) }), false,
        [this]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await handle->resolve_medias("p1", project_path));
            co_await rt::sleep(1900ms);
            EXPECT_TRUE(recovery->recovered.empty());
            co_await rt::sleep(200ms);
            EXPECT_TRUE(log.contains("Error while waiting for medias to be resolved: Unable to wait for condition, timed out"));
            EXPECT_EQ(recovery->recovered, (std::vector<std::pair<std::string, bool>> { { "rec", false } }));
        });
}

TEST_F(MediaTest, ResolveErrors)
{
    run(project_with({}), true, [this]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await handle->resolve_medias("other", project_path));
        fs::path nowhere = home.path() / "nowhere";
        EXPECT_TRUE(co_await handle->resolve_medias("p1", nowhere));
        EXPECT_TRUE(co_await handle->resolve_medias("p1", project_path));
        co_await rt::sleep(10ms);
        EXPECT_TRUE(log.contains("Error resolving medias: Project not found for media resolution"));
        EXPECT_TRUE(log.contains("Error resolving medias: Medias folder not found in path: \"" + (home.path() / "nowhere" / "medias").string() + "\""));
        EXPECT_TRUE(log.contains("Found 0 medias, mapping locations"));
        EXPECT_TRUE(loop.kinds().empty());
    });
}

// A take refused because its `medias` was a file, with main killed before
// its medias ended: at the next open they are `Error` with the reason, never
// `Recording`, and nothing is recovered. Once the folder is back, the next
// open finds their files and has them recovered.
TEST_F(MediaTest, MediasFolderThatIsAFileEndsItsMediasInError)
{
    fs::remove_all(medias);
    touch(medias);
    auto recording = store::MediaStatus(store::MediaStatus::Recording {});
    run(project_with({ media_of("screen", recording), media_of("mic", recording) }), true,
        [this]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await handle->resolve_medias("p1", project_path));
            co_await rt::sleep(10ms);
            auto const reason = "Medias folder not found in path: \"" + medias.string() + "\"";
            {
                auto state_lock = loop.store_manager.state();
                auto state = co_await state_lock->read();
                for (char const* id : { "screen", "mic" }) {
                    SCOPED_TRACE(id);
                    auto const* media = store::find_media(state->store.root, "p1", id);
                    ZV_CO_ASSERT(media);
                    auto const* error = media->status.get_if<store::MediaStatus::Error>();
                    ZV_CO_ASSERT(error);
                    EXPECT_EQ(error->error, reason);
                }
            }
            EXPECT_TRUE(recovery->recovered.empty());
            EXPECT_TRUE(log.contains("Error resolving medias: " + reason));

            fs::remove(medias);
            fs::create_directories(medias);
            touch(medias / "screen.mp4");
            touch(medias / "mic.wav");
            EXPECT_TRUE(co_await handle->resolve_medias("p1", project_path));
            co_await rt::sleep(150ms);
            EXPECT_EQ(recovery->recovered, (std::vector<std::pair<std::string, bool>> { { "mic", true }, { "screen", true } }));
        });
}

// A thumbnail asked right after the project's folder moved, before the
// store names the file's new place: the folder is followed at once (the
// project actor renames the locations) and the file is read where it is
// now. A file where the store names it asks nothing of the project actor.
TEST_F(MediaTest, AThumbnailRightAfterAMoveReadsTheFileWhereItIs)
{
    auto const moved = home.path() / "moved" / "medias";
    fs::create_directories(moved);
    touch(moved / "gone.mp4");
    touch(medias / "here.mp4");
    auto held = project_with({});
    for (auto [id, at] : { std::pair { "gone", medias / "gone.mp4" }, std::pair { "here", medias / "here.mp4" } }) {
        auto media = media_of(id);
        media.location = at.string();
        held.medias.insert_or_assign(id, std::move(media));
    }
    // As the project actor's listing does: the moved file's new place
    // reaches the store before the following ends.
    int listings = 0;
    follow_folders = [&listings, commands = loop.commands(), now = moved / "gone.mp4"]() -> asio::awaitable<void> {
        ++listings;
        GenericCommand relocated { CommandKind(CommandKind::MediaLocationUpdate { now.string(), std::nullopt }),
            store::Scope(store::MediaScope { "gone", "p1" }) };
        auto sender = commands;
        (void)co_await sender.send(std::move(relocated));
        co_await rt::sleep(1ms);
    };
    executor->gate.cancel();
    run(std::move(held), true, [&]() -> asio::awaitable<void> {
        for (char const* id : { "gone", "here" }) {
            SCOPED_TRACE(id);
            auto answered = co_await ask("thumbnail", { "p1", id, "0" });
            EXPECT_EQ(text_of(answered), "image/jpeg 2 bytes");
        }
        EXPECT_EQ(executor->paths, (std::vector<std::string> { (moved / "gone.mp4").string(), (medias / "here.mp4").string() }));
        EXPECT_EQ(listings, 1);
    });
}

// Each resource's parameters, lookups and answers.
TEST_F(MediaTest, ResourceAnswers)
{
    auto project = project_with({});
    auto add_media = [&](std::string id, std::optional<std::string> location, std::optional<double> duration) {
        auto media = media_of(id);
        media.location = std::move(location);
        media.duration = duration;
        project.medias.insert_or_assign(id, std::move(media));
    };
    auto add_source = [&](std::string id, store::SourceKind kind) {
        store::ProjectSource source;
        source.id = id;
        source.kind = std::move(kind);
        project.sources.insert_or_assign(id, std::move(source));
    };
    add_source("screen", store::SourceKind(store::SourceKind::Screen { false }));
    add_source("camera", store::SourceKind(store::SourceKind::Camera {}));
    add_source("mic", store::SourceKind(store::SourceKind::Microphone {}));
    add_media("located", "/m/located.mp4", 9.0);
    add_media("short", "/m/short.mp4", 2.0);
    add_media("unlocated", std::nullopt, 9.0);
    store::Scene scene;
    scene.id = "s";
    auto add_take = [&](std::string id, std::vector<std::pair<std::string, std::string>> clips) {
        store::Take take;
        take.id = id;
        int n = 0;
        for (auto& [source, media] : clips) {
            store::Clip clip;
            clip.id = "c" + std::to_string(n++);
            clip.source = source;
            clip.media = media;
            take.clips.insert_or_assign(clip.id, clip);
        }
        scene.takes.insert_or_assign(id, std::move(take));
    };
    add_take("camera-shown", { { "screen", "unlocated" }, { "camera", "located" } });
    add_take("short", { { "screen", "short" } });
    add_take("mic-only", { { "mic", "located" } });
    project.scenes.insert_or_assign("s", std::move(scene));
    executor->gate.cancel();

    run(std::move(project), true, [this]() -> asio::awaitable<void> {
        struct Case {
            std::string tag;
            std::vector<std::string> params;
            std::string answer;
        };
        std::vector<Case> const cases {
            { "waveform", {}, "400 Missing 'project_id' parameter" },
            { "waveform", { "p1" }, "400 Missing 'id' parameter" },
            { "thumbnail", { "p1" }, "400 Missing 'id' parameter" },
            { "take_thumbnail", { "p1" }, "400 Missing 'scene_id' parameter" },
            { "take_thumbnail", { "p1", "s" }, "400 Missing 'take_id' parameter" },
            { "waveform", { "nope", "located" }, "404 Project not found" },
            { "waveform", { "p1", "nope" }, "404 Media not found" },
            { "thumbnail", { "p1", "unlocated" }, "404 Media location not found" },
            { "take_thumbnail", { "p1", "wrong", "short" }, "404 Take not found" },
            { "take_thumbnail", { "p1", "s", "mic-only" }, "404 Media not found" },
            { "waveform", { "p1", "located" }, "application/json []" },
            { "thumbnail", { "p1", "located", "12.5", "ignored" }, "image/jpeg 2 bytes" },
            { "thumbnail", { "p1", "located", "inf" }, "image/jpeg 2 bytes" },
            { "thumbnail", { "p1", "located", "nan" }, "image/jpeg 2 bytes" },
            { "thumbnail", { "p1", "located", "soon" }, "image/jpeg 2 bytes" },
            { "take_thumbnail", { "p1", "s", "camera-shown" }, "image/jpeg 2 bytes" },
            { "take_thumbnail", { "p1", "s", "short" }, "image/jpeg 2 bytes" },
            { "source_thumbnail", { "p1" }, "400 Unhandled service request: source_thumbnail" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.tag + " " + std::to_string(c.params.size()));
            EXPECT_EQ(text_of(co_await ask(c.tag, c.params)), c.answer);
        }
        // "inf", "nan" and "soon" all read as 0: one run, then the cache.
        EXPECT_EQ(executor->times, (std::vector<double> { 12.5, 0.0, 4.5, 0.0 }));
        EXPECT_TRUE(handle->matches({ "take_thumbnail", {} }));
        EXPECT_FALSE(handle->matches({ "Waveform", {} }));
        EXPECT_FALSE(handle->matches({ "source_thumbnail", {} }));
    });
}

// Equal requests share one run, the next comes from the cache, and callers
// that joined a failed run get the shared failure text.
TEST_F(MediaTest, EqualRequestsShareOneTask)
{
    auto media = media_of("m");
    media.location = "/m/m.mp4";
    run(project_with({ media }), true, [this]() -> asio::awaitable<void> {
        auto rt_executor = co_await asio::this_coro::executor;
        std::vector<std::string> const media { "p1", "m" };
        std::vector<std::string> const at { "p1", "m", "1.5" };
        auto first = rt::spawn(rt_executor, "first", ask("waveform", media));
        auto second = rt::spawn(rt_executor, "second", ask("waveform", media));
        co_await rt::sleep(1ms);
        executor->gate.cancel();
        EXPECT_EQ(text_of((co_await first.join()).value()), "application/json []");
        EXPECT_EQ(text_of((co_await second.join()).value()), "application/json []");
        EXPECT_EQ(executor->runs, 1);
        EXPECT_EQ(text_of(co_await ask("waveform", media)), "application/json []");
        EXPECT_EQ(executor->runs, 1);

        executor->gate = rt::CancellationToken();
        executor->fail_thumbnails = true;
        auto runner = rt::spawn(rt_executor, "runner", ask("thumbnail", at));
        auto joiner = rt::spawn(rt_executor, "joiner", ask("thumbnail", at));
        co_await rt::sleep(1ms);
        executor->gate.cancel();
        EXPECT_EQ(text_of((co_await runner.join()).value()), "500 crashed");
        EXPECT_EQ(text_of((co_await joiner.join()).value()), "500 Deduplicated task result failed compute_thumbnail");
        EXPECT_EQ(executor->runs, 2);
    });
}

// A waveform and a thumbnail are asked, their file replaced (by another of
// the same size, then emptied), and asked again: each time a new run reads
// the file as it is; asked with the file unchanged, the cache answers.
TEST_F(MediaTest, ACachedAnswerFollowsItsFile)
{
    auto const file = medias / "m.wav";
    auto write = [&](std::string const& bytes) {
        auto const next = medias / "m.next";
        std::ofstream(next, std::ios::binary) << bytes;
        fs::rename(next, file);
    };
    write("AB");
    auto media = media_of("m");
    media.location = file.string();
    executor->gate.cancel();
    run(project_with({ media }), true, [&]() -> asio::awaitable<void> {
        std::vector<std::string> const waveform { "p1", "m" };
        std::vector<std::string> const thumbnail { "p1", "m", "1.5" };
        EXPECT_EQ(text_of(co_await ask("waveform", waveform)), "application/json [65,66]");
        EXPECT_EQ(text_of(co_await ask("thumbnail", thumbnail)), "image/jpeg 2 bytes");
        EXPECT_EQ(text_of(co_await ask("waveform", waveform)), "application/json [65,66]");
        EXPECT_EQ(text_of(co_await ask("thumbnail", thumbnail)), "image/jpeg 2 bytes");
        EXPECT_EQ(executor->runs, 2) << "an unchanged file is read again";
        write("CD");
        EXPECT_EQ(text_of(co_await ask("waveform", waveform)), "application/json [67,68]");
        EXPECT_EQ(text_of(co_await ask("thumbnail", thumbnail)), "image/jpeg 2 bytes");
        EXPECT_EQ(executor->runs, 4) << "a replaced file is answered from the cache";
        write("");
        EXPECT_EQ(text_of(co_await ask("waveform", waveform)), "application/json []");
        EXPECT_EQ(executor->runs, 5) << "an emptied file is answered from the cache";
    });
}

// The open checks every media's file as every reader does: two takes whose
// files are gone and one whose file is a picture are told in one notice
// naming each file, the picture's media turns `Error`, and a media `Error`
// for its file that is whole again turns `Ready` at the next open; a
// thumbnail of the picture is refused naming it.
TEST_F(MediaTest, TheOpenTellsMissingAndDamagedFilesInOneNotice)
{
    using namespace media_test_support;
    check_recording = media::recording_check();
    auto video = [](std::string id, store::MediaStatus status = store::MediaStatus(store::MediaStatus::Ready {})) {
        auto media = media_of(std::move(id), std::move(status));
        media.kind = store::MediaKind::Video;
        media.duration = 1.0;
        return media;
    };
    make_media(medias / "whole.mp4", picture_source(1.0, 160, 120, 30) + " -c:v libx264 -preset ultrafast");
    make_media(medias / "picture.mp4", picture_source(0.04, 160, 120, 30) + " -frames:v 1 -f image2 -c:v png");
    fs::copy_file(medias / "whole.mp4", medias / "back.mp4");
    auto damaged = store::MediaStatus(store::MediaStatus::Error {
        std::string(recovery::damaged_file_text) + "Recording " + (medias / "back.mp4").string() + " is empty" });
    run(project_with({ video("first-gone"), video("second-gone"), video("whole"), video("picture"), video("back", damaged) }),
        true, [&]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await handle->resolve_medias("p1", project_path));
            co_await rt::sleep(300ms);
            {
            auto state_lock = loop.store_manager.state();
            auto state = co_await state_lock->read();
            auto const& root = state->store.root;
            std::vector<store::Notification> told;
            for (auto const& [id, notification] : root.app.notifications)
                told.push_back(notification);
            ZV_CO_ASSERT(told.size() == 1u);
            auto const text = told[0].description.value_or("");
            for (auto const& named : { "\"first-gone\"", "\"second-gone\"" })
                EXPECT_NE(text.find(named), std::string::npos) << text;
            EXPECT_NE(text.find("Recording " + (medias / "picture.mp4").string() + " holds no picture"), std::string::npos)
                << text;
            EXPECT_EQ(text.find("whole"), std::string::npos) << text;
            EXPECT_EQ(text.find("back.mp4"), std::string::npos) << text;
            auto status_of = [&](char const* id) -> store::MediaStatus const& { return store::find_media(root, "p1", id)->status; };
            EXPECT_TRUE(status_of("whole").is<store::MediaStatus::Ready>());
            EXPECT_TRUE(status_of("back").is<store::MediaStatus::Ready>());
            auto const* picture = status_of("picture").get_if<store::MediaStatus::Error>();
            ZV_CO_ASSERT(picture);
            EXPECT_TRUE(picture->error.starts_with(recovery::damaged_file_text)) << picture->error;
            }
            auto answered = co_await ask("thumbnail", { "p1", "picture", "0" });
            EXPECT_NE(text_of(answered).find((medias / "picture.mp4").string()), std::string::npos) << text_of(answered);
        });
}

// A take's screen and sound files moved out before the open: the open tells
// it once and keeps where each file belongs; each is put back, and every
// reader of the media actor, and the exports' check once the export has
// looked again, reads it without a reopen, the media `Ready` again. A file
// put back that is another take's (longer) or cut short stays refused,
// naming the file, its media `Error`, and nothing more is told; a ".mov" put
// back where a ".mp4" was looked for is found by its id.
TEST_F(MediaTest, AFileMissingAtTheOpenIsFoundOnceItIsPutBack)
{
    using namespace media_test_support;
    check_recording = media::recording_check();
    auto const away = home.path() / "away";
    fs::create_directories(away);
    make_media(away / "take.mp4", picture_source(1.0, 160, 120, 30) + " -c:v libx264 -preset ultrafast");
    make_media(away / "take.wav", sine_source(1.0));
    make_media(away / "longer.mp4", picture_source(3.0, 160, 120, 30) + " -c:v libx264 -preset ultrafast");
    auto copy = [&](char const* from, fs::path const& to) { fs::copy_file(away / from, to); };
    struct Case {
        char const* name;
        char const* extension; // where the screen's file is put back
        std::function<void(fs::path const&)> put_back;
        bool whole;
    };
    std::vector<Case> const cases {
        { "put back", ".mp4", [&](fs::path const& to) { copy("take.mp4", to); }, true },
        { "put back as .mov", ".mov", [&](fs::path const& to) { copy("take.mp4", to); }, true },
        { "another take's", ".mp4", [&](fs::path const& to) { copy("longer.mp4", to); }, false },
        { "cut short", ".mp4", [&](fs::path const& to) {
             copy("take.mp4", to);
             fs::resize_file(to, fs::file_size(to) / 2);
         },
            false },
    };
    // One project a case, each with a take of a screen and a microphone.
    auto project_of = [](std::string const& id) {
        auto project = project_with({});
        project.id = id;
        store::Take take;
        take.id = "t";
        for (auto const* name : { "screen", "sound" }) {
            auto media = media_of(name);
            bool const screen = name == std::string("screen");
            media.kind = screen ? store::MediaKind::Video : store::MediaKind::Audio;
            media.duration = 1.0;
            project.medias.insert_or_assign(name, std::move(media));
            store::ProjectSource source;
            source.id = std::string(name) + "-source";
            source.kind = screen ? store::SourceKind(store::SourceKind::Screen { false })
                                 : store::SourceKind(store::SourceKind::Microphone {});
            project.sources.insert_or_assign(source.id, source);
            store::Clip clip;
            clip.id = std::string("c-") + name;
            clip.media = name;
            clip.source = source.id;
            take.clips.insert_or_assign(clip.id, clip);
        }
        store::Scene scene;
        scene.id = "s";
        scene.takes.insert_or_assign("t", std::move(take));
        project.scenes.insert_or_assign("s", std::move(scene));
        return project;
    };
    executor->gate.cancel();
    run(project_with({}), true, [&]() -> asio::awaitable<void> {
        auto media = [&](std::string const& project_id, char const* id) -> asio::awaitable<store::Media> {
            auto state_lock = loop.store_manager.state();
            auto state = co_await state_lock->read();
            co_return *store::find_media(state->store.root, project_id, id);
        };
        auto told = [&](fs::path const& folder) -> asio::awaitable<std::size_t> {
            auto state_lock = loop.store_manager.state();
            auto state = co_await state_lock->read();
            std::size_t count = 0;
            for (auto const& [id, notification] : state->store.root.app.notifications)
                count += notification.description.value_or("").find(folder.string()) != std::string::npos;
            co_return count;
        };
        int number = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const id = "case" + std::to_string(++number);
            auto const folder = home.path() / id;
            auto const files = folder / "medias";
            fs::create_directories(files);
            GenericCommand create { CommandKind(CommandKind::ProjectCreate { project_of(id) }) };
            EXPECT_TRUE(co_await loop.store_manager.handle_command(std::move(create)));
            EXPECT_TRUE(co_await handle->resolve_medias(id, folder));
            co_await rt::sleep(300ms);
            EXPECT_EQ(co_await told(files), 1u) << "told once at the open";
            for (auto const* name : { "screen", "sound" }) {
                auto const missing = co_await media(id, name);
                ZV_CO_ASSERT(missing.location.has_value());
                EXPECT_EQ(fs::path(*missing.location).parent_path(), files) << name;
                EXPECT_TRUE(missing.status.is<store::MediaStatus::Error>()) << name;
            }
            fs::path const screen = files / (std::string("screen") + c.extension);
            c.put_back(screen);
            copy("take.wav", files / "sound.wav");
            struct Reader {
                char const* tag;
                std::vector<std::string> params;
                char const* read; // how the answer of a reader that read the file starts
            };
            std::vector<Reader> const readers {
                { "thumbnail", { id, "screen", "0.5" }, "image/jpeg 2 bytes" },
                { "take_thumbnail", { id, "s", "t" }, "image/jpeg 2 bytes" },
                { "waveform", { id, "screen" }, "application/json" },
                { "waveform", { id, "sound" }, "application/json" },
            };
            for (auto const& reader : readers) {
                auto const answer = text_of(co_await ask(reader.tag, reader.params));
                if (c.whole || reader.params[1] == "sound")
                    EXPECT_TRUE(answer.starts_with(reader.read)) << reader.tag << ": " << answer;
                else
                    EXPECT_NE(answer.find(screen.string()), std::string::npos) << reader.tag << ": " << answer;
            }
            EXPECT_EQ((co_await media(id, "screen")).status.is<store::MediaStatus::Ready>(), c.whole) << "after the readers";
            // As an export looks again before it copies the project.
            auto commands = loop.commands();
            co_await media::look_again(loop.store_manager, commands, check_recording, id);
            co_await rt::sleep(50ms);
            auto const screen_media = co_await media(id, "screen");
            auto const sound_media = co_await media(id, "sound");
            EXPECT_EQ(screen_media.location, screen.string());
            EXPECT_TRUE(sound_media.status.is<store::MediaStatus::Ready>());
            EXPECT_EQ(screen_media.status.is<store::MediaStatus::Ready>(), c.whole);
            auto exported = tasks::check_media_recordings({ &screen_media, &sound_media });
            EXPECT_EQ(exported.is_error(), !c.whole);
            if (!c.whole) {
                ZV_CO_ASSERT(exported.is_error());
                EXPECT_NE(exported.error().to_string().find(screen.string()), std::string::npos) << exported.error().to_string();
                auto const* failed = screen_media.status.get_if<store::MediaStatus::Error>();
                ZV_CO_ASSERT(failed);
                EXPECT_TRUE(failed->error.starts_with(recovery::damaged_file_text)) << failed->error;
            }
            EXPECT_EQ(co_await told(files), 1u) << "told again";
        }
    });
}
