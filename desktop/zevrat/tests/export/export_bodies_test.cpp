// The export_timeline and export_recordings bodies in real `zevrat service
// --service task_worker` children, reached through the main process's task
// actor over the real kind table, on media made by ffmpeg: the XML timeline
// read back with pugixml against the copies it points at, and the
// recordings read back with ffprobe and decoded (a flash and a beep kept
// together), one export cancelled while its second of three files is made,
// one onto a disk that fills and one with nothing to export; both exports
// cut off by a power cut right after they answered (an ext4 disk on a loop
// device that loses what was not synced, see `LoopDisk`); and the shipped
// program, which ignores the test program's switches.

#include "../tasks/process_actor.hpp"
#include "../tasks/real_bodies.hpp"
#include "project_builder.hpp"
#include "sync_probe.hpp"

#include "ipc/manager.hpp"
#include "service/handle.hpp"
#include "service/services/echo.hpp"
#include "util/directory.hpp"

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/table.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/loop_disk.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/small_disk.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <pugixml.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

namespace zevrat::process::main::runtime::actors::task::export_tests {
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

    // Holds what one task run gave. `answer` starts as an error, so a run that stops before the
    // task answers reads as a failure and not as an empty success; `updates` stays empty when the
    // request could not be created.
    template<typename T> struct TaskRun {
        Result<std::shared_ptr<typename T::Result const>> answer = Error("not run");
        std::vector<typename T::Update> updates;
    };

