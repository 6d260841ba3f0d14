// The filter front: pass-through below 0.05 and for several channels, the
// strength's clamping, the model records and their shared slot, loads that
// fail until the file appears, and seeks that keep the engine's history.

#include "helpers.hpp"

#include <zevrat/audio_filter_noise_cancelling/noise_cancelling.hpp>
#include <zevrat/noise_test_support/deep_filter.hpp>
#include <zevrat/noise_test_support/weights.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zevrat::audio_filter_noise_cancelling {
namespace {

    using namespace testing_helpers;
    using audio_filter::Samples;

    // The tests compare captured log lines whole, level and module name included, so a change to
    // the filter's wording has to be repeated here.
    constexpr char const* mono_warning
        = "WARN zevrat_audio_filter_noise_cancelling: NoiseCancellingAudioFilter only supports mono audio, skipping "
          "noise cancelling";
    constexpr char const* clamp_warning
        = "WARN zevrat_audio_filter_noise_cancelling: NoiseCancellingAudioFilter strength must be between 0.0 and 1.0, "
          "clamping";

    // The deep filter's path leads nowhere, so a record from here can only serve reads that pass
    // through or use the RNN; selecting the other engine would fail on loading.
    NoiseCancellingModels models_at(std::filesystem::path rnn)
    {
        return model_paths(std::filesystem::path("/no/such/deepfilternet.tar.gz"), std::move(rnn));
    }

    // The length is in frames, not samples: 10 frames of two channels take 20 values. The tones
    // run straight through the interleaved vector, so the channels of one frame hold successive
    // points of the same signal.
    std::shared_ptr<VectorSource> source(std::size_t frames, std::uint64_t channels = 1)
    {
        return std::make_shared<VectorSource>(test_signal(frames * channels), channels);
    }

