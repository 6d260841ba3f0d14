// Start recording on a manual clock: the take, medias and files a target
// gives, the 5 s wait for a ready recorder (told to the user when it runs
// out), the order of the sends, and the refusal of two project sources on
// one capture source.

#include "manual_fixture.hpp"

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/store/command.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    using namespace std::chrono_literals;
    using recording::RecordingActorRequest;

    // Numbers restart at id-1 with each instance, and start() makes a new instance per run, so
    // expected ids can be worked out from the order in which the handler asks for them: the
    // medias, then the clips, then the take.
    class CountingUuids final : public store_handlers::UuidSource {
    public:
        std::string new_v4() override { return "id-" + std::to_string(++m_next); }

    private:
        int m_next = 0;
    };

    // Seconds of the runtime's (manual) clock since the test began, plus 1000.
    class RuntimeWallClock final : public store_handlers::WallClock {
    public:
        // The zero point is read here, and start() constructs the clock just before it runs the
        // handler. Time spent in the handler's wait therefore shows up in what it reads: 1000.0
        // without a wait, 1001.0 after one second.
        explicit RuntimeWallClock(rt::Clock clock)
            : m_clock(clock)
            , m_start(clock.now())
        {
        }
        Result<double> unix_now() override
        {
            return 1000.0 + std::chrono::duration<double>(m_clock.now() - m_start).count();
        }

    private:
        rt::Clock m_clock;
        rt::TimePoint m_start;
    };

    // One row of a test's target: the id inside the project, the id of the capture source it is
    // bound to, and the kind that set_target writes on both.
    struct Source {
        std::string project_source;
        std::string capture;
        store::SourceKind kind;
    };

    struct StartFixture : ManualFixture {
        StartFixture()
        {
            // The sender goes into the handle that start() passes to the handler; the receiver
            // goes to the coroutine spawned below, which answers for the project actor.
            auto [project_sender, project_receiver] = rt::bounded<project::ProjectActorRequest>(4);
            projects = project::ProjectActorHandle(std::move(project_sender));
            // The project actor's registry: "p" is open, and reachable unless
            // `unreachable` says why not.
            rt::spawn(runtime->executor(), "projects",
                [](rt::Receiver<project::ProjectActorRequest> requests,
                    std::shared_ptr<std::optional<std::string>> unreachable,
                    std::shared_ptr<std::filesystem::path> root) -> asio::awaitable<void> {
                    // The queue, the error text and the folder are coroutine parameters, not
                    // captures: parameters live in the coroutine's frame, while the lambda object
                    // is a temporary that is gone once the constructor's statement ends.
                    while (auto request = co_await requests.recv()) {
                        if (auto* open = std::get_if<project::requests::OpenProjects>(&*request)) {
                            project::OpenProjects registry;
                            // The registry is built anew for each request and reads the shared
                            // folder at that moment, so a test may change it after the fixture is
                            // constructed, as long as it does so before start().
                            registry["p"] = project::OpenProject { *root, *root / "project.db", *root / "medias" };
                            registry["p"].unreachable = *unreachable;
                            (void)open->reply.send(std::move(registry));
                        }
                    }
                }(std::move(project_receiver), unreachable, root));
        }

        // Shared with the running coroutine. Tests must assign through the pointer, as in
        // *f.unreachable = "..."; pointing this member at another object would leave the coroutine
        // reading the old one.
        std::shared_ptr<std::optional<std::string>> unreachable = std::make_shared<std::optional<std::string>>();
        // The project's folder as the project actor finds it now.
        std::shared_ptr<std::filesystem::path> root = std::make_shared<std::filesystem::path>("/work/p");

        // A ready recorder whose target lists `sources` of project "p", scene "s".
        void set_target(std::vector<Source> const& sources, store::VideoEncoderKind encoder, bool preserve_cursor)
        {
            // The status is set to Ready here, so a test that wants another status has to edit it
            // after this call.
            edit([&](store::Root& root) {
                root.recorder.status = store::RecorderStatus::Ready {};
                store::RecorderTarget target { "p", "s", {} };
                auto& project = root.projects["p"];
                project.id = "p";
                for (auto const& source : sources) {
                    // The target keeps the order of the list, and the expected media ids depend on
                    // it: the first source gets id-1, the second id-2.
                    target.sources.push_back(source.project_source);
                    auto& listed = project.sources[source.project_source];
                    listed.id = source.project_source;
                    listed.kind = source.kind;
                    listed.binded_source = source.capture;
                    // Two rows with the same capture id write the same entry twice. The result is
                    // one capture source with two project sources bound to it, which is how the
                    // duplicate binding case is set up.
                    auto& capture = root.app.sources[source.capture];
                    capture.id = source.capture;
                    capture.kind = source.kind;
                }
                root.recorder.active_target = target;
                root.settings.preferred_video_encoder = encoder;
                root.settings.preserve_original_cursor = preserve_cursor;
            });
        }

        // Runs the handler to its end; the error text, or "ok", and the time
        // it took on the manual clock.
        std::pair<std::string, rt::Duration> start(std::function<void(store::Root&)> later = {})
        {
            StartRecordingOptions options;
            options.uuids = std::make_shared<CountingUuids>();
            // Takes the clock of the runtime that runs the handler, so the take's start time and
            // the handler's wait move together.
            options.wall_clock = std::make_shared<RuntimeWallClock>(rt::clock_of(runtime->executor()));
            return runtime->block_on(
                [](StartFixture* f, StartRecordingOptions options, std::function<void(store::Root&)> later)
                    -> asio::awaitable<std::pair<std::string, rt::Duration>> {
                    auto begun = co_await rt::now();
                    // An empty function means that nothing changes during the run, and no second
                    // task is spawned.
                    if (later) {
                        // One second in, the change and its update.
                        auto change = [](store_manager::StoreManager store, std::function<void(store::Root&)> later)
                            -> asio::awaitable<void> {
                            co_await rt::sleep(1s);
                            auto state = store.state();
                            {
                                // The inner scope releases the write guard before the broadcast,
                                // so whoever reacts to the broadcast does not find the store still
                                // locked by this task.
                                auto guard = co_await state->write();
                                later(guard->store.root);
                            }
                            store.broadcast_history("p", store_manager::ProjectHistory {});
                        };
                        // Spawned and not awaited: the change has to happen while start_recording
                        // is waiting. Awaiting it here would let the second pass and the recorder
                        // become ready before the handler had begun.
                        rt::spawn(co_await asio::this_coro::executor, "later", change(f->store, std::move(later)));
                    }
                    auto result = co_await start_recording(f->store, f->commands, f->recording, f->projects, std::move(options));
                    // co_await binds tighter than the minus, so this is the time now less the time
                    // at the start.
                    auto took = co_await rt::now() - begun;
                    co_return std::pair { result ? std::string("ok") : result.error().to_string(), took };
                }(this, std::move(options), std::move(later)));
        }

        project::ProjectActorHandle projects;
    };

    // The flag of Screen tells the two apart: false is a display, true is a window.
    store::SourceKind const display = store::SourceKind::Screen { false };
    store::SourceKind const window = store::SourceKind::Screen { true };
    store::SourceKind const camera = store::SourceKind::Camera {};
    store::SourceKind const microphone = store::SourceKind::Microphone {};

    // One media per source, named by its id in the medias folder: videos by
    // the encoder's extension, screens (windows too) with a cursor file and
    // `hidden_cursor` the opposite of keeping the original cursor.
    TEST(StartRecording, MediasAndFilesFollowTheSources)
    {
        struct Media {
            std::string location;
            std::optional<std::string> cursor;
            store::MediaKind kind;
            // Three states: true or false for a screen or window, depending on the setting, and
            // empty for cameras and microphones, which have no cursor to hide.
            std::optional<bool> hidden_cursor;
        };
        struct Case {
            std::string_view name;
            std::vector<Source> sources;
            store::VideoEncoderKind encoder;
            bool preserve_cursor;
            std::vector<Media> medias;
        };
        using store::MediaKind;
        Case const cases[] = {
            { "screen, camera and microphone with Hardware",
                { { "ps-screen", "T-1", display }, { "ps-camera", "cam", camera }, { "ps-mic", "mic", microphone } },
                store::VideoEncoderKind::Hardware, false,
                { { "/work/p/medias/id-1.mov", "/work/p/medias/id-1.cursor", MediaKind::Video, true },
                    { "/work/p/medias/id-2.mov", std::nullopt, MediaKind::Video, std::nullopt },
                    { "/work/p/medias/id-3.wav", std::nullopt, MediaKind::Audio, std::nullopt } } },
            { "HardwareLegacy writes mp4, the original cursor kept",
                { { "ps-screen", "T-1", display }, { "ps-camera", "cam", camera } },
                store::VideoEncoderKind::HardwareLegacy, true,
                { { "/work/p/medias/id-1.mp4", "/work/p/medias/id-1.cursor", MediaKind::Video, false },
                    { "/work/p/medias/id-2.mp4", std::nullopt, MediaKind::Video, std::nullopt } } },
            { "a window has its cursor file", { { "ps-window", "W-1", window } }, store::VideoEncoderKind::Hardware,
                false, { { "/work/p/medias/id-1.mov", "/work/p/medias/id-1.cursor", MediaKind::Video, true } } },
            { "no sources: an empty take, empty maps", {}, store::VideoEncoderKind::Hardware, false, {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new fixture per case starts with empty queues, so the first command read below
            // belongs to this case.
            StartFixture f;
            f.set_target(c.sources, c.encoder, c.preserve_cursor);
            auto [outcome, took] = f.start();
            ASSERT_EQ(outcome, "ok");
            EXPECT_EQ(took, rt::Duration::zero()) << "a ready recorder is not waited for";

            // try_recv is enough because start() returns after the handler has ended, so whatever
            // it sent is already queued.
            auto create = f.command_queue->try_recv();
            ASSERT_TRUE(create);
            auto const* take_create = create->kind.get_if<Kind::TakeCreate>();
            ASSERT_TRUE(take_create);
            EXPECT_EQ(create->scope, store::Scope(store::SceneScope { .scene_id = "s", .project_id = "p" }));
            // This has to be an ASSERT: the loop further down indexes the take's medias by the
            // expected count and would read past the end if there were fewer.
            ASSERT_EQ(take_create->medias.size(), c.medias.size());
            // Each media uses one id and each clip another, and the take gets the next one. Three
            // sources give id-1 to id-3 for medias, id-4 to id-6 for clips and id-7 for the take;
            // with no sources the take is id-1.
            auto take_id = "id-" + std::to_string(2 * c.medias.size() + 1);
            EXPECT_EQ(take_create->take.id, take_id);
            // Exact comparison of the double holds because no time passes on the manual clock:
            // 1000.0 plus zero.
            EXPECT_EQ(take_create->take.started_at, 1000.0);
            EXPECT_FALSE(take_create->take.name);
            EXPECT_FALSE(take_create->take.ended_at);
            ASSERT_EQ(take_create->take.clips.size(), c.medias.size());

            auto start = f.recording_queue->try_recv();
            ASSERT_TRUE(start);
            auto const& request = std::get<recording::request::StartRecording>(*start);
            EXPECT_EQ(request.options.context,
                (service::LocalCaptureRecordingContext { "p", "s", take_id }));
            EXPECT_EQ(request.options.preferred_video_encoder, c.encoder);
            ASSERT_EQ(request.sources.size(), c.sources.size());
            // The sizes are compared as well as the entries, since the lookups in the loop would
            // not notice an extra one.
            EXPECT_EQ(request.options.destination_ids.size(), c.sources.size());
            EXPECT_EQ(request.options.destination_paths.size(), c.sources.size());
            // One index serves four lists: the case's sources, its expected medias, the created
            // medias and the request's sources all have to be in the same order.
            for (std::size_t i = 0; i < c.medias.size(); ++i) {
                auto const& media = take_create->medias[i];
                auto const& expected = c.medias[i];
                EXPECT_EQ(media.id, "id-" + std::to_string(i + 1));
                EXPECT_EQ(media.kind, expected.kind);
                EXPECT_TRUE(media.status.is<store::MediaStatus::Recording>());
                // The media records both ends of the binding: the capture source it is recorded
                // from and the project source it is for.
                EXPECT_EQ(media.source, c.sources[i].capture);
                EXPECT_EQ(media.project_source, c.sources[i].project_source);
                EXPECT_EQ(media.location, expected.location);
                EXPECT_EQ(media.cursor_tracking_location, expected.cursor);
                EXPECT_EQ(media.hidden_cursor, expected.hidden_cursor);
                // Clip ids come after all media ids. With three medias the clip of the first one
                // is id-4 (3 + 0 + 1) and that of the last is id-6.
                auto clip = take_create->take.clips.find("id-" + std::to_string(c.medias.size() + i + 1));
                ASSERT_NE(clip, take_create->take.clips.end());
                EXPECT_EQ(clip->second.media, media.id);
                // A clip names the project source, not the capture source behind it.
                EXPECT_EQ(clip->second.source, media.project_source);
                EXPECT_EQ(request.sources[i].source, c.sources[i].capture);
                // The lookup takes two steps: capture source to media id, then media id to path.
                // The first map has room for one media per capture source, so two project sources
                // bound to the same capture could not both have an entry.
                EXPECT_EQ(request.options.destination_ids.at(c.sources[i].capture), media.id);
                EXPECT_EQ(request.options.destination_paths.at(media.id), expected.location);
                if (expected.cursor)
                    EXPECT_EQ(request.options.destination_cursor_tracking_paths.at(media.id), *expected.cursor);
            }
            // Counts just the medias with a cursor file. For a screen, a camera and a microphone
            // that is 1, so an entry added for the camera or the microphone fails here although
            // the loop does not look for it.
            EXPECT_EQ(request.options.destination_cursor_tracking_paths.size(),
                std::count_if(c.medias.begin(), c.medias.end(), [](Media const& m) { return m.cursor.has_value(); }));

            // Second in the same queue as the take's creation, so the store is told of the take
            // before the recorder is pointed at its id.
            auto active = f.command_queue->try_recv();
            ASSERT_TRUE(active);
            auto const* update = active->kind.get_if<Kind::RecorderActiveTakeUpdate>();
            ASSERT_TRUE(update);
            EXPECT_EQ(update->take, take_id);
            // The active take belongs to the recorder, so this command has no scope, unlike the
            // take's creation, which is scoped to the scene.
            EXPECT_FALSE(active->scope);
        }
    }

    // A project whose `medias` was renamed away under it (its takes' medias
    // followed their files): the next take records into a `medias` made
    // afresh in the project's folder, each file named there.
    TEST(StartRecording, AMediasFolderRenamedAwayIsMadeAfresh)
    {
        // A real folder is needed because the test looks at the disk after the run. Declared
        // before the fixture, it is also destroyed after it.
        test_support::TempDir folder("start-medias");
        std::filesystem::create_directories(folder / "medias");
        // Creating the folder and renaming it leaves the project without a "medias", while the
        // renamed one stays beside the place where the new one is expected.
        std::filesystem::rename(folder / "medias", folder / "medias renamed");
        StartFixture f;
        *f.root = folder.path();
        f.set_target({ { "ps-screen", "T-1", display }, { "ps-mic", "mic", microphone } },
            store::VideoEncoderKind::Hardware, false);
        auto [outcome, took] = f.start();
        ASSERT_EQ(outcome, "ok");
        // Nothing in the test makes this folder again after the rename, so its presence shows that
        // the handler did.
        EXPECT_TRUE(std::filesystem::is_directory(folder / "medias"));
        (void)f.command_queue->try_recv();
        auto start = f.recording_queue->try_recv();
        ASSERT_TRUE(start);
        auto const& request = std::get<recording::request::StartRecording>(*start);
        // Ids follow the target's order: the screen is id-1, with a video and a cursor file, and
        // the microphone is id-2, with a wav.
        EXPECT_EQ(request.options.destination_paths.at("id-1"), folder / "medias" / "id-1.mov");
        EXPECT_EQ(request.options.destination_paths.at("id-2"), folder / "medias" / "id-2.wav");
        EXPECT_EQ(request.options.destination_cursor_tracking_paths.at("id-1"), folder / "medias" / "id-1.cursor");
    }

    // A recorder that is not ready is waited for 5 s, then no take is made
    // and the user is told why nothing records; one that becomes ready within
    // them is taken at once, and the take starts then.
    TEST(StartRecording, WaitsUpToFiveSecondsForAReadyRecorder)
    {
        struct Case {
            std::string_view name;
            store::RecorderStatus status;
            // The text depends on the status the recorder is stuck in: Recording and Paused share
            // one explanation, Initializing has its own.
            std::string told;
        };
        Case const cases[] = {
            { "still recording", store::RecorderStatus::Recording { 2.0 },
                "The recorder was not ready within 5 s: a recording is still running." },
            { "paused", store::RecorderStatus::Paused { 2.0 },
                "The recorder was not ready within 5 s: a recording is still running." },
            { "no capture session (nothing previewed)", store::RecorderStatus::Initializing {},
                "The recorder was not ready within 5 s: the capture of its sources did not start." },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            StartFixture f;
            f.set_target({ { "ps-mic", "mic", microphone } }, store::VideoEncoderKind::Hardware, false);
            // Has to follow set_target, which has just set the status to Ready.
            f.edit([&](store::Root& root) { root.recorder.status = c.status; });
            auto [outcome, took] = f.start();
            EXPECT_EQ(outcome, "Unable to wait for condition, timed out");
            // Equality is possible because the clock is manual: the wait takes exactly its limit,
            // with no scheduling delay added.
            EXPECT_EQ(took, 5s);
            // The notification is the first command in the queue, and the check below that the
            // queue is then empty rules out a take created before or after it.
            auto told = f.command_queue->try_recv();
            ASSERT_TRUE(told);
            auto const* created = told->kind.get_if<Kind::NotificationCreate>();
            ASSERT_TRUE(created) << told->kind.name();
            EXPECT_EQ(created->notification.title, "Recording could not start");
            EXPECT_EQ(created->notification.description, c.told);
            EXPECT_EQ(created->notification.kind, store::NotificationKind::Failure);
            EXPECT_FALSE(f.command_queue->try_recv()) << "no take is made";
            EXPECT_FALSE(f.recording_queue->try_recv());
        }
        {
            StartFixture f;
            f.set_target({ { "ps-mic", "mic", microphone } }, store::VideoEncoderKind::Hardware, false);
            f.edit([](store::Root& root) { root.recorder.status = store::RecorderStatus::Initializing {}; });
            // The change comes one second into the run, so the handler begins with a recorder that
            // is not ready and has to notice the update; its run then takes 1 s, not the full 5 s.
            auto [outcome, took] = f.start([](store::Root& root) { root.recorder.status = store::RecorderStatus::Ready {}; });
            EXPECT_EQ(outcome, "ok");
            EXPECT_EQ(took, 1s);
            auto create = f.command_queue->try_recv();
            ASSERT_TRUE(create);
            // 1000 plus the second waited. Had the time been read before the wait, this would be
            // 1000.0.
            EXPECT_EQ(create->kind.get_if<Kind::TakeCreate>()->take.started_at, 1001.0) << "taken after the wait";
        }
    }

    // What stops a start, and what has happened by then.
    TEST(StartRecording, FailuresAndWhatTheyLeave)
    {
        struct Case {
            std::string_view name;
            std::vector<Source> sources;
            // Applied after set_target, so each case starts from a valid setup and spoils one
            // thing in it. It is empty where the sources themselves are the problem.
            std::function<void(StartFixture&)> change;
            std::string error;
            // Counts whatever is in the command queue, notifications included, and stays 0 where
            // the case closes that queue.
            std::size_t commands; // sent before the failure
        };
        Case const cases[] = {
            { "two project sources on one capture source",
                { { "ps-a", "T-1", display }, { "ps-b", "T-1", display } }, {},
                "Requested to start recording with duplicate source bindings", 0 },
            { "no active target", {}, [](StartFixture& f) { f.edit([](store::Root& root) { root.recorder.active_target.reset(); }); },
                "Requested to start recording without an active target", 0 },
            { "an unbound source", { { "ps-a", "T-1", display } },
                [](StartFixture& f) {
                    // The project source stays listed in the target and in the project; just its
                    // binding is removed.
                    f.edit([](store::Root& root) { root.projects["p"].sources["ps-a"].binded_source.reset(); });
                },
                "unbinded source", 0 },
            { "a project that is not open", { { "ps-a", "T-1", display } },
                [](StartFixture& f) {
                    f.edit([](store::Root& root) {
                        // The store gets a full copy under "q", so looking the project up there
                        // succeeds. The error then comes from the registry of open projects, which
                        // holds "p" alone.
                        root.projects["q"] = root.projects["p"];
                        root.recorder.active_target->project_id = "q";
                    });
                },
                "Project not found", 0 },
            { "a project whose disk went away: the user is told why nothing records", { { "ps-a", "T-1", display } },
                [](StartFixture& f) { *f.unreachable = "The project's disk went away: /work/p can no longer be reached"; },
                "The project's disk went away: /work/p can no longer be reached", 1 },
            { "a closed command queue: no recording starts", { { "ps-a", "T-1", display } },
                [](StartFixture& f) { f.command_queue.reset(); }, "channel closed", 0 },
            { "a closed recording queue: the take is made", { { "ps-a", "T-1", display } },
                [](StartFixture& f) { f.recording_queue.reset(); }, "channel closed", 2 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            StartFixture f;
            f.set_target(c.sources, store::VideoEncoderKind::Hardware, false);
            // Calling an empty std::function throws std::bad_function_call, and the first case has
            // none.
            if (c.change)
                c.change(f);
            EXPECT_EQ(f.start().first, c.error);
            std::size_t sent = 0;
            // Drains the queue while counting. The pointer is tested first because one case resets
            // it to close the queue, and the count is then 0.
            while (f.command_queue && f.command_queue->try_recv())
                ++sent;
            EXPECT_EQ(sent, c.commands);
            // Guarded for the same reason: the last case has no recording queue left to read. In
            // the others a failed start must not have sent the recording actor anything.
            if (f.recording_queue)
                EXPECT_FALSE(f.recording_queue->try_recv());
        }
    }

}
}
