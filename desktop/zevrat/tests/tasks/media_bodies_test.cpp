// The media and permission bodies in real `zevrat service --service
// task_worker` children, reached through the main process's task actor over
// the real kind table: thumbnails, waveforms, the repair of interrupted
// recordings in place, media paths that are not regular files, and the
// permission answers of this platform. Media are made by ffmpeg per test.

#include "process_actor.hpp"
#include "real_bodies.hpp"

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/table.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <filesystem>

namespace zevrat::process::main::runtime::actors::task {
namespace {

    using namespace std::chrono_literals;
    namespace tasks = zevrat::tasks;
    namespace forms = zevrat::tasks::forms;
    using media_test_support::make_media;
    using media_test_support::picture_source;
    using media_test_support::probe;
    using media_test_support::sine_source;
    using test_support::read_file;
    using test_support::TempDir;
    using zevrat::task::TaskPriority;

    // A body that opened a FIFO would wait for a writer for good: a run that
    // takes longer than this is taken as hung.
    constexpr auto hang_limit = 60s;

    template<typename T> using Answer = Result<std::shared_ptr<typename T::Result const>>;

    class MediaTaskBodiesTest : public zevrat::testing::RealTaskBodiesTest {
    protected:
        static asio::awaitable<TaskActorHandle> start_actor()
        {
            return start_process_actor(tasks::kinds(), tasks::registries());
        }

        template<typename T> static asio::awaitable<Answer<T>> run_task(TaskActorHandle actor, typename T::Args args)
        {
            auto created = co_await actor.create_request<T>(std::move(args), TaskPriority::Normal);
            if (created.is_error())
                co_return created.error();
            co_return co_await actor.run<T>(std::move(created).value());
        }

        // `run_task`, or an error once the hang limit has passed.
        template<typename T> static asio::awaitable<Answer<T>> run_bounded(TaskActorHandle actor, typename T::Args args)
        {
            auto [sender, receiver] = rt::oneshot<Answer<T>>();
            auto forward = [](TaskActorHandle actor, typename T::Args args,
                               rt::OneshotSender<Answer<T>> sender) -> asio::awaitable<void> {
                (void)sender.send(co_await run_task<T>(std::move(actor), std::move(args)));
            };
            auto executor = co_await asio::this_coro::executor;
            rt::spawn(executor, "bounded task run", forward(std::move(actor), std::move(args), std::move(sender)));
            auto event = co_await rt::select(receiver, rt::Timeout::after(hang_limit));
            if (event.index() != 0)
                co_return Error("the task run hung");
            auto received = std::move(std::get<0>(event));
            if (received.is_error())
                co_return received.error();
            co_return std::move(received).value();
        }

        // A fragmented H.264 recording of `seconds` (one fragment a second)
        // cut where fragment `keep` begins, as a recording stopped there
        // leaves it: `keep` 0 leaves the header alone, without a packet.
        std::filesystem::path interrupted_recording(std::string const& name, int seconds, int keep)
        {
            auto const path = m_dir / name;
            make_media(path,
                picture_source(seconds, 320, 240, 30)
                    + " -c:v libx264 -preset ultrafast -g 30 -bf 0 -movflags frag_keyframe+empty_moov");
            auto const bytes = read_file(path);
            std::size_t cut = 0;
            for (int i = 0; i <= keep; ++i)
                cut = bytes.find("moof", cut + 1);
            EXPECT_NE(cut, std::string::npos);
            // The box's size precedes its name.
            std::filesystem::resize_file(path, cut - 4);
            return path;
        }

        TempDir m_dir { "media-bodies" };
    };