    TEST(NoiseCancellingAudioFilter, PassesThroughBelowTheThreshold)
    {
        // The two middle strengths sit on either side of the limit: 0.0499 still passes through,
        // while 0.05 itself already denoises.
        struct Case {
            float strength;
            bool denoises;
        };
        // The file does not exist: a read that passes through opens none.
        auto const models = models_at("/no/such/nnnoiseless.rnn");
        for (auto const c :
            { Case { 0.0f, false }, Case { 0.0499f, false }, Case { 0.05f, true }, Case { 1.0f, true } }) {
            SCOPED_TRACE(c.strength);
            auto const input = test_signal(3000);
            NoiseCancellingAudioFilter filter(models, std::make_shared<VectorSource>(input));
            filter.set_strength(c.strength);
            // The destination is far larger than a block, so the 1024 frames expected below are
            // the filter's own choice and not a limit set by the caller.
            std::vector<float> destination(8192);
            auto read = filter.read(1, destination);
            if (c.denoises) {
                // With the weight file absent, the attempt to open it is the sign that the read
                // chose to denoise. The root cause is compared, so context wrapped around the
                // error does not matter.
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().root_cause().to_string(),
                    "Could not open /no/such/nnnoiseless.rnn: No such file or directory (os error 2)");
                continue;
            }
            ASSERT_TRUE(read) << read.error().to_string();
            // The upstream hands out at most 1000 frames at a time, so a block of 1024 has to be
            // joined from two upstream reads: 1000 frames and the first 24 of the next.
            EXPECT_EQ(std::get<Samples>(*read), (Samples { 0, 1024 }));
            EXPECT_TRUE(std::equal(input.begin(), input.begin() + 1024, destination.begin()));
            // A second read must go on where the first stopped, at frame 1024, without losing the
            // 976 frames left over from the second upstream block.
            read = filter.read(1, destination);
            EXPECT_EQ(std::get<Samples>(*read), (Samples { 1024, 1024 }));
        }
        // The four filters share one slot. It is still empty here, because two of them never tried
        // to load and the other two failed to.
        EXPECT_FALSE(models.nnnoiseless_model->loaded());
    }

    TEST(NoiseCancellingAudioFilter, StrengthIsClampedWithAWarning)
    {
        struct Case {
            float given;
            float stored;
            bool warns;
        };
        // One filter takes these values in turn, so the order matters: NaN follows 1.0, which
        // means the stored 0.0 cannot be left over from the case before. Both ends of the range
        // are accepted without a warning.
        Case const cases[] = {
            { -0.2f, 0.0f, true },
            { 1.7f, 1.0f, true },
            { 0.5f, 0.5f, false },
            { 0.0f, 0.0f, false },
            { 1.0f, 1.0f, false },
            { std::nanf(""), 0.0f, true },
        };
        NoiseCancellingAudioFilter filter(models_at("unused.rnn"), source(10));
        // A new filter passes audio through until a strength is set, and the RNN is the engine it
        // starts with.
        EXPECT_EQ(filter.strength(), 0.0f);
        EXPECT_TRUE(filter.use_nnnoiseless());
        for (auto const& c : cases) {
            SCOPED_TRACE(c.given);
            // The capture is renewed for each case, so the comparison below sees the lines of a
            // single call.
            test_support::CapturedLog log;
            filter.set_strength(c.given);
            // NaN compares unequal to everything, itself included, so this equality also shows
            // that a NaN was replaced and not stored.
            EXPECT_EQ(filter.strength(), c.stored);
            EXPECT_EQ(log.lines(), c.warns ? std::vector<std::string> { clamp_warning } : std::vector<std::string> {});
        }
    }

    TEST(NoiseCancellingAudioFilter, TwoChannelsPassThroughWithAWarningEachRead)
    {
        auto const input = test_signal(2 * 1500);
        NoiseCancellingAudioFilter filter(
            models_at("/no/such/nnnoiseless.rnn"), std::make_shared<VectorSource>(input, 2));
        // Full strength rules out the threshold as the reason for passing through; the channel
        // count alone decides here. The missing weight file would make the read fail if it tried
        // to load.
        filter.set_strength(1.0f);
        test_support::CapturedLog log;
        std::vector<float> destination(8192);
        auto read = filter.read(2, destination);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(std::get<Samples>(*read), (Samples { 0, 1024 }));
        // Reads count frames and the destination holds samples: 1024 frames of two channels are
        // 2048 floats.
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + 2048, destination.begin()));
        read = filter.read(2, destination);
        // Of 1500 frames, 1500 - 1024 = 476 are left, so the last block is short, and it still
        // logs its own warning.
        EXPECT_EQ(std::get<Samples>(*read), (Samples { 1024, 476 }));
        EXPECT_EQ(log.lines(), (std::vector<std::string> { mono_warning, mono_warning }));
    }

    TEST(NoiseCancellingAudioFilter, ModelPathsDefaultsAndLogLines)
    {
        test_support::CapturedLog log;
        auto const defaults = model_paths(std::nullopt, std::nullopt);
        EXPECT_EQ(defaults.deepfilternet_path,
            "desktop/media/zevrat-audio-filter-noise-cancelling/models/deepfilternet.tar.gz");
        EXPECT_EQ(
            defaults.nnnoiseless_path, "desktop/media/zevrat-audio-filter-noise-cancelling/models/nnnoiseless.rnn");
        // The log already speaks of loading, yet the slot is empty: making the record only names
        // the paths, and the weights are read by the first read that denoises.
        EXPECT_FALSE(defaults.nnnoiseless_model->loaded());
        // A backslash and double quotes are the characters the log has to escape. The record keeps
        // the path as given, while the logged form doubles the backslash and puts one before each
        // quote.
        auto const given
            = model_paths(std::filesystem::path("/models/a\\b.tar.gz"), std::filesystem::path("/m/\"x\".rnn"));
        EXPECT_EQ(given.deepfilternet_path, "/models/a\\b.tar.gz");
        // Each call logs the deep filter's path first and the RNN's second, so two calls give four
        // lines in this order.
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> {
                "INFO zevrat_audio_filter_noise_cancelling: Loading DeepFilterNet model from "
                "\"desktop/media/zevrat-audio-filter-noise-cancelling/models/deepfilternet.tar.gz\"",
                "INFO zevrat_audio_filter_noise_cancelling: Loading NnNoiseless model from "
                "\"desktop/media/zevrat-audio-filter-noise-cancelling/models/nnnoiseless.rnn\"",
                "INFO zevrat_audio_filter_noise_cancelling: Loading DeepFilterNet model from \"/models/a\\\\b.tar.gz\"",
                "INFO zevrat_audio_filter_noise_cancelling: Loading NnNoiseless model from \"/m/\\\"x\\\".rnn\"",
            }));
    }

    TEST(NoiseCancellingAudioFilter, AMissingFileFailsEachReadUntilItAppears)
    {
        test_support::TempDir dir("zevrat-noise-filter");
        auto const path = dir / "nnnoiseless.rnn";
        NoiseCancellingAudioFilter filter(models_at(path), source(48000));
        filter.set_strength(1.0f);
        std::vector<float> destination(8192);
        // Two attempts show that a failed load is not remembered: the second one tries the file
        // again and reports the same error.
        for (int call = 0; call < 2; ++call) {
            auto read = filter.read(1, destination);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().to_string(),
                "Could not open " + path.string() + ": No such file or directory (os error 2)");
        }
        std::filesystem::copy_file(noise_test_support::rnn_weights() / "all-pass.rnn", path);
        auto read = filter.read(1, destination);
        ASSERT_TRUE(read) << read.error().to_string();
        // The count tells which way the read went: the denoiser gives frames of 480 samples,
        // passing through gives blocks of 1024. The start of 0 shows that loading comes before any
        // audio is taken from the upstream.
        EXPECT_EQ(std::get<Samples>(*read), (Samples { 0, 480 })) << "the failed reads consumed nothing";
    }

    // The second filter finds the network in the slot: the file is gone by then.
    TEST(NoiseCancellingAudioFilter, FiltersOfOneRecordReadTheFileOnce)
    {
        test_support::TempDir dir("zevrat-noise-filter");
        auto const path = dir / "nnnoiseless.rnn";
        std::filesystem::copy_file(noise_test_support::rnn_weights() / "all-pass.rnn", path);
        auto const models = models_at(path);
        // Copying the record copies the pointer to the slot, not the slot, so a network loaded
        // through one copy is there for the other.
        auto const copy = models;
        // Each filter has an upstream of its own. With a shared one the second filter would start
        // 480 samples on, and the outputs could not be compared.
        NoiseCancellingAudioFilter first(models, source(4800));
        NoiseCancellingAudioFilter second(copy, source(4800));
        first.set_strength(1.0f);
        second.set_strength(1.0f);
        std::vector<float> a(8192), b(8192);
        // This read has to come before the file is removed, as it is the one that fills the slot.
        ASSERT_TRUE(first.read(1, a));
        EXPECT_TRUE(copy.nnnoiseless_model->loaded());
        std::filesystem::remove(path);
        auto read = second.read(1, b);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 480, b.begin())) << "the same network on the same audio";
    }

    // Filters on two threads load through one slot at the same moment: one
    // parses, the other waits and copies, and both denoise alike.
    TEST(NoiseCancellingAudioFilter, FiltersOnTwoThreadsShareOneLoad)
    {
        auto const models = models_at(noise_test_support::rnn_weights() / "random.rnn");
        // Each thread builds its own filter, since one filter does not allow overlapping use; the
        // record is what they share. A failed read ends the run early, which leaves fewer than 5 x
        // 480 = 2400 samples and shows up in the checks after the join.
        auto run = [&models](std::vector<float>& out) {
            NoiseCancellingAudioFilter filter(models, source(4800));
            filter.set_strength(1.0f);
            std::vector<float> destination(8192);
            for (int frame = 0; frame < 5; ++frame) {
                if (!filter.read(1, destination))
                    return;
                out.insert(out.end(), destination.begin(), destination.begin() + 480);
            }
        };
        std::vector<float> a, b;
        std::thread other([&] { run(b); });
        run(a);
        // The other thread writes `b` until it ends, so nothing may read it before this join.
        other.join();
        ASSERT_EQ(a.size(), 5u * 480u);
        EXPECT_EQ(a, b);
        EXPECT_TRUE(models.nnnoiseless_model->loaded());
    }

    // After a seek the first frame out is still the overlap of the last frame
    // read before it: with the all-pass network, that frame high-passed.
    TEST(NoiseCancellingAudioFilter, ASeekKeepsTheEngineHistory)
    {
        auto const input = test_signal(48000);
        auto const weights = noise_test_support::rnn_weights() / "all-pass.rnn";
        NoiseCancellingAudioFilter filter(models_at(weights), std::make_shared<VectorSource>(input));
        filter.set_strength(1.0f);
        std::vector<float> destination(8192);
        // Thirty frames of 480 samples take the engine up to sample 14400, well short of the
        // seek's target at 24000.
        for (int frame = 0; frame < 30; ++frame)
            ASSERT_TRUE(filter.read(1, destination));
        ASSERT_TRUE(filter.seek(24000));
        auto read = filter.read(1, destination);
        ASSERT_TRUE(read);
        // The position reported is already the new one, although the audio delivered with it still
        // comes from before the seek.
        EXPECT_EQ(std::get<Samples>(*read), (Samples { 24000, 480 }));
        // Copied now because the fresh filter further down writes into the same destination.
        std::vector<float> const after(destination.begin(), destination.begin() + 480);

        // The high-pass of the input up to the last frame before the seek
        // (frame 29, samples 13920 to 14400), lined up with the output.
        auto const reference = high_passed(std::vector<float>(input.begin(), input.begin() + 14400));
        // The high-pass is recursive, so it has to run from the first sample even though just its
        // last 480 values are compared.
        std::vector<float> const last(reference.end() - 480, reference.end());
        EXPECT_GE(snr_db(after, last, 0, 0, 480), 30.0);

        // A fresh filter seeked to the same place starts from silence.
        NoiseCancellingAudioFilter fresh(models_at(weights), std::make_shared<VectorSource>(input));
        fresh.set_strength(1.0f);
        ASSERT_TRUE(fresh.seek(24000));
        ASSERT_TRUE(fresh.read(1, destination));
        // The fresh filter's first frame overlaps with nothing, so it must stay below a tenth of
        // the level that the kept history produced.
        EXPECT_LT(rms(destination, 0, 480), 0.1 * rms(after, 0, 480));
    }

    // An upstream that calls back into the filter while the filter reads it.
    class ReentrantSource final : public audio_filter::AudioSource {
    public:
        // A plain pointer, set once the filter exists, because the filter's constructor needs the
        // source first. The filter holds the source by shared pointer, so an owning pointer back
        // would keep both alive for ever.
        NoiseCancellingAudioFilter* filter { nullptr };
        Result<void> seek(std::int64_t) override { return {}; }
        Result<audio_filter::Read> read(std::uint64_t, std::span<float>) override
        {
            // This runs inside the filter's own read, so the filter is still marked busy and the
            // call must end the process before the line below is reached.
            filter->set_strength(0.5f);
            return audio_filter::Read { audio_filter::End {} };
        }
    };

    TEST(NoiseCancellingAudioFilterDeathTest, OverlappingUseStopsTheProcess)
    {
        // This style starts the test program anew for the child instead of going on from a bare
        // fork, which matters in a process where other tests start threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        auto upstream = std::make_shared<ReentrantSource>();
        // The strength stays at its default of 0, so the read passes through and reaches the
        // upstream without first failing on the missing weights.
        NoiseCancellingAudioFilter filter(models_at("/no/such/nnnoiseless.rnn"), upstream);
        upstream->filter = &filter;
        std::vector<float> destination(8192);
        EXPECT_DEATH((void)filter.read(1, destination), "Check failed: !m_busy.exchange");
    }

    // The deep filter's archive is read on the first read that selects it;
    // while it is missing every such read fails, and once it exists the
    // next read loads it and denoises.
    TEST(NoiseCancellingAudioFilter, AMissingDeepFilterArchiveFailsEachReadUntilItAppears)
    {
        test_support::TempDir folder("zevrat-noise-deep-filter");
        auto const archive = folder.path() / "deepfilternet.tar.gz";
        auto const input = test_signal(3000);
        // The RNN's file does not exist either, so the successful read at the end cannot have come
        // from the wrong engine.
        NoiseCancellingAudioFilter filter(
            model_paths(archive, folder.path() / "nnnoiseless.rnn"), std::make_shared<VectorSource>(input));
        filter.set_strength(1.0f);
        filter.set_use_nnnoiseless(false);
        std::vector<float> destination(8192);
        // As with the RNN, the failure is repeatable and leaves the upstream untouched, which is
        // why the read after the archive is written still starts at 0.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto read = filter.read(1, destination);
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().to_string().find("No such file or directory"), std::string::npos);
        }
        ASSERT_TRUE(noise_test_support::write_deep_filter_archive(archive, 40.0f));
        auto read = filter.read(1, destination);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(std::get<Samples>(*read), (Samples { 0, 480 }));
    }

}
}
