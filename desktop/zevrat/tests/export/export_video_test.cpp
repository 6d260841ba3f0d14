// The export_video and dev_export_render_timeline bodies in real `zevrat
// service --service task_worker` children, on a take made by ffmpeg: the
// file read back with ffprobe (size rounded up to even, 60 fps, AAC 48 kHz
// mono, both streams as long as the timeline), the first progress update,
// a cancel that removes the file, an empty timeline refused before any
// file is made, and the noise models' files present or missing; a flash and a
// beep shown and heard together; a renderer thread blocked on its full
// channel ended by the cancel's shutdown; the development dump's text; a
// take of flashes and beeps, on a still screen and a moving one, its
// pictures on the export's ticks or between them, exported in the take's
// own step; a file reported done and the power cut at once (an ext4 disk on
// a loop device that loses what was not synced, see `LoopDisk`), and a
// worker killed mid-export, whose partial is collected.

#include "../playback/cue_take.hpp"
#include "../tasks/process_actor.hpp"
#include "../tasks/real_bodies.hpp"
#include "service_children.hpp"
#include "project_builder.hpp"
#include "sync_probe.hpp"

#include <zevrat/tasks/export_video.hpp>
#include <zevrat/tasks/replaced_file.hpp>
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/table.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/loop_disk.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors::task::export_video_tests {
namespace {

    namespace tasks = zevrat::tasks;
    namespace forms = zevrat::tasks::forms;
    using media_test_support::make_media;
    using media_test_support::picture_source;
    using media_test_support::probe;
    using media_test_support::sine_source;
    using test_support::read_file;
    using test_support::TempDir;
    using zevrat::testing::exports::ProjectBuilder;
    using zevrat::task::TaskPriority;
    using VideoTask = tasks::export_video::ExportVideoTask;

    struct VideoRun {
        Result<std::shared_ptr<VideoTask::Result const>> answer = Error("not run");
        std::vector<forms::export_video_update::Progress> updates;
    };

    class ExportVideoTest : public zevrat::testing::RealTaskBodiesTest {
    protected:
        // One export; with `cancel_after_first_update`, the request is
        // cancelled once its first update has arrived, with
        // `signal_after_first_update` (when not 0) sent to its worker then,
        // and `at_first_update` run then.
        static asio::awaitable<VideoRun> run_export(store::Project project, std::filesystem::path output,
            bool cancel_after_first_update = false, int signal_after_first_update = 0,
            std::function<void()> at_first_update = {})
        {
            auto actor = co_await start_process_actor(tasks::kinds(), tasks::registries());
            VideoRun run;
            tasks::ExportVideoTaskArgs args(forms::ExportVideoTaskArgs {
                std::move(project), std::move(output), store::VideoEncoderKind::Hardware });
            auto created = co_await actor.create_request<VideoTask>(std::move(args), TaskPriority::High);
            if (created.is_error()) {
                run.answer = created.error();
                co_return run;
            }
            auto request = std::move(created).value();
            auto updates = co_await actor.subscribe(request->id);
            auto executor = co_await asio::this_coro::executor;
            auto running = rt::spawn(executor, "export run", actor.run<VideoTask>(request));
            for (;;) {
                auto next = co_await updates.recv();
                auto* update = std::get_if<zevrat::task::SharedTaskUpdate>(&next);
                if (!update)
                    break;
                auto typed = zevrat::task::downcast_update<VideoTask>(*update).value();
                run.updates.push_back(std::get<forms::export_video_update::Progress>(typed));
                if (cancel_after_first_update && run.updates.size() == 1)
                    (void)co_await actor.cancel(request->id);
                if (signal_after_first_update != 0 && run.updates.size() == 1) {
                    for (auto child : zevrat::service::harness::service_children("task_worker"))
                        ::kill(child, signal_after_first_update);
                }
                if (at_first_update && run.updates.size() == 1)
                    at_first_update();
            }
            auto joined = co_await running.join();
            if (joined.is_error())
                run.answer = joined.error();
            else
                run.answer = std::move(joined).value();
            co_return run;
        }

        // A take of a 2 s screen picture and a 2 s microphone, both clips from
        // 0.25 s into their files, on scene "s" (its timeline empty).
        static ProjectBuilder take_of(
            std::filesystem::path const& screen, std::filesystem::path const& mic, int width, int height)
        {
            ProjectBuilder built("Film", width, height);
            built.source("screen", "Screen", store::SourceKind::Screen { false })
                .source("mic", "Mic", store::SourceKind::Microphone {})
                .media("ms", store::MediaKind::Video, "screen", screen.string(), 2.0)
                .media("mm", store::MediaKind::Audio, "mic", mic.string(), 2.0)
                .scene("s", "a")
                .take("s", "t", 0)
                .clip("s", "t", "cs", "ms", "screen", 0.25)
                .clip("s", "t", "cm", "mm", "mic", 0.25);
            return built;
        }

        // A take: a 2 s screen picture and a 2 s microphone, on one scene
        // of `seconds` from `start` into the files.
        ProjectBuilder recorded(double seconds, int width = 641, int height = 361)
        {
            auto const screen = m_dir / "screen.mp4";
            if (!std::filesystem::exists(screen))
                make_media(screen, picture_source(2, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
            auto const mic = m_dir / "mic.wav";
            if (!std::filesystem::exists(mic))
                make_media(mic, sine_source(2));
            auto built = take_of(screen, mic, width, height);
            if (seconds > 0)
                built.video("s", "v", 0, seconds, "t", "cs").audio("s", "x", 0, seconds, "t", "cm");
            return built;
        }

        TempDir m_dir { "export-video" };
    };

    // 641 x 361 is written as 642 x 362; both streams start at 0 and last
    // the timeline's 1.5 s; the first update reports 0 of 1.5. Without the
    // noise models beside the executable the export warns and goes on.
    TEST_F(ExportVideoTest, RendersTheTimelineIntoOneFile)
    {
        auto const output = m_dir / "film.mp4";
        auto project = recorded(1.5).project();
        VideoRun run;
        this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, output); });
        ASSERT_TRUE(run.answer.has_value()) << zevrat::testing::task_failure_of(run.answer);
        ASSERT_FALSE(run.updates.empty());
        EXPECT_EQ(run.updates[0].time, 0.0);
        EXPECT_DOUBLE_EQ(run.updates[0].total_time, 1.5);
        auto probed = probe(output);
        ASSERT_EQ(probed["streams"].size(), 2u);
        for (auto const& stream : probed["streams"]) {
            SCOPED_TRACE(stream.dump());
            EXPECT_NEAR(std::stod(stream["start_time"].get<std::string>()), 0.0, 1.0 / 60);
            double const duration = std::stod(stream["duration"].get<std::string>());
            if (stream["codec_type"] == "video") {
                EXPECT_EQ(stream["codec_name"], "h264");
                EXPECT_EQ(stream["width"], 642);
                EXPECT_EQ(stream["height"], 362);
                EXPECT_EQ(stream["r_frame_rate"], "60/1");
                EXPECT_NEAR(duration, 1.5, 1.0 / 60 + 1e-6);
            } else {
                EXPECT_EQ(stream["codec_name"], "aac");
                EXPECT_EQ(stream["sample_rate"], "48000");
                EXPECT_EQ(stream["channels"], 1);
                EXPECT_NEAR(duration, 1.5, 1024.0 / 48000 + 1e-6);
            }
        }
    }

    // A project saved with values a faulty page let through opens with them
    // bounded and exports a file both of whose streams decode. A render
    // target of 100000x100000 handed to the export fails it in words naming
    // the size: the body's own answer, not the crash of its worker.
    TEST_F(ExportVideoTest, UnusableValuesNeitherStopTheExportNorEndTheWorker)
    {
        using Kind = store::SceneTimelineSegmentKind;
        auto opened = zevrat::testing::exports::reopened_with_unusable_values(recorded(1.5), m_dir / "project.zvproj");
        ASSERT_TRUE(opened) << opened.error().to_string();
        auto project = std::move(opened).value();
        EXPECT_EQ(project.scenes.at("s").timeline.segments.at("x").kind.get_if<Kind::AudioClip>()->volume_filter, 20.0);

        auto huge = project;
        huge.render_target.width = 100000;
        huge.render_target.height = 100000;
        auto const output = m_dir / "bounded.mp4";
        VideoRun refused;
        VideoRun run;
        this->run([&]() -> asio::awaitable<void> { refused = co_await run_export(huge, output); });
        this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, output); });
        EXPECT_EQ(zevrat::testing::task_failure_of(refused.answer),
            "Other(\"Render target of 100000x100000 refused: its width and height must be at most 8192 pixels\")");
        ASSERT_TRUE(run.answer.has_value()) << zevrat::testing::task_failure_of(run.answer);
        auto probed = probe(output, "-show_frames");
        std::set<std::string> decoded;
        for (auto const& frame : probed["frames"])
            decoded.insert(frame["media_type"].get<std::string>());
        EXPECT_EQ(decoded, (std::set<std::string> { "audio", "video" }));
    }

    // Two placeholder model files beside a link to the executable: the
    // renderer gets their paths, and a clip at noise strength 0 never reads
    // them.
    TEST_F(ExportVideoTest, PlaceholderModelFilesAreNotReadAtStrengthZero)
    {
        auto const folder = test_support::zevrat_binary().parent_path() / ("export-models-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "resources");
        test_support::write_file(folder / "resources" / "deepfilternet.tar.gz", "placeholder");
        test_support::write_file(folder / "resources" / "nnnoiseless.rnn", "placeholder");
        std::filesystem::create_hard_link(test_support::zevrat_binary(), folder / "zevrat");
        service::set_service_executable(folder / "zevrat");
        auto const output = m_dir / "models.mp4";
        auto project = recorded(0.5).project();
        VideoRun run;
        this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, output); });
        service::set_service_executable(test_support::zevrat_binary());
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(run.answer.has_value()) << zevrat::testing::task_failure_of(run.answer);
        EXPECT_EQ(probe(output)["streams"].size(), 2u);
    }

    // A cancel while the export runs ends it Cancelled and leaves no file.
    TEST_F(ExportVideoTest, CancelRemovesTheFile)
    {
        auto const output = m_dir / "cancelled.mp4";
        auto project = recorded(2.0, 1920, 1080).project();
        VideoRun run;
        this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, output, true); });
        EXPECT_EQ(zevrat::testing::task_failure_of(run.answer), "Cancelled");
        EXPECT_FALSE(std::filesystem::exists(output));
    }

    // A take's screen recording that is not a whole file where the store
    // names it: a FIFO, a folder, nothing, an empty file, random bytes, or
    // both recordings cut to half once the export has begun. Each export
    // fails naming the recording, leaves no file, and one refused before it
    // renders ends within 5 s.
    TEST_F(ExportVideoTest, ADamagedRecordingFailsTheExportNamingIt)
    {
        namespace fs = std::filesystem;
        auto const whole_screen = m_dir / "whole.mp4";
        make_media(whole_screen, picture_source(4, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        auto const whole_mic = m_dir / "whole.wav";
        make_media(whole_mic, sine_source(4));
        struct Case {
            char const* name;
            std::function<void(fs::path const&)> damage; // before the export
            bool cut_once_begun = false;
        };
        std::vector<Case> const cases {
            { "a FIFO", [](fs::path const& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
            { "a folder", [](fs::path const& path) { fs::create_directory(path); } },
            { "missing", [](fs::path const&) {} },
            { "empty", [](fs::path const& path) { std::ofstream(path, std::ios::binary).flush(); } },
            { "random bytes", [](fs::path const& path) { media_test_support::write_random_bytes(path); } },
            { "cut to half once begun", [&](fs::path const& path) { fs::copy_file(whole_screen, path); }, true },
        };
        int index = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const screen = m_dir / fmt::format("screen {}.mp4", index);
            auto const mic = m_dir / fmt::format("mic {}.wav", index++);
            c.damage(screen);
            fs::copy_file(whole_mic, mic);
            auto built = take_of(screen, mic, 1280, 720);
            built.video("s", "v", 0, 3.5, "t", "cs").audio("s", "x", 0, 3.5, "t", "cm");
            auto const output = m_dir / fmt::format("damaged {}.mp4", index);
            auto cut = [&] {
                if (!c.cut_once_begun)
                    return;
                for (auto const& file : { screen, mic })
                    fs::resize_file(file, fs::file_size(file) / 2);
            };
            VideoRun run;
            auto const started = std::chrono::steady_clock::now();
            this->run([&]() -> asio::awaitable<void> { run = co_await run_export(built.project(), output, false, 0, cut); });
            auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            ASSERT_FALSE(run.answer.has_value()) << "the export was reported complete";
            auto const failure = zevrat::testing::task_failure_of(run.answer);
            bool const named = failure.find(screen.string()) != std::string::npos
                || (c.cut_once_begun && failure.find(mic.string()) != std::string::npos);
            EXPECT_TRUE(named) << failure;
            if (!c.cut_once_begun)
                EXPECT_LT(seconds, 5.0) << failure;
            EXPECT_FALSE(fs::exists(output));
            std::cout << c.name << ": " << failure << " (" << seconds << " s)\n";
        }
    }

    // A white flash and a beep at 1.000 s of their files, both clips from
    // 0.25 s: decoded, the export shows the flash and plays the beep at
    // 0.75 s, each within one frame of its 60.
    TEST_F(ExportVideoTest, FlashAndBeepStayTogether)
    {
        auto const screen = m_dir / "flash.mp4";
        zevrat::testing::exports::make_flash(screen, 2);
        auto const mic = m_dir / "beep.wav";
        zevrat::testing::exports::make_beep(mic, 2);
        auto built = take_of(screen, mic, 320, 240);
        built.video("s", "v", 0, 1.5, "t", "cs")
            .audio("s", "x", 0, 1.5, "t", "cm")
            .layout("s", "l", 0, 1.5)
            .screen_full("s", "v", "l");
        auto project = built.project();
        auto const output = m_dir / "sync.mp4";
        VideoRun run;
        this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, output); });
        ASSERT_TRUE(run.answer.has_value()) << zevrat::testing::task_failure_of(run.answer);
        auto const flash = zevrat::testing::exports::flash_time(output);
        auto const beep = zevrat::testing::exports::beep_onset(output);
        ASSERT_TRUE(flash.has_value()) << "no flash in the export";
        ASSERT_TRUE(beep.has_value()) << "no beep in the export";
        EXPECT_NEAR(*flash, 0.75, 1.0 / 60 + 1e-6);
        EXPECT_NEAR(*beep, 0.75, 1.0 / 60);
    }

    // For each cue of the take (its flash at `first_cue` and every
    // `cue_period` after), the time of its beep less that of its flash in
    // `flashes` and `beeps` (positive: the sound comes late); none where
    // either is missing, or more than a quarter of a second from the cue.
    std::vector<std::optional<double>> cue_offsets(std::vector<double> const& flashes, std::vector<double> const& beeps)
    {
        namespace cues = zevrat::testing::playback_cues;
        auto nearest = [](std::vector<double> const& times, double to) -> std::optional<double> {
            std::optional<double> found;
            for (double t : times)
                if (std::abs(t - to) < 0.25 && (!found || std::abs(t - to) < std::abs(*found - to)))
                    found = t;
            return found;
        };
        std::vector<std::optional<double>> out;
        for (int i = 0; i < cues::cue_count; ++i) {
            double const cue = cues::first_cue + i * cues::cue_period;
            auto const flash = nearest(flashes, cue);
            auto const beep = nearest(beeps, cue);
            out.push_back(flash && beep ? std::optional(*beep - *flash) : std::nullopt);
        }
        return out;
    }

    // The cue take with its screen as a capture stamps it: each picture but
    // the first (at 0) 2 to 5 ms after the instant it was drawn at, so that
    // almost every picture falls between two ticks of the export.
    void make_captured_cue_take(std::filesystem::path const& screen, std::filesystem::path const& mic, bool moving)
    {
        auto const drawn = screen.parent_path() / "drawn.mp4";
        zevrat::testing::playback_cues::make_cue_take(drawn, mic, moving);
        media_test_support::make_media(screen,
            "-i '" + drawn.string()
                + "' -vf \"settb=1/120000,setpts='if(eq(N,0),0,PTS+(0.002+0.001*mod(N,4))/TB)'\" -fps_mode passthrough"
                  " -enc_time_base 1/120000 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 60"
                  " -video_track_timescale 120000");
        std::filesystem::remove(drawn);
    }

    // The take of flashes and beeps exported, its screen still (a picture
    // only when it changes) or moving (60 pictures a second), each on the
    // export's ticks or as captured (a little after them): every cue's flash
    // and beep are in the export, each pair as far apart as in the take's own
    // files (so the take's encoding is taken out): the median of the
    // export's offset less the take's within 10 ms, none beyond 45 ms.
    TEST_F(ExportVideoTest, EveryCueKeepsTheTakesStep)
    {
        namespace cues = zevrat::testing::playback_cues;
        struct Case {
            char const* name;
            std::function<void(std::filesystem::path const&, std::filesystem::path const&)> make;
        };
        Case const cases[] = {
            { "still", [](auto const& screen, auto const& mic) { cues::make_cue_take(screen, mic, false); } },
            { "moving", [](auto const& screen, auto const& mic) { cues::make_cue_take(screen, mic, true); } },
            { "captured still", [](auto const& screen, auto const& mic) { make_captured_cue_take(screen, mic, false); } },
            { "captured moving", [](auto const& screen, auto const& mic) { make_captured_cue_take(screen, mic, true); } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const screen = m_dir / "cue-screen.mp4";
            auto const mic = m_dir / "cue-mic.wav";
            c.make(screen, mic);
            auto const project = cues::screen_project(c.name, screen, mic, cues::cue_seconds, cues::cue_seconds, 320, 240);
            auto const output = m_dir / "cue-export.mp4";
            VideoRun run;
            this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, output); });
            ASSERT_TRUE(run.answer.has_value()) << zevrat::testing::task_failure_of(run.answer);

            auto const take = cue_offsets(media_test_support::flash_times(screen), media_test_support::beep_times(mic));
            auto const exported
                = cue_offsets(media_test_support::flash_times(output), media_test_support::beep_times(output));
            std::vector<double> differences;
            std::string figures;
            for (int i = 0; i < cues::cue_count; ++i) {
                ASSERT_TRUE(take[i].has_value()) << "cue " << i << " is not in the take";
                EXPECT_TRUE(exported[i].has_value()) << "cue " << i << " is not in the export";
                if (!exported[i])
                    continue;
                double const difference = *exported[i] - *take[i];
                differences.push_back(difference);
                figures += fmt::format(" {:+.1f}", difference * 1000);
                EXPECT_LE(std::abs(difference), 0.045) << "cue " << i;
            }
            ASSERT_FALSE(differences.empty());
            std::sort(differences.begin(), differences.end());
            double const median = differences.size() % 2 == 1
                ? differences[differences.size() / 2]
                : (differences[differences.size() / 2 - 1] + differences[differences.size() / 2]) / 2;
            std::printf("%s take's export, each cue's offset less the take's (ms):%s; median %+.1f ms\n", c.name,
                figures.c_str(), median * 1000);
            EXPECT_LE(std::abs(median), 0.010);
        }
    }

    // Nobody takes the renderer's outputs: it fills its channel of two and
    // waits on the third. The cancel's shutdown drains the channel, so the
    // thread reaches its token check and ends, and its end is a normal one.
    TEST_F(ExportVideoTest, ShutdownEndsARendererBlockedOnAFullChannel)
    {
        namespace ev = tasks::export_video;
        auto const screen = m_dir / "blocked.mp4";
        make_media(screen, picture_source(2, 64, 48, 30) + " -c:v libx264 -preset ultrafast");
        auto timeline = render::make_timeline();
        auto layer = std::make_shared<render::VideoLayer>();
        layer->id = "screen";
        layer->content_kind = render::content_kind::Screen {};
        layer->segments.push_back(std::make_shared<render::VideoSegment const>(
            render::VideoSegment { render::segment_kind::Video { screen, {}, false }, 0, 0, 2.0 }));
        timeline.video.push_back(std::move(layer));
        render::RendererConfig config;
        config.mode = render::RendererMode::VideoOnly;
        config.width = 64;
        config.height = 48;
        auto [frames, outputs] = rt::bounded<ev::RendererOutput>(ev::frame_channel_capacity);
        auto [timelines, timeline_receiver] = rt::bounded<render::Timeline>(ev::timeline_channel_capacity);
        rt::CancellationToken token;
        auto thread = ev::RendererThread::start(config, std::move(frames), std::move(timeline_receiver), token);
        ASSERT_TRUE(thread.has_value()) << thread.error().to_string();
        this->run([&]() -> asio::awaitable<void> {
            ZV_CO_ASSERT(co_await timelines.send(std::move(timeline)));
            // Full: two outputs wait and the thread holds its third.
            EXPECT_TRUE(co_await eventually([&] { return outputs.size() == ev::frame_channel_capacity; }, std::chrono::seconds(10)));
            co_await ev::shutdown_renderer(token, std::move(outputs), std::move(timelines));
        });
        auto joined = thread.value().join();
        EXPECT_TRUE(joined.has_value()) << joined.error().to_string();
    }

    // Nothing to render: the export is refused in words before any file is
    // made, whether the scene has no clip or no scene is there at all.
    TEST_F(ExportVideoTest, EmptyTimelineIsRefusedAndLeavesNoFile)
    {
        ProjectBuilder sceneless("Bare", 641, 361);
        for (auto const& project : { recorded(0).project(), sceneless.project() }) {
            SCOPED_TRACE(project.name);
            TempDir folder { "export-empty" };
            VideoRun run;
            this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, folder / "empty.mp4"); });
            EXPECT_EQ(zevrat::testing::task_failure_of(run.answer),
                "Other(\"Nothing to export: the project's timeline has no clips\")");
            EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "a file or a partial was left";
            EXPECT_TRUE(run.updates.empty());
        }
    }

    // The names in `folder`, sorted.
    std::vector<std::string> names_in(std::filesystem::path const& folder)
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // An export chosen over a file that is there: one that is refused, or is
    // cancelled once its file is open, leaves the earlier file byte for byte
    // and nothing else; one that succeeds replaces it, and leaves nothing
    // else either.
    TEST_F(ExportVideoTest, AnExportOverAFileReplacesItOnlyWhenItSucceeds)
    {
        struct Case {
            char const* name;
            double seconds;
            bool cancel;
            char const* outcome;
        };
        Case const cases[] = {
            { "refused", 0, false, "Other(\"Nothing to export: the project's timeline has no clips\")" },
            { "cancelled", 2.0, true, "Cancelled" },
            { "succeeded", 0.5, false, "succeeded" },
        };
        static constexpr char raw[] = "an earlier export\0with every byte kept\n";
        std::string const earlier(raw, sizeof raw - 1);
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const project = recorded(c.seconds, c.cancel ? 1920 : 641, c.cancel ? 1080 : 361).project();
            TempDir folder { "export-over" };
            auto const output = folder / "out.mp4";
            test_support::write_file(output, earlier);
            VideoRun run;
            this->run([&]() -> asio::awaitable<void> { run = co_await run_export(project, output, c.cancel); });
            EXPECT_EQ(zevrat::testing::task_failure_of(run.answer), c.outcome);
            EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "out.mp4" });
            if (std::string(c.outcome) == "succeeded")
                EXPECT_EQ(probe(output)["streams"].size(), 2u);
            else
                EXPECT_EQ(read_file(output), earlier);
        }
    }

    // "ffmpeg -v error" decoding the whole file: nothing said, or what it said.
    std::string decode_errors(std::filesystem::path const& file)
    {
        return test_support::run_shell("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1");
    }

    // The power cut right after the export answered: the file is under its
    // name, whole and decodable, after fsck, and nothing else is there.
    TEST_F(ExportVideoTest, AnExportReportedDoneOutlastsAPowerCut)
    {
        auto const project = recorded(1.5).project();
        test_support::LoopDisk disk(m_dir.path(), 64);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to cut the power of: " << disk.error();
        VideoRun run;
        std::unique_ptr<test_support::LoopDisk> after;
        this->run([&]() -> asio::awaitable<void> {
            run = co_await run_export(project, disk.path() / "out.mp4");
            after = disk.power_cut();
        });
        ASSERT_EQ(zevrat::testing::task_failure_of(run.answer), "succeeded");
        ASSERT_TRUE(after && after->mounted()) << (after ? after->error() : std::string());
        EXPECT_EQ(names_in(after->path()), (std::vector<std::string> { "lost+found", "out.mp4" }))
            << after->check_report();
        auto const written = after->path() / "out.mp4";
        EXPECT_EQ(std::filesystem::file_size(written), std::filesystem::file_size(disk.path() / "out.mp4"));
        EXPECT_EQ(probe(written)["streams"].size(), 2u);
        EXPECT_EQ(decode_errors(written), "");
    }

    // The disk goes bad mid-render: its file system gives up and turns
    // read-only (as ext4 does after a write error), or the device behind it
    // fails its writes while the system still takes them into memory (the
    // space behind a loop device runs out). Either way the export fails
    // with the disk's error soon after, not once the rest of its 20 s are
    // rendered, and the chosen path stays free.
    TEST_F(ExportVideoTest, ADiskGoingBadMidRenderFailsTheExportAtOnce)
    {
        auto const screen = m_dir / "long.mp4";
        make_media(screen, picture_source(20, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        auto const mic = m_dir / "long.wav";
        make_media(mic, sine_source(20));
        ProjectBuilder built("Film", 1920, 1080);
        built.source("screen", "Screen", store::SourceKind::Screen { false })
            .source("mic", "Mic", store::SourceKind::Microphone {})
            .media("ms", store::MediaKind::Video, "screen", screen.string(), 20.0)
            .media("mm", store::MediaKind::Audio, "mic", mic.string(), 20.0)
            .scene("s", "a")
            .take("s", "t", 0)
            .clip("s", "t", "cs", "ms", "screen", 0)
            .clip("s", "t", "cm", "mm", "mic", 0)
            .video("s", "v", 0, 20.0, "t", "cs")
            .audio("s", "x", 0, 20.0, "t", "cm");
        auto const project = built.project();
        struct Case {
            char const* name;
            // Breaks the disk mounted at `disk` whose images are in `images`.
            std::function<void(std::filesystem::path const& disk, std::filesystem::path const& images)> go_bad;
        };
        std::vector<Case> const cases {
            { "turned read-only",
                [](std::filesystem::path const& disk, std::filesystem::path const&) {
                    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT, "abort"), 0) << std::strerror(errno);
                } },
            { "failing its writes",
                [](std::filesystem::path const&, std::filesystem::path const& images) {
                    // Only a file system of the disk's own is filled.
                    struct ::statvfs space {};
                    ASSERT_EQ(::statvfs(images.c_str(), &space), 0);
                    ASSERT_LT(space.f_blocks * space.f_frsize, 1ull << 30) << "the images are on a shared disk";
                    int const filler = ::open((images / "filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                    ASSERT_GE(filler, 0);
                    EXPECT_EQ(::posix_fallocate(filler, 0, off_t(space.f_bavail * space.f_frsize)), 0);
                    ::close(filler);
                } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir out { "export-bad-disk" };
            test_support::LoopDisk disk(out.path(), 64);
            if (!disk.mounted())
                GTEST_SKIP() << "no loop device to break: " << disk.error();
            VideoRun run;
            std::chrono::steady_clock::time_point broken;
            this->run([&]() -> asio::awaitable<void> {
                run = co_await run_export(project, disk.path() / "out.mp4", false, 0, [&] {
                    c.go_bad(disk.path(), out.path() / "disk-images");
                    broken = std::chrono::steady_clock::now();
                });
            });
            auto const told = std::chrono::steady_clock::now() - broken;
            auto const failure = zevrat::testing::task_failure_of(run.answer);
            EXPECT_TRUE(failure.starts_with("Other(")) << failure;
            // What was written is forced to the disk every second: 5 s are
            // reached only by an export that renders on, unaware of the
            // disk, until its end.
            EXPECT_LT(told, std::chrono::seconds(5)) << failure;
            EXPECT_FALSE(std::filesystem::exists(disk.path() / "out.mp4"));
        }
    }

    // A worker killed or sent SIGTERM mid-export (as the program's exit
    // ends it) leaves at most its hidden partial, nobody being left to
    // remove it; that is one of ours whose writer is gone, and is collected
    // (as the export actor does when the run fails, and a start and an exit
    // do in the folders exports wrote into): no part file is left, and the
    // chosen path stays free.
    TEST_F(ExportVideoTest, AStoppedWorkersPartialIsCollected)
    {
        auto const project = recorded(2.0, 1920, 1080).project();
        for (int signal : { SIGKILL, SIGTERM }) {
            SCOPED_TRACE(signal);
            TempDir folder { "export-killed" };
            VideoRun run;
            this->run([&]() -> asio::awaitable<void> {
                run = co_await run_export(project, folder / "out.mp4", false, signal);
            });
            EXPECT_EQ(zevrat::testing::task_failure_of(run.answer), "Crashed");
            for (auto const& name : names_in(folder.path()))
                EXPECT_TRUE(tasks::ReplacedFile::is_temporary_name(name)) << name;
            auto collected = tasks::ReplacedFile::remove_left_behind(folder.path());
            ASSERT_TRUE(collected) << collected.error().to_string();
            EXPECT_EQ(collected.value().in_use, 0u);
            EXPECT_TRUE(names_in(folder.path()).empty());
        }
    }

    // The development dump: the render timeline's five keys, indented; a
    // folder that is not there fails with the write's text.
    TEST_F(ExportVideoTest, DevExportWritesTheRenderTimeline)
    {
        auto project = recorded(1.0).project();
        auto const output = m_dir / "timeline.json";
        using DevTask = tasks::dev_export_render_timeline::DevExportRenderTimelineTask;
        std::vector<std::string> failures;
        this->run([&]() -> asio::awaitable<void> {
            auto actor = co_await start_process_actor(tasks::kinds(), tasks::registries());
            for (auto const& path : { output, m_dir / "missing" / "timeline.json" }) {
                tasks::DevExportRenderTimelineTaskArgs args(forms::DevExportRenderTimelineTaskArgs { project, path });
                auto request = (co_await actor.create_request<DevTask>(std::move(args), TaskPriority::High)).value();
                auto answer = co_await actor.run<DevTask>(request);
                failures.push_back(zevrat::testing::task_failure_of(answer));
            }
        });
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0], "succeeded");
        EXPECT_TRUE(failures[1].starts_with("Other(\"Failed to write timeline to file: Failed to create the file ")
            && failures[1].find("No such file or directory") != std::string::npos)
            << failures[1];
        auto const text = read_file(output);
        EXPECT_EQ(text.rfind("{\n  \"layout\": ", 0), 0u) << text.substr(0, 80);
        EXPECT_NE(text.back(), '\n');
        auto const parsed = nlohmann::ordered_json::parse(text);
        std::vector<std::string> keys;
        for (auto const& [key, value] : parsed.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string> { "layout", "background", "video", "audio", "screen_zoom" }));
    }

}
}