    // "%20" and the other escapes of a file URL's path decoded.
    std::string decode_url_path(std::string_view url)
    {
        // Walks the text once and copies every character that does not start an escape. In "a%20b"
        // the '%' at index 1 takes "20" as hexadecimal 32, a space, and `i` moves on to 3, so that
        // the loop's own increment lands on 'b'. A '%' with fewer than two characters after it is
        // copied as it stands. Two characters that are no hexadecimal number make `std::stoi`
        // throw.
        std::string out;
        for (std::size_t i = 0; i < url.size(); ++i) {
            if (url[i] == '%' && i + 2 < url.size()) {
                out += char(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += url[i];
            }
        }
        return out;
    }

    // Fixture for exports made by real worker processes. A test makes its media in `m_dir`,
    // describes them with a `ProjectBuilder`, awaits `run_task` or `run_recordings` inside `run`,
    // and mostly judges the answer and the files after `run` has returned, where the ASSERT macros
    // can be used.
    class ExportBodiesTest : public zevrat::testing::RealTaskBodiesTest {
    protected:
        // One run with every update it sent, read once the run has ended.
        template<typename T> static asio::awaitable<TaskRun<T>> run_task(typename T::Args args)
        {
            // An actor is started for each call, so two exports in one test share no request ids
            // or subscriptions.
            auto actor = co_await start_process_actor(tasks::kinds(), tasks::registries());
            TaskRun<T> result;
            auto created = co_await actor.template create_request<T>(std::move(args), TaskPriority::High);
            // A request that was refused comes back as the answer, so the caller has one place to
            // look for a failure.
            if (created.is_error()) {
                result.answer = created.error();
                co_return result;
            }
            auto request = std::move(created).value();
            // Subscribing has to come before the run starts; the other way round the first updates
            // could be sent with nobody listening, and tests that compare the whole list would
            // miss them.
            auto updates = co_await actor.subscribe(request->id);
            // The run is awaited to its end first, with the updates waiting in the subscription
            // meanwhile. A test that must act while the export is going on therefore needs
            // `run_recordings`.
            result.answer = co_await actor.template run<T>(request);
            // Drains the subscription. The first thing received that is not an update ends the
            // loop, so the subscription has to end with the run or this would wait on.
            for (;;) {
                auto next = co_await updates.recv();
                auto* update = std::get_if<zevrat::task::SharedTaskUpdate>(&next);
                if (!update)
                    break;
                // The channel carries updates of any task type; the downcast turns each into the
                // type of `T`, and `value()` insists that it is one.
                result.updates.push_back(zevrat::task::downcast_update<T>(*update).value());
            }
            co_return result;
        }

        using RecordingsTask = tasks::export_recordings::ExportRecordingsTask;
        using RecordingsAnswer = Result<std::shared_ptr<RecordingsTask::Result const>>;

        // A recordings export of `project` into `output`, with `on_progress`
        // called with each progress update as it comes and a cancel of the
        // request it asks for by returning true.
        static asio::awaitable<RecordingsAnswer> run_recordings(
            store::Project project, std::filesystem::path output, std::function<bool(double)> on_progress)
        {
            // Unlike `run_task`, this reads updates while the export is running: the run is
            // spawned beside the loop, the loop hands each percentage to `on_progress`, and the
            // spawned run is joined once the updates have ended.
            auto actor = co_await start_process_actor(tasks::kinds(), tasks::registries());
            tasks::ExportRecordingsTaskArgs args(
                forms::ExportRecordingsTaskArgs { std::move(project), std::move(output), {}, store::VideoEncoderKind::Hardware });
            auto request = (co_await actor.create_request<RecordingsTask>(std::move(args), TaskPriority::High)).value();
            // Taken before the run is spawned, for the same reason as in `run_task`: an early
            // update must find its subscriber.
            auto updates = co_await actor.subscribe(request->id);
            auto executor = co_await asio::this_coro::executor;
            // Spawned and not awaited here; awaiting it would hold back the loop below until the
            // export was over, and a cancel or a change to a file would come too late.
            auto running = rt::spawn(executor, "recordings run", actor.run<RecordingsTask>(request));
            bool cancelled = false;
            for (;;) {
                auto next = co_await updates.recv();
                auto* update = std::get_if<zevrat::task::SharedTaskUpdate>(&next);
                if (!update)
                    break;
                auto typed = zevrat::task::downcast_update<RecordingsTask>(*update).value();
                // `on_progress` stands before the test of `cancelled`, so it goes on being called
                // for updates that arrive after the cancel. A caller that collects the percentages
                // thus sees the late ones too, and may return true more than once without a second
                // cancel being sent.
                if (on_progress(std::get<forms::export_recordings_update::Progress>(typed).percentage) && !cancelled) {
                    // The flag is set before the await. What the cancel itself answers is dropped,
                    // since the export's own answer shows whether it took effect.
                    cancelled = true;
                    (void)co_await actor.cancel(request->id);
                }
            }
            // Two results are nested here: the join can fail, and the joined run has its own
            // answer. Both failures come back as a `RecordingsAnswer`.
            auto joined = co_await running.join();
            co_return joined.is_error() ? RecordingsAnswer(joined.error()) : std::move(joined).value();
        }

        // A new fixture object is made for each test, so each has a folder of its own. Sources and
        // outputs both go below it, which is why the tests that expect an empty output make a
        // subfolder for it.
        TempDir m_dir { "export-bodies" };
    };

    // Three medias in id order (a fourth, without a file, on no timeline):
    // three copies and the conversion give 1/6, 1/3, 0.5 and 0.8. The screen is used in
    // scenes 1 and 3 (the second has no clip); two microphones called "Mic",
    // both in scenes 1 and 3, come to one name and the second copy gets "_2".
    TEST_F(ExportBodiesTest, TimelineExportWritesCopiesAndTheirXml)
    {
        auto const source_dir = m_dir / "takes";
        std::filesystem::create_directories(source_dir);
        auto const screen = source_dir / "screen take.mp4";
        // One second of 320x240 picture at 30 frames a second. The space in the file's name must
        // not show in the copy, which is named after its source, "Screen".
        make_media(screen, picture_source(1, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        auto const mic = source_dir / "mic.wav";
        auto const mic2 = source_dir / "mic2.wav";
        // The two sounds differ in length, 1 s and 0.5 s, so their bytes differ too and a mix-up
        // of the two copies named after "Mic" is seen when the contents are compared.
        make_media(mic, sine_source(1));
        make_media(mic2, sine_source(0.5));
        auto const output = m_dir / "out";
        std::filesystem::create_directories(output);

        ProjectBuilder built("My Film", 1920, 1080);
        // Six segments are placed: v1, x1 and x5 in s1, and v3, x3 and x4 in s3. The clip k2 of
        // the media without a file belongs to take t1 but no segment uses it. v1 and x1 carry the
        // same last argument "g", which is what should link them in the XML; x5 starts at the same
        // time without it.
        built.source("screen", "Screen", store::SourceKind::Screen { false })
            .source("mic", "Mic", store::SourceKind::Microphone {})
            .source("mic2", "Mic", store::SourceKind::Microphone {})
            .media("a", store::MediaKind::Video, "screen", screen.string(), 1.0)
            .media("b", store::MediaKind::Video, "screen", std::nullopt)
            .media("c", store::MediaKind::Audio, "mic", mic.string(), 1.0)
            .media("d", store::MediaKind::Audio, "mic2", mic2.string(), 0.5)
            .scene("s1", "a")
            .scene("s2", "b")
            .scene("s3", "c")
            .take("s1", "t1", 0)
            .clip("s1", "t1", "k1", "a", "screen")
            .clip("s1", "t1", "k2", "b", "screen")
            .clip("s1", "t1", "k3", "c", "mic")
            .clip("s1", "t1", "k7", "d", "mic2")
            .video("s1", "v1", 1.5, 1.5, "t1", "k1", 0.25, "g")
            .audio("s1", "x1", 1.5, 1.5, "t1", "k3", 0.25, "g")
            .audio("s1", "x5", 1.5, 0.5, "t1", "k7")
            .layout("s1", "l1", 0, 3.0)
            .take("s3", "t3", 0)
            .clip("s3", "t3", "k4", "a", "screen")
            .clip("s3", "t3", "k5", "c", "mic")
            .clip("s3", "t3", "k6", "d", "mic2")
            .video("s3", "v3", 0, 1, "t3", "k4")
            .audio("s3", "x3", 0, 1, "t3", "k5")
            .audio("s3", "x4", 0, 0.5, "t3", "k6");
        TaskRun<tasks::export_timeline::ExportTimelineTask> outcome;
        run([&]() -> asio::awaitable<void> {
            tasks::ExportTimelineTaskArgs args(forms::ExportTimelineTaskArgs { built.project(), output });
            outcome = co_await run_task<tasks::export_timeline::ExportTimelineTask>(std::move(args));
        });
        ASSERT_TRUE(outcome.answer.has_value()) << outcome.answer.error().to_string();
        auto const export_dir = (*outcome.answer)->export_dir;
        // The folder's name is the project's with the space made an underscore, while the sequence
        // name inside the XML, checked below, keeps the space.
        EXPECT_EQ(export_dir, output / "My_Film");
        std::vector<double> progress;
        for (auto const& update : outcome.updates)
            progress.push_back(std::get<forms::export_timeline_update::Progress>(update).percentage);
        // Three copies share the first half, so each adds 0.5 / 3 = 1/6. The doubles are compared
        // exactly: no update may be added, dropped or reordered, and a change in how the task
        // computes the fractions can fail here by rounding alone.
        EXPECT_EQ(progress, (std::vector<double> { 1.0 / 6, 2.0 / 6, 0.5, 0.8 }));

        std::set<std::string> copies;
        for (auto const& entry : std::filesystem::directory_iterator(export_dir / "medias"))
            copies.insert(entry.path().filename().string());
        // A media used in two scenes is copied once, with both scene numbers in its name, and not
        // once per scene. The extension is that of the source file.
        EXPECT_EQ(copies, (std::set<std::string> { "S1-3_Screen.mp4", "S1-3_Mic.wav", "S1-3_Mic_2.wav" }));

        pugi::xml_document document;
        ASSERT_TRUE(document.load_file((export_dir / "project.xml").c_str()));
        auto sequence = document.child("xmeml").child("sequence");
        EXPECT_EQ(std::string(sequence.child_value("name")), "My Film");
        // Maps each expected copy to the bytes of the file it was made from, read from the sources
        // and not from the export.
        std::map<std::string, std::string> bytes_of {
            { "S1-3_Screen.mp4", read_file(screen) },
            { "S1-3_Mic.wav", read_file(mic) },
            { "S1-3_Mic_2.wav", read_file(mic2) },
        };
        int files = 0;
        for (auto node : document.select_nodes("//file")) {
            ++files;
            std::string const url = node.node().child_value("pathurl");
            ASSERT_EQ(url.rfind("file:///", 0), 0u) << url;
            std::filesystem::path const path = decode_url_path(url.substr(7));
            EXPECT_TRUE(path.is_absolute());
            EXPECT_EQ(path.parent_path(), export_dir / "medias");
            // Has to stop the test for an unknown name: `bytes_of[...]` on the next line would
            // otherwise insert an empty entry and compare the copy with nothing.
            ASSERT_TRUE(bytes_of.count(path.filename().string())) << path;
            EXPECT_EQ(read_file(path), bytes_of[path.filename().string()]);
        }
        // One `file` node per placed segment, six in all, though they point at three copies.
        EXPECT_EQ(files, 6);

        // `select_node` gives the first match in document order, here v1 of the first scene. The
        // figures are frames at 60 a second, though the picture has 30: start 1.5 s is 90, end 1.5
        // + 1.5 = 3 s is 180, the offset of 0.25 s into the clip is 15, and 15 plus the 90 frames
        // of its length gives out 105.
        auto first = sequence.select_node("media/video/track/clipitem").node();
        EXPECT_EQ(std::string(first.child_value("start")), "90");
        EXPECT_EQ(std::string(first.child_value("end")), "180");
        EXPECT_EQ(std::string(first.child_value("in")), "15");
        EXPECT_EQ(std::string(first.child_value("out")), "105");
        // Collects the clip's links as "mediatype id". The expected set holds the clip itself and
        // the first audio clip, x1. A link to x5, which is not in group "g", would make a third
        // entry.
        std::set<std::string> linked;
        for (auto link : first.children("link"))
            linked.insert(std::string(link.child_value("mediatype")) + " " + link.child_value("linkclipref"));
        auto audio = sequence.select_node("media/audio/track/clipitem").node();
        EXPECT_EQ(linked,
            (std::set<std::string> { std::string("video ") + first.attribute("id").value(),
                std::string("audio ") + audio.attribute("id").value() }));
    }

    // A project without clip segments: the folder, an empty `medias`, the
    // 0.8 update alone and a document without tracks.
    TEST_F(ExportBodiesTest, TimelineExportOfAnEmptyProject)
    {
        // The project's name is nothing but dots, which must not be taken as a step to another
        // folder. The test therefore checks the parent of the export folder and leaves its exact
        // name open.
        ProjectBuilder built("...");
        built.scene("s1", "a");
        TaskRun<tasks::export_timeline::ExportTimelineTask> outcome;
        run([&]() -> asio::awaitable<void> {
            tasks::ExportTimelineTaskArgs args(forms::ExportTimelineTaskArgs { built.project(), m_dir.path() });
            outcome = co_await run_task<tasks::export_timeline::ExportTimelineTask>(std::move(args));
        });
        ASSERT_TRUE(outcome.answer.has_value()) << outcome.answer.error().to_string();
        auto const export_dir = (*outcome.answer)->export_dir;
        EXPECT_EQ(export_dir.parent_path(), m_dir.path());
        EXPECT_TRUE(std::filesystem::is_empty(export_dir / "medias"));
        // With no media to copy there are no updates for copies, so the conversion's 0.8 is the
        // first and last. The size is asserted before the element is read.
        ASSERT_EQ(outcome.updates.size(), 1u);
        EXPECT_EQ(std::get<forms::export_timeline_update::Progress>(outcome.updates[0]).percentage, 0.8);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file((export_dir / "project.xml").c_str()));
        EXPECT_TRUE(document.select_nodes("//track").empty());
    }

    // ffprobe writes a stream's duration into its JSON as text, such as "1.500000", hence the
    // string and the conversion. The stream passed in must have that field.
    double duration_of(nlohmann::json const& stream)
    {
        return std::stod(stream["duration"].get<std::string>());
    }

    // The second scene's third take is the only one on a timeline: its files
    // are S2_T3. Merged, the camera carries the microphone's sound, each
    // stream as long as its media less its offset; the screen stays alone.
    TEST_F(ExportBodiesTest, RecordingsMergedAndNumberedWithGaps)
    {
        auto const camera = m_dir / "camera.mp4";
        // The camera and the microphone both last 2 s but their clips have different offsets, so
        // the two streams of the merged file must differ in length.
        make_media(camera, picture_source(2, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        auto const screen = m_dir / "screen.mp4";
        make_media(screen, picture_source(1, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        auto const mic = m_dir / "mic.wav";
        make_media(mic, sine_source(2));
        auto const output = m_dir / "out";
        std::filesystem::create_directories(output);

        ProjectBuilder built("Takes");
        // Takes t1 and t2 have no clips and no segment, and still count: the exported take keeps
        // number 3 and its scene number 2. The timeline uses the camera clip c1 alone, yet all of
        // t3's clips are expected in the export, because a take on a timeline is exported whole.
        built.source("cam", "Front cam", store::SourceKind::Camera {})
            .source("mic", "Mic 1", store::SourceKind::Microphone {})
            .source("screen", "Screen", store::SourceKind::Screen { false })
            .media("mc", store::MediaKind::Video, "cam", camera.string())
            .media("mm", store::MediaKind::Audio, "mic", mic.string())
            .media("ms", store::MediaKind::Video, "screen", screen.string())
            .scene("first", "a")
            .scene("second", "b")
            .take("second", "t1", 1)
            .take("second", "t2", 2)
            .take("second", "t3", 3)
            .clip("second", "t3", "c1", "mc", "cam", 0.5)
            .clip("second", "t3", "c2", "mm", "mic", 0.25)
            .clip("second", "t3", "c3", "ms", "screen")
            .video("second", "v", 0, 1, "t3", "c1");
        TaskRun<tasks::export_recordings::ExportRecordingsTask> outcome;
        run([&]() -> asio::awaitable<void> {
            store::ExportRecordingsOptions options;
            options.merge_audio_and_video = true;
            tasks::ExportRecordingsTaskArgs args(forms::ExportRecordingsTaskArgs {
                built.project(), output, options, store::VideoEncoderKind::HardwareLegacy });
            outcome = co_await run_task<tasks::export_recordings::ExportRecordingsTask>(std::move(args));
        });
        ASSERT_TRUE(outcome.answer.has_value()) << outcome.answer.error().to_string();
        auto const export_dir = (*outcome.answer)->export_dir;
        EXPECT_EQ(export_dir, output / "Takes");
        std::set<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(export_dir))
            names.insert(entry.path().filename().string());
        // The merged file joins both source names, camera first, with spaces made underscores:
        // "Front cam" and "Mic 1" give "Front_cam_Mic_1". The exact set also shows that no
        // separate file is written for the microphone.
        EXPECT_EQ(names, (std::set<std::string> { "S2_T3_Front_cam_Mic_1.mp4", "S2_T3_Screen.mp4" }));

        auto merged = probe(export_dir / "S2_T3_Front_cam_Mic_1.mp4");
        ASSERT_EQ(merged["streams"].size(), 2u);
        // The streams are told apart by type, so their order in the file does not matter. The
        // video should last 2 - 0.5 = 1.5 s and the sound 2 - 0.25 = 1.75 s: the longer sound is
        // not cut to the picture's length.
        for (auto const& stream : merged["streams"]) {
            if (stream["codec_type"] == "video")
                EXPECT_NEAR(duration_of(stream), 1.5, 0.1);
            else
                EXPECT_NEAR(duration_of(stream), 1.75, 0.1);
        }
        auto alone = probe(export_dir / "S2_T3_Screen.mp4");
        ASSERT_EQ(alone["streams"].size(), 1u);
        EXPECT_EQ(alone["streams"][0]["codec_type"], "video");
        // Only the range is checked here, neither the number of updates nor their order.
        for (auto const& update : outcome.updates) {
            auto percentage = std::get<forms::export_recordings_update::Progress>(update).percentage;
            EXPECT_GE(percentage, 0.0);
            EXPECT_LE(percentage, 1.0);
        }
    }

    // A camera's flash and a microphone's beep at 1.000 s of their files,
    // both clips from 0.2 s: merged, the file shows and plays them together
    // at 0.8 s.
    TEST_F(ExportBodiesTest, RecordingsMergedKeepFlashAndBeepTogether)
    {
        auto const camera = m_dir / "flash.mp4";
        zevrat::testing::exports::make_flash(camera, 2);
        auto const mic = m_dir / "beep.wav";
        zevrat::testing::exports::make_beep(mic, 2);
        ProjectBuilder built("Sync");
        // Both clips have the same offset, 0.2 s, so what lies at 1.0 s in each source belongs at
        // 1.0 - 0.2 = 0.8 s in the merged file.
        built.source("cam", "Cam", store::SourceKind::Camera {})
            .source("mic", "Mic", store::SourceKind::Microphone {})
            .media("mc", store::MediaKind::Video, "cam", camera.string(), 2.0)
            .media("mm", store::MediaKind::Audio, "mic", mic.string(), 2.0)
            .scene("s", "a")
            .take("s", "t", 0)
            .clip("s", "t", "c1", "mc", "cam", 0.2)
            .clip("s", "t", "c2", "mm", "mic", 0.2)
            .video("s", "v", 0, 1.5, "t", "c1");
        TaskRun<tasks::export_recordings::ExportRecordingsTask> outcome;
        run([&]() -> asio::awaitable<void> {
            store::ExportRecordingsOptions options;
            options.merge_audio_and_video = true;
            tasks::ExportRecordingsTaskArgs args(forms::ExportRecordingsTaskArgs {
                built.project(), m_dir.path(), options, store::VideoEncoderKind::Hardware });
            outcome = co_await run_task<tasks::export_recordings::ExportRecordingsTask>(std::move(args));
        });
        ASSERT_TRUE(outcome.answer.has_value()) << outcome.answer.error().to_string();
        auto const merged = (*outcome.answer)->export_dir / "S1_T1_Cam_Mic.mp4";
        // Both times are found by looking at the exported file itself. Each is optional, and the
        // assertions below stop the test before an empty one is dereferenced.
        auto const flash = zevrat::testing::exports::flash_time(merged);
        auto const beep = zevrat::testing::exports::beep_onset(merged);
        ASSERT_TRUE(flash.has_value()) << "no flash in " << merged;
        ASSERT_TRUE(beep.has_value()) << "no beep in " << merged;
        EXPECT_NEAR(*flash, 0.8, 1.0 / 60);
        EXPECT_NEAR(*beep, 0.8, 1.0 / 60);
        // Needed beside the two checks above: a flash at 0.79 s and a beep at 0.81 s are each
        // within 1/60 s of 0.8, yet they are 0.02 s apart, more than the 0.0167 s allowed here.
        EXPECT_NEAR(*flash, *beep, 1.0 / 60);
    }

    // Three takes, one screen file each: a cancel sent once the progress
    // is past the first file ends the export Cancelled before the third.
    TEST_F(ExportBodiesTest, RecordingsCancelledInTheSecondOfThreeFiles)
    {
        auto const screen = m_dir / "screen1080.mp4";
        // Three seconds at 1920x1080 give the second file some length of work; were it made in an
        // instant, the cancel would arrive after it and the test would no longer show what it is
        // for.
        make_media(screen, picture_source(3, 1920, 1080, 30) + " -c:v libx264 -preset ultrafast");
        ProjectBuilder built("Three");
        built.source("screen", "Screen", store::SourceKind::Screen { false })
            .media("ms", store::MediaKind::Video, "screen", screen.string(), 3.0)
            .scene("s", "a");
        double start = 0;
        // Places take after take at 0, 1 and 2 s, each with a clip and a segment of its own, "ct1"
        // and "vt1" for the first. All clips use the one media. Without its segment a take would
        // be on no timeline and would not be exported.
        for (std::string take : { "t1", "t2", "t3" }) {
            built.take("s", take, start).clip("s", take, "c" + take, "ms", "screen");
            built.video("s", "v" + take, start, 1, take, "c" + take);
            start += 1;
        }
        // Kept apart from the source file in `m_dir`, so that the check for an empty folder at the
        // end speaks of the export alone.
        auto const output = m_dir / "cancelled";
        std::filesystem::create_directories(output);
        RecordingsAnswer answer = Error("not run");
        std::vector<double> progress;
        run([&]() -> asio::awaitable<void> {
            answer = co_await run_recordings(built.project(), output, [&](double percentage) {
                progress.push_back(percentage);
                // Each of the three files is worth a third of the progress. The 1e-9 lets a third
                // that was rounded a little low still count. This stays true for later updates,
                // and `run_recordings` sends one cancel all the same.
                return percentage >= 1.0 / 3 - 1e-9;
            });
        });
        ASSERT_FALSE(answer.has_value()) << "the export ran to its end";
        // The assertion before it would also hold for the initial "not run" error or for an export
        // that broke; the text tells a cancel from these.
        EXPECT_EQ(zevrat::testing::task_failure_of(answer), "Cancelled");
        ASSERT_FALSE(progress.empty());
        // The bound lets an update of just 2/3 pass, the end of the second file, and fails on any
        // progress into the third.
        EXPECT_LT(progress.back(), 2.0 / 3 + 1e-9) << "the cancel came after the second file";
        // The files already made went with the folder being filled.
        EXPECT_TRUE(std::filesystem::is_empty(output));
    }

    // The names in `folder`, hidden ones too.
    std::set<std::string> names_in(std::filesystem::path const& folder)
    {
        // A set, because the directory iterator gives entries in no set order. It lists one level
        // and does not go into subfolders. Names with a leading dot matter here, since a partial
        // left by an export would have one.
        std::set<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Onto a 4 MiB disk, a take of a microphone (about 15 MiB as a WAV
    // file) and a screen: the recordings export fails, saying so in words,
    // nothing of it is left (not the folder, not a file cut short under a
    // temporary name), and the file that was on the disk before is as it
    // was; so does the XML timeline export.
    TEST_F(ExportBodiesTest, RecordingsOntoAFillingDiskLeaveNothingAndSaySo)
    {
        // The size is given in KiB: 4096 of them are the 4 MiB. Mounting may not be allowed where
        // the test runs, and then the test is skipped instead of failing.
        test_support::SmallDisk disk(m_dir.path(), 4096);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        // Written before the export, so that the clean-up after the failure can be seen to spare
        // what it did not make.
        test_support::write_file(disk.path() / "kept.txt", "kept");
        auto const mic = m_dir / "long.wav";
        // 40 s of two channels at 48000 Hz. Even at two bytes a sample that is 40 * 48000 * 2 * 2
        // = 7,680,000 bytes, more than the 4,194,304 of the disk, so neither a copy nor a new WAV
        // file can fit.
        make_media(mic, sine_source(40, 48000, 2));
        auto const screen = m_dir / "screen.mp4";
        make_media(screen, picture_source(1, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        ProjectBuilder built("Full");
        built.source("mic", "Mic", store::SourceKind::Microphone {})
            .source("screen", "Screen", store::SourceKind::Screen { false })
            .media("mm", store::MediaKind::Audio, "mic", mic.string(), 40.0)
            .media("ms", store::MediaKind::Video, "screen", screen.string(), 1.0)
            .scene("s", "a")
            .take("s", "t", 0)
            .clip("s", "t", "c1", "mm", "mic")
            .clip("s", "t", "c2", "ms", "screen")
            .audio("s", "x", 0, 1, "t", "c1");
        TaskRun<tasks::export_recordings::ExportRecordingsTask> outcome;
        run([&]() -> asio::awaitable<void> {
            tasks::ExportRecordingsTaskArgs args(forms::ExportRecordingsTaskArgs {
                built.project(), disk.path(), {}, store::VideoEncoderKind::HardwareLegacy });
            outcome = co_await run_task<tasks::export_recordings::ExportRecordingsTask>(std::move(args));
        });
        ASSERT_FALSE(outcome.answer.has_value()) << "a 4 MiB disk took the whole export";
        auto const failure = outcome.answer.error().to_string();
        // This is the system's text for a full disk. It is searched for anywhere in the message,
        // so words around it may change without breaking the test.
        EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
        // The exact set catches both a folder and a temporary file, as `names_in` shows hidden
        // entries.
        EXPECT_EQ(names_in(disk.path()), (std::set<std::string> { "kept.txt" }));
        EXPECT_EQ(read_file(disk.path() / "kept.txt"), "kept");

        // The XML timeline export of the same project, whose copy of the
        // microphone's file does not fit, leaves nothing either.
        TaskRun<tasks::export_timeline::ExportTimelineTask> timeline;
        // Runs on the same disk, which has its room back only because the first export left
        // nothing; that is why the check of the names comes before this run.
        run([&]() -> asio::awaitable<void> {
            tasks::ExportTimelineTaskArgs args(forms::ExportTimelineTaskArgs { built.project(), disk.path() });
            timeline = co_await run_task<tasks::export_timeline::ExportTimelineTask>(std::move(args));
        });
        ASSERT_FALSE(timeline.answer.has_value()) << "a 4 MiB disk took the whole timeline export";
        auto const copy_failure = timeline.answer.error().to_string();
        EXPECT_NE(copy_failure.find("No space left on device"), std::string::npos) << copy_failure;
        EXPECT_EQ(names_in(disk.path()), (std::set<std::string> { "kept.txt" }));
    }

    // The power cut right after each export answered: after fsck the
    // recordings are under their names, as long as written and decodable,
    // and the timeline's XML parses beside its copies, byte for byte.
    TEST_F(ExportBodiesTest, ExportsReportedDoneOutlastAPowerCut)
    {
        // The sources stay outside the disk that loses its power, so they can serve below as the
        // reference for the copies.
        auto const screen = m_dir / "screen.mp4";
        make_media(screen, picture_source(2, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        auto const mic = m_dir / "mic.wav";
        make_media(mic, sine_source(2));
        test_support::LoopDisk disk(m_dir.path(), 64);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to cut the power of: " << disk.error();
        ProjectBuilder built("Untitled");
        // Both clips are on the timeline, so the recordings export and the timeline export have
        // the same two media to write.
        built.source("screen", "Screen", store::SourceKind::Screen { false })
            .source("mic", "Microphone", store::SourceKind::Microphone {})
            .media("ms", store::MediaKind::Video, "screen", screen.string(), 2.0)
            .media("mm", store::MediaKind::Audio, "mic", mic.string(), 2.0)
            .scene("s", "a")
            .take("s", "t", 0)
            .clip("s", "t", "cs", "ms", "screen")
            .clip("s", "t", "cm", "mm", "mic")
            .video("s", "v", 0, 2, "t", "cs")
            .audio("s", "x", 0, 2, "t", "cm");
        using Recordings = tasks::export_recordings::ExportRecordingsTask;
        using Timeline = tasks::export_timeline::ExportTimelineTask;
        TaskRun<Recordings> recordings;
        TaskRun<Timeline> timeline;
        // `power_cut` gives the disk as it is after the cut as a second disk, while `disk` itself
        // stays in use: the next export writes to it, and the checks read from it what was
        // written.
        std::unique_ptr<test_support::LoopDisk> after_recordings;
        std::unique_ptr<test_support::LoopDisk> after_timeline;
        run([&]() -> asio::awaitable<void> {
            store::ExportRecordingsOptions options;
            // Unmerged, so that the picture and the sound are two files and each has to outlast
            // the cut by itself.
            options.merge_audio_and_video = false;
            recordings = co_await run_task<Recordings>(tasks::ExportRecordingsTaskArgs(
                forms::ExportRecordingsTaskArgs { built.project(), disk.path(), options, store::VideoEncoderKind::Hardware }));
            // Cut inside the coroutine, as the next step after the answer. Waiting until `run` had
            // returned would give the system time to write the data out by itself, and a missing
            // sync could go unseen.
            after_recordings = disk.power_cut();
        });
        run([&]() -> asio::awaitable<void> {
            timeline = co_await run_task<Timeline>(
                tasks::ExportTimelineTaskArgs(forms::ExportTimelineTaskArgs { built.project(), disk.path() }));
            after_timeline = disk.power_cut();
        });
        ASSERT_TRUE(recordings.answer.has_value()) << recordings.answer.error().to_string();
        ASSERT_TRUE(timeline.answer.has_value()) << timeline.answer.error().to_string();
        // The pointer is null when the coroutine did not get as far as the cut, so it is tested
        // before `mounted()`, and again before `error()` in the message.
        ASSERT_TRUE(after_recordings && after_recordings->mounted())
            << (after_recordings ? after_recordings->error() : std::string());
        ASSERT_TRUE(after_timeline && after_timeline->mounted()) << (after_timeline ? after_timeline->error() : std::string());

        auto const exported = (*recordings.answer)->export_dir;
        // The answer names the folder below the first disk's mount point. Its last part is looked
        // up below the mount point of the disk after the cut.
        auto const kept = after_recordings->path() / exported.filename();
        EXPECT_EQ(names_in(kept), (std::set<std::string> { "S1_T1_Microphone.wav", "S1_T1_Screen.mp4" }))
            << after_recordings->check_report();
        for (auto const* name : { "S1_T1_Microphone.wav", "S1_T1_Screen.mp4" }) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(std::filesystem::exists(kept / name));
            // Compared inside `EXPECT_TRUE` because `EXPECT_EQ` would print both files, which are
            // binary, when they differ.
            EXPECT_TRUE(read_file(kept / name) == read_file(exported / name));
            EXPECT_EQ(probe(kept / name)["streams"].size(), 1u);
            // With "-v error" ffmpeg prints nothing but errors, and "2>&1" brings them into the
            // captured output, so an empty text means that the file was decoded to its end without
            // one.
            EXPECT_EQ(test_support::run_shell("ffmpeg -nostdin -v error -i '" + (kept / name).string() + "' -f null - 2>&1"), "");
        }

        // The folder's name is taken from the answer and not written out here, since the
        // recordings export of the same project has already put a folder on this disk.
        auto const folder = after_timeline->path() / (*timeline.answer)->export_dir.filename();
        pugi::xml_document document;
        EXPECT_TRUE(document.load_file((folder / "project.xml").c_str())) << after_timeline->check_report();
        EXPECT_TRUE(read_file(folder / "project.xml") == read_file((*timeline.answer)->export_dir / "project.xml"));
        // The copies are named by scene alone, "S1_", where the recordings above carry scene and
        // take, "S1_T1_".
        EXPECT_EQ(names_in(folder / "medias"), (std::set<std::string> { "S1_Microphone.wav", "S1_Screen.mp4" }));
        EXPECT_TRUE(read_file(folder / "medias" / "S1_Screen.mp4") == read_file(screen));
        EXPECT_TRUE(read_file(folder / "medias" / "S1_Microphone.wav") == read_file(mic));
    }

    // A take's microphone recording that is not whole where the store names
    // it: a FIFO, an empty file, random bytes, or (recordings only, where a
    // long screen file is read meanwhile) cut to half once the export has
    // begun. The recordings export and the XML timeline export each fail
    // naming the recording, leave nothing in the chosen folder, and one
    // refused before it reads ends within 5 s.
    TEST_F(ExportBodiesTest, ADamagedRecordingFailsBothExportsNamingIt)
    {
        namespace fs = std::filesystem;
        using TimelineTask = tasks::export_timeline::ExportTimelineTask;
        auto const whole = m_dir / "whole.wav";
        make_media(whole, sine_source(30));
        auto const screen = m_dir / "screen.mp4";
        make_media(screen, picture_source(3, 1920, 1080, 30) + " -c:v libx264 -preset ultrafast");
        // `damage` gets a path where no file exists yet and makes the microphone's file there.
        // With `cut_once_begun` it makes a whole file, and the harm is done later, from the
        // progress callback.
        struct Case {
            char const* name;
            std::function<void(fs::path const&)> damage;
            bool cut_once_begun = false;
        };
        // Opening a FIFO to read waits for a writer, and none ever comes here, so an export that
        // simply opened it would hang; the limit of 5 s below is there for this. The last case
        // starts as a copy of the whole recording and must pass whatever is checked before the
        // export begins.
        std::vector<Case> const cases {
            { "a FIFO", [](fs::path const& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
            { "empty", [](fs::path const& path) { std::ofstream(path, std::ios::binary).flush(); } },
            { "random bytes", [](fs::path const& path) { media_test_support::write_random_bytes(path); } },
            { "cut to half once begun", [&](fs::path const& path) { fs::copy_file(whole, path); }, true },
        };
        int index = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The number gives each case a new path. `mkfifo` fails on a name that exists and
            // `copy_file` throws on one, so a name must not be used twice.
            auto const mic = m_dir / fmt::format("mic {}.wav", index++);
            c.damage(mic);
            // The screen first (its clip's id sorts first), the microphone
            // exported after it.
            ProjectBuilder built("Damaged");
            // The order of the clip ids carries the last case: c1, the screen, is exported first,
            // and its progress is the moment at which the microphone's file, still waiting as c2,
            // is cut. With the ids swapped the microphone could be read before the cut.
            built.source("screen", "Screen", store::SourceKind::Screen { false })
                .source("mic", "Mic", store::SourceKind::Microphone {})
                .media("ms", store::MediaKind::Video, "screen", screen.string(), 3.0)
                .media("mm", store::MediaKind::Audio, "mic", mic.string(), 30.0)
                .scene("s", "a")
                .take("s", "t", 0)
                .clip("s", "t", "c1", "ms", "screen")
                .clip("s", "t", "c2", "mm", "mic")
                .video("s", "v", 0, 3, "t", "c1")
                .audio("s", "x", 0, 3, "t", "c2");
            for (bool recordings : { true, false }) {
                // The cut is made from a progress callback, which only `run_recordings` offers, so
                // this case has no XML timeline run.
                if (c.cut_once_begun && !recordings)
                    continue;
                SCOPED_TRACE(recordings ? "recordings" : "XML timeline");
                auto const output = m_dir / fmt::format("out {} {}", index, recordings);
                fs::create_directories(output);
                // Starts with the word for success, so that a body which ends without setting it
                // fails the checks below.
                std::string failure = "succeeded";
                auto const started = std::chrono::steady_clock::now();
                run([&]() -> asio::awaitable<void> {
                    if (!recordings) {
                        tasks::ExportTimelineTaskArgs args(forms::ExportTimelineTaskArgs { built.project(), output });
                        auto outcome = co_await run_task<TimelineTask>(std::move(args));
                        failure = zevrat::testing::task_failure_of(outcome.answer);
                        co_return;
                    }
                    bool cut = false;
                    auto answer = co_await run_recordings(built.project(), output, [&](double) {
                        // `std::exchange` gives the old value and sets the flag, so the file is
                        // halved at the first update and not again at later ones; in the other
                        // cases the first test is false and the file is left alone. The header at
                        // the start of the file still gives the full length, so the recording is
                        // now shorter than it says.
                        if (c.cut_once_begun && !std::exchange(cut, true))
                            fs::resize_file(mic, fs::file_size(mic) / 2);
                        // False throughout, so the export is never cancelled and has to end by its
                        // own failure.
                        return false;
                    });
                    failure = zevrat::testing::task_failure_of(answer);
                });
                auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                EXPECT_NE(failure, "succeeded") << "the export was reported complete";
                // The whole path is looked for, which tells the damaged recording from the
                // screen's file in the same take.
                EXPECT_NE(failure.find(mic.string()), std::string::npos) << failure;
                // The time covers all of `run`, the start of the worker included. The cut case has
                // no limit, since it first has to work on the screen's file.
                if (!c.cut_once_begun)
                    EXPECT_LT(seconds, 5.0) << failure;
                EXPECT_TRUE(fs::is_empty(output)) << "a partial export was left";
                std::cout << c.name << (recordings ? " (recordings): " : " (XML): ") << failure << " (" << seconds
                          << " s)\n";
            }
        }
    }

    // The three exports over a take whose microphone recording is not what
    // the store knows: no file for it at all, deleted, a picture in its
    // place, another take's recording (of another length), cut to half. Each
    // export is refused before it makes anything, naming the recording; once
    // the right file is back each completes.
    TEST_F(ExportBodiesTest, EveryExportRefusesARecordingThatIsNotTheTakesNamingIt)
    {
        namespace fs = std::filesystem;
        using TimelineTask = tasks::export_timeline::ExportTimelineTask;
        using VideoTask = tasks::export_video::ExportVideoTask;
        // `kept` is the right recording and stays untouched; the cases change `mic`, the path that
        // the store knows. `other` is a sound WAV file whose fault is its length, 5 s where the
        // store says 2 s. `picture` is a single frame.
        auto const kept = m_dir / "kept.wav";
        auto const other = m_dir / "other.wav";
        auto const picture = m_dir / "picture.png";
        auto const screen = m_dir / "screen.mp4";
        make_media(kept, sine_source(2));
        make_media(other, sine_source(5));
        make_media(picture, picture_source(0.04, 160, 120, 30) + " -frames:v 1");
        make_media(screen, picture_source(2, 320, 240, 30) + " -c:v libx264 -preset ultrafast");
        auto const mic = m_dir / "mic.wav";
        // `located` is false for a media that the store holds without a path. Nothing is wrong on
        // the disk then, so `damage` does nothing.
        struct Case {
            char const* name;
            std::function<void()> damage;
            bool located = true;
        };
        // `copy_file` without options throws when the target exists, so the old file goes first.
        // `remove` only returns false when there is none, which is so on the first call and after
        // the case that deletes it.
        auto put = [&](fs::path const& from) {
            fs::remove(mic);
            fs::copy_file(from, mic);
        };
        std::vector<Case> const cases {
            { "no file in the store", [] {}, false },
            { "deleted", [&] { fs::remove(mic); } },
            { "a PNG's content", [&] { put(picture); } },
            { "another take's recording", [&] { put(other); } },
            { "cut to half", [&] { fs::resize_file(mic, fs::file_size(mic) / 2); } },
            { "the right file back", [] {} },
        };
        int index = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Puts the right recording back before each case, so the cases do not build on one
            // another and can be reordered. The last one, which damages nothing, shows that the
            // refusals come from the damage and not from the project.
            put(kept);
            c.damage();
            // Found by its name: whoever renames that case in the table has to change the text
            // here too, or the run that should succeed is expected to fail.
            bool const whole = std::string_view(c.name) == "the right file back";
            ProjectBuilder built("Checked");
            built.source("screen", "Screen", store::SourceKind::Screen { false })
                .source("mic", "Mic", store::SourceKind::Microphone {})
                .media("ms", store::MediaKind::Video, "screen", screen.string(), 2.0)
                .media("mm", store::MediaKind::Audio, "mic", c.located ? std::optional(mic.string()) : std::nullopt, 2.0)
                .scene("s", "a")
                .take("s", "t", 0)
                .clip("s", "t", "c1", "ms", "screen")
                .clip("s", "t", "c2", "mm", "mic")
                .video("s", "v", 0, 2, "t", "c1")
                .audio("s", "x", 0, 2, "t", "c2");
            // Recorded: the store holds their lengths for what they are.
            auto project = built.project();
            // Applied to a copy of the built project, and that same copy is given to all three
            // exports.
            for (auto& [id, media] : project.medias)
                media.status = store::MediaStatus(store::MediaStatus::Ready {});
            for (char const* kind : { "video", "recordings", "XML timeline" }) {
                SCOPED_TRACE(kind);
                // The number rises with each export and not with each case, so the six cases of
                // three exports use 18 different folders, from 0 to 17.
                auto const output = m_dir / fmt::format("out {} {}", index++, kind);
                fs::create_directories(output);
                std::string failure;
                run([&]() -> asio::awaitable<void> {
                    // A `string_view` compares the text. `kind` is a plain pointer, and == on it
                    // would compare addresses.
                    std::string_view const which = kind;
                    if (which == "video") {
                        // The video export is given a file to write, the other two a folder. The
                        // file lies inside `output`, so the check for an empty folder below covers
                        // all three.
                        tasks::ExportVideoTaskArgs args(forms::ExportVideoTaskArgs {
                            project, output / "out.mp4", store::VideoEncoderKind::Hardware });
                        auto outcome = co_await run_task<VideoTask>(std::move(args));
                        failure = zevrat::testing::task_failure_of(outcome.answer);
                    } else if (which == "recordings") {
                        auto answer = co_await run_recordings(project, output, [](double) { return false; });
                        failure = zevrat::testing::task_failure_of(answer);
                    } else {
                        tasks::ExportTimelineTaskArgs args(forms::ExportTimelineTaskArgs { project, output });
                        auto outcome = co_await run_task<TimelineTask>(std::move(args));
                        failure = zevrat::testing::task_failure_of(outcome.answer);
                    }
                });
                std::cout << c.name << " (" << kind << "): " << failure << "\n";
                if (whole) {
                    // "succeeded" is what `task_failure_of` gives for an answer without an error.
                    EXPECT_EQ(failure, "succeeded");
                    continue;
                }
                EXPECT_NE(failure, "succeeded") << "the export was reported complete";
                // Without a path there is no file to name, so the message has to give the media's
                // id in quotes, 'mm'.
                EXPECT_NE(failure.find(c.located ? mic.string() : "'mm'"), std::string::npos) << failure;
                EXPECT_TRUE(fs::is_empty(output)) << "a partial export was left";
            }
        }
    }

    // A project whose takes are on no timeline, or that has none: the
    // export says there is nothing to export and makes no folder.
    TEST_F(ExportBodiesTest, RecordingsWithNothingToExportSaySo)
    {
        auto const mic = m_dir / "mic.wav";
        make_media(mic, sine_source(1));
        ProjectBuilder unused("Unused");
        // Has a whole take with a clip and a media, and lacks just the segment that would put the
        // take on a timeline. The second project has a scene and no takes at all. Both must end
        // the same way.
        unused.source("mic", "Mic", store::SourceKind::Microphone {})
            .media("mm", store::MediaKind::Audio, "mic", mic.string())
            .scene("s", "a")
            .take("s", "t", 0)
            .clip("s", "t", "c1", "mm", "mic");
        ProjectBuilder empty("Empty");
        empty.scene("s", "a");
        for (auto const* built : { &unused, &empty }) {
            // Named after the project, so the two runs have separate folders and the second check
            // is not helped or spoiled by the first.
            auto const output = m_dir / ("out-" + built->project().name);
            std::filesystem::create_directories(output);
            TaskRun<tasks::export_recordings::ExportRecordingsTask> outcome;
            run([&]() -> asio::awaitable<void> {
                tasks::ExportRecordingsTaskArgs args(forms::ExportRecordingsTaskArgs {
                    built->project(), output, {}, store::VideoEncoderKind::Hardware });
                outcome = co_await run_task<tasks::export_recordings::ExportRecordingsTask>(std::move(args));
            });
            SCOPED_TRACE(built->project().name);
            ASSERT_FALSE(outcome.answer.has_value());
            auto const failure = outcome.answer.error().to_string();
            EXPECT_NE(failure.find("Nothing to export"), std::string::npos) << failure;
            // The answer must come before the export makes its folder, or must be followed by its
            // removal; either way the chosen folder ends as empty as it began.
            EXPECT_TRUE(std::filesystem::is_empty(output));
        }
    }

    // Unmerged, two microphones called "Mic" in one take: two WAV files, the
    // second with "_2", instead of one overwriting the other.
    TEST_F(ExportBodiesTest, RecordingsWithEqualSourceNamesKeepBothFiles)
    {
        auto const mic = m_dir / "mic.wav";
        make_media(mic, sine_source(1));
        auto const mic2 = m_dir / "mic2.wav";
        // Half as long as the first, which lets the durations below tell which microphone went
        // into which file.
        make_media(mic2, sine_source(0.5));
        ProjectBuilder built("Mics");
        // The segment uses c1 alone. The second microphone is exported because its clip belongs to
        // the same take.
        built.source("m1", "Mic", store::SourceKind::Microphone {})
            .source("m2", "Mic", store::SourceKind::Microphone {})
            .media("a", store::MediaKind::Audio, "m1", mic.string())
            .media("b", store::MediaKind::Audio, "m2", mic2.string())
            .scene("s", "a")
            .take("s", "t", 0)
            .clip("s", "t", "c1", "a", "m1")
            .clip("s", "t", "c2", "b", "m2")
            .audio("s", "x", 0, 1, "t", "c1");
        TaskRun<tasks::export_recordings::ExportRecordingsTask> outcome;
        run([&]() -> asio::awaitable<void> {
            tasks::ExportRecordingsTaskArgs args(forms::ExportRecordingsTaskArgs {
                built.project(), m_dir.path(), {}, store::VideoEncoderKind::Hardware });
            outcome = co_await run_task<tasks::export_recordings::ExportRecordingsTask>(std::move(args));
        });
        ASSERT_TRUE(outcome.answer.has_value()) << outcome.answer.error().to_string();
        auto const export_dir = (*outcome.answer)->export_dir;
        auto first = probe(export_dir / "S1_T1_Mic.wav");
        auto second = probe(export_dir / "S1_T1_Mic_2.wav");
        // The first clip keeps the plain name and the second gets the number. Had one file
        // replaced the other, or the names been swapped, a duration would be off by half a second,
        // ten times the tolerance.
        EXPECT_NEAR(duration_of(first["streams"][0]), 1.0, 0.05);
        EXPECT_NEAR(duration_of(second["streams"][0]), 0.5, 0.05);
    }

    // The shipped program with the test program's two switches set: its
    // worker still runs the real export (the scripted bodies, which hold no
    // export, did not take the kind table's place), and it knows no echo
    // service (that child exits with status 1, never ready).
    TEST_F(ExportBodiesTest, TheShippedProgramIgnoresTheTestSwitches)
    {
        // Set before the first `run`, because a child process gets its environment when it starts
        // and would not see a later change.
        test_support::ScopedEnvironment switches;
        switches.set(service::services::echo::enable_variable, "1");
        switches.set(tasks::scripted::enable_variable, "1");
        auto const mic = m_dir / "mic.wav";
        make_media(mic, sine_source(0.5));
        ProjectBuilder built("Switches");
        built.source("m", "Mic", store::SourceKind::Microphone {})
            .media("a", store::MediaKind::Audio, "m", mic.string())
            .scene("s", "a")
            .take("s", "t", 0)
            .clip("s", "t", "c", "a", "m")
            .audio("s", "x", 0, 0.5, "t", "c");
        TaskRun<tasks::export_recordings::ExportRecordingsTask> outcome;
        // Stays empty until the child has ended or the time is up, and so serves as the loop's
        // condition too.
        std::optional<service::ServiceStatus> echo_ended;
        run([&]() -> asio::awaitable<void> {
            tasks::ExportRecordingsTaskArgs args(forms::ExportRecordingsTaskArgs {
                built.project(), m_dir.path(), {}, store::VideoEncoderKind::Hardware });
            outcome = co_await run_task<tasks::export_recordings::ExportRecordingsTask>(std::move(args));
        });
        // On a runtime of its own: the export's IPC manager holds the main
        // socket until its runtime ends.
        run([&]() -> asio::awaitable<void> {
            auto folder = util::directory::ipc_dir();
            auto manager = co_await ipc::IpcManager::start(folder.value());
            // The ASSERT macros of the test library contain a plain `return`, which a coroutine
            // may not have; hence this macro, as against the ASSERT lines after `run`.
            ZV_CO_ASSERT(manager.has_value());
            auto echo = co_await service::ServiceHandle<service::services::echo::EchoKind>::spawn(
                std::move(manager).value(), service::services::echo::EchoArgs {});
            // The spawn is expected to succeed even though the program does not know the service.
            // The refusal shows only in the status of the child, which is polled below.
            ZV_CO_ASSERT(echo.has_value());
            // The limit only catches a hang.
            auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!echo_ended) {
                auto status = co_await echo.value().status();
                // When the time is up, whatever status the child has then is stored, so the loop
                // ends and the comparison below fails with that status instead of the test
                // hanging.
                if (status.is_exited() || std::chrono::steady_clock::now() > until)
                    echo_ended = status;
                else
                    co_await rt::sleep(std::chrono::milliseconds(10));
            }
        });
        // Judged after both runs, so a failed export does not keep the echo part from being tried.
        ASSERT_TRUE(outcome.answer.has_value()) << outcome.answer.error().to_string();
        auto exported = probe((*outcome.answer)->export_dir / "S1_T1_Mic.wav");
        EXPECT_NEAR(duration_of(exported["streams"][0]), 0.5, 0.05);
        EXPECT_EQ(echo_ended, service::ServiceStatus::exited(false, false));
        // The exit code itself is read from the log, where the line of the service's end carries
        // it.
        EXPECT_TRUE(m_sink->contains("] service exited with status: exit code: 1"));
    }

}
}