    TEST_F(MediaTaskBodiesTest, ThumbnailFitsTheBoxAndWaveformCoversTheSound)
    {
        auto const video = m_dir / "screen.mp4";
        make_media(video, picture_source(0.5, 1920, 1080, 30) + " -c:v libx264 -preset ultrafast");
        // 1.005 s at 16 kHz: 100 whole blocks of 160 values and one of 80.
        auto const sound = m_dir / "mic.wav";
        make_media(sound, sine_source(1.005, 16000));
        run([&]() -> asio::awaitable<void> {
            auto actor = co_await start_actor();
            for (double time : { 0.0, 0.25 }) {
                SCOPED_TRACE(time);
                tasks::ComputeThumbnailTaskArgs still_args(forms::ComputeThumbnailTaskArgs { video, time });
                auto still = co_await run_bounded<tasks::compute_thumbnail::ComputeThumbnailTask>(
                    actor, std::move(still_args));
                ZV_CO_ASSERT(still.has_value());
                auto const& thumbnail = (*still)->thumbnail;
                EXPECT_EQ(thumbnail.width, 200u);
                EXPECT_EQ(thumbnail.height, 112u);
                ZV_CO_ASSERT(thumbnail.bytes.size() > 2);
                EXPECT_EQ(thumbnail.bytes[0], 0xFF); // a JPEG's start-of-image marker
                EXPECT_EQ(thumbnail.bytes[1], 0xD8);
            }

            tasks::ComputeWaveformTaskArgs envelope_args(forms::ComputeWaveformTaskArgs { sound });
            auto envelope
                = co_await run_bounded<tasks::compute_waveform::ComputeWaveformTask>(actor, std::move(envelope_args));
            ZV_CO_ASSERT(envelope.has_value());
            EXPECT_EQ((*envelope)->waveform.size(), 202u);

            tasks::ComputeThumbnailTaskArgs no_picture_args(forms::ComputeThumbnailTaskArgs { sound, 0.0 });
            auto no_picture = co_await run_bounded<tasks::compute_thumbnail::ComputeThumbnailTask>(
                actor, std::move(no_picture_args));
            EXPECT_EQ(zevrat::testing::task_failure_of(no_picture),
                R"(Other("no video sample found"))");
            tasks::ComputeWaveformTaskArgs missing_args(forms::ComputeWaveformTaskArgs { m_dir / "missing.wav" });
            auto missing
                = co_await run_bounded<tasks::compute_waveform::ComputeWaveformTask>(actor, std::move(missing_args));
            EXPECT_EQ(zevrat::testing::task_failure_of(missing),
                "Other(\"No such file or directory (os error 2): " + (m_dir / "missing.wav").string() + "\")");
        });
    }

