// The export_video body run in this process, beside no noise model files,
// on a 3 s timeline whose microphone clip asks for the deep filter at full
// strength: the export succeeds with video and sound of the timeline's
// length, the sound is the clip's (its beep where it belongs), and the clip
// is named once in a warning.

#include "project_builder.hpp"
#include "sync_probe.hpp"
#include <zevrat/test_support/child_process.hpp>

#include <zevrat/tasks/export_video.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zevrat::tasks::export_video {
namespace {

    namespace forms = zevrat::tasks::forms;

    // The task worker's side of a request that is never cancelled; its
    // updates are counted.
    class QuietContext final : public task::TaskContext {
    public:
        rt::CancellationToken cancellation() const override { return m_token; }
        asio::awaitable<Result<void>> send_update(task::SharedTaskUpdate) override
        {
            ++updates;
            co_return Result<void> {};
        }
        int updates = 0;

    private:
        rt::CancellationToken m_token;
    };

    TEST(ExportVideoWithoutNoiseModels, ANoiseCancelledClipIsExportedUnfiltered)
    {
        auto const resources = test_support::zevrat_binary().parent_path() / "resources";
        ASSERT_FALSE(std::filesystem::exists(resources / "deepfilternet.tar.gz"));
        ASSERT_FALSE(std::filesystem::exists(resources / "nnnoiseless.rnn"));

        test_support::TempDir dir("export-unfiltered");
        auto const screen = dir / "flash.mp4";
        zevrat::testing::exports::make_flash(screen, 3.5);
        auto const mic = dir / "beep.wav";
        zevrat::testing::exports::make_beep(mic, 3.5);
        auto const project
            = zevrat::testing::exports::screen_and_mic_take(screen.string(), mic.string(), 3.5, 3.0, 320, 240)
                  .noise_cancelling("s", "x", 1.0, store::NoiseCancellingMode::Quality)
                  .project();

        auto const output = dir / "film.mp4";
        ExportVideoTask::Args args(forms::ExportVideoTaskArgs { project, output, store::VideoEncoderKind::Hardware });
        auto context = std::make_shared<QuietContext>();
        test_support::CapturedLog log;
        auto runtime = test_support::multi_thread(2);
        std::optional<task::TaskBodyOutcome<ExportVideoTask::Result>> outcome;
        runtime->block_on([&]() -> asio::awaitable<void> { outcome = co_await ExportVideoTask::run(args, context); }());

        ASSERT_TRUE(outcome.has_value());
        if (auto const* failed = std::get_if<task::TaskError>(&*outcome))
            FAIL() << failed->debug();
        EXPECT_GE(context->updates, 1);
        EXPECT_EQ(log.count("Clip cm asks for noise cancelling; it is exported unfiltered"), 1u);
        EXPECT_EQ(log.count("Clip "), 1u) << "only the clip that asks for the filter is named";

        std::optional<double> video, audio;
        auto const probed = media_test_support::probe(output);
        for (auto const& stream : probed["streams"]) {
            double const duration = std::stod(stream["duration"].get<std::string>());
            (stream["codec_type"] == "video" ? video : audio) = duration;
        }
        ASSERT_TRUE(video && audio);
        EXPECT_NEAR(*video, 3.0, 0.1);
        EXPECT_NEAR(*audio, *video, 0.1);
        // The beep at 1.000 s of the file plays 0.75 s in, unfiltered and
        // undelayed (the deep filter would hold it back 1440 samples).
        auto const beep = zevrat::testing::exports::beep_onset(output);
        ASSERT_TRUE(beep.has_value()) << "the export's sound is silent";
        EXPECT_NEAR(*beep, 0.75, 1.0 / 60);
    }

}
}