    // Two whole fragments survive the cut: the repaired file takes the
    // input's name, a complete MP4 of their 60 pictures, and nothing is left
    // beside it.
    TEST_F(MediaTaskBodiesTest, RecordingCutShortIsRepairedInPlace)
    {
        auto const path = interrupted_recording("take.mp4", 3, 2);
        run([&]() -> asio::awaitable<void> {
            auto actor = co_await start_actor();
            tasks::RecoverMediaTaskArgs repaired_args(forms::RecoverMediaTaskArgs { path });
            auto repaired
                = co_await run_bounded<tasks::recover_media::RecoverMediaTask>(actor, std::move(repaired_args));
            ZV_CO_ASSERT(repaired.has_value());
            EXPECT_NEAR((*repaired)->duration, 2.0, 0.05);
        });
        auto const probed = probe(path, "-count_frames -show_streams -show_format");
        ASSERT_EQ(probed["streams"].size(), 1u);
        EXPECT_EQ(probed["streams"][0]["nb_read_frames"], "60");
        EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 2.0, 0.05);
        EXPECT_EQ(read_file(path).find("moof"), std::string::npos);
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "take.mp4" });
    }

    // A recording stopped before its first fragment holds no packet: the
    // run fails and leaves the input exactly as it was, with no copy or
    // set-aside file beside it. Paths without a directory or a name fail
    // before anything is read.
    TEST_F(MediaTaskBodiesTest, RecordingWithoutAPacketIsLeftAlone)
    {
        auto const path = interrupted_recording("take.mp4", 1, 0);
        auto const before = read_file(path);
        run([&]() -> asio::awaitable<void> {
            auto actor = co_await start_actor();
            struct Case {
                std::filesystem::path path;
                std::string failure;
            };
            Case const cases[] = {
                { path, R"(Other("No packets could be recovered"))" },
                { "/", R"(Other("Failed to get input file directory"))" },
                { m_dir / "..", R"(Other("Failed to get input file name"))" },
            };
            for (auto const& c : cases) {
                SCOPED_TRACE(c.path.string());
                tasks::RecoverMediaTaskArgs failed_args(forms::RecoverMediaTaskArgs { c.path });
                auto failed
                    = co_await run_bounded<tasks::recover_media::RecoverMediaTask>(actor, std::move(failed_args));
                EXPECT_EQ(zevrat::testing::task_failure_of(failed), c.failure);
            }
        });
        EXPECT_EQ(read_file(path), before);
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "take.mp4" });
    }

    // A FIFO where a media file should be: each reading body refuses it at
    // once instead of waiting for a writer, and the FIFO stays as it was.
    TEST_F(MediaTaskBodiesTest, MediaPathThatIsNotARegularFileIsRefused)
    {
        auto const fifo = m_dir / "take.mp4";
        test_support::run_shell("mkfifo '" + fifo.string() + "'");
        ASSERT_TRUE(std::filesystem::is_fifo(fifo));
        auto const refused = "Other(\"Media file is not a regular file: " + fifo.string() + "\")";
        run([&]() -> asio::awaitable<void> {
            auto actor = co_await start_actor();
            tasks::ComputeThumbnailTaskArgs still_args(forms::ComputeThumbnailTaskArgs { fifo, 0.0 });
            auto still
                = co_await run_bounded<tasks::compute_thumbnail::ComputeThumbnailTask>(actor, std::move(still_args));
            EXPECT_EQ(zevrat::testing::task_failure_of(still), refused);
            tasks::ComputeWaveformTaskArgs envelope_args(forms::ComputeWaveformTaskArgs { fifo });
            auto envelope
                = co_await run_bounded<tasks::compute_waveform::ComputeWaveformTask>(actor, std::move(envelope_args));
            EXPECT_EQ(zevrat::testing::task_failure_of(envelope), refused);
            tasks::RecoverMediaTaskArgs repaired_args(forms::RecoverMediaTaskArgs { fifo });
            auto repaired
                = co_await run_bounded<tasks::recover_media::RecoverMediaTask>(actor, std::move(repaired_args));
            EXPECT_EQ(zevrat::testing::task_failure_of(repaired), refused);
        });
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        EXPECT_FALSE(std::filesystem::exists(m_dir / "recovery-take.mp4"));
    }

    // This platform has no per-application privacy switches: every check
    // answers true, and no settings page can be opened, so only
    // Accessibility (which opens nothing) is granted.
    TEST_F(MediaTaskBodiesTest, PermissionsAsThisPlatformAnswersThem)
    {
        run([&]() -> asio::awaitable<void> {
            auto actor = co_await start_actor();
            tasks::CheckPermissionsTaskArgs checked_args(forms::CheckPermissionsTaskArgs {});
            auto checked
                = co_await run_bounded<tasks::check_permissions::CheckPermissionsTask>(actor, std::move(checked_args));
            ZV_CO_ASSERT(checked.has_value());
            EXPECT_EQ(static_cast<forms::CheckPermissionsTaskResult const&>(**checked),
                (forms::CheckPermissionsTaskResult { true, true, true, true }));

            namespace which = forms::request_permissions_args;
            struct Case {
                char const* name;
                forms::RequestPermissionsTaskArgs args;
                bool granted;
            };
            Case const cases[] = {
                { "screen", which::Screen {}, false },
                { "camera", which::Camera {}, false },
                { "microphone", which::Microphone {}, false },
                { "accessibility", which::Accessibility {}, true },
            };
            for (auto const& c : cases) {
                SCOPED_TRACE(c.name);
                auto requested
                    = co_await run_bounded<tasks::request_permissions::RequestPermissionsTask>(actor, c.args);
                ZV_CO_ASSERT(requested.has_value());
                EXPECT_EQ((*requested)->granted, c.granted);
            }
        });
    }

}
}
