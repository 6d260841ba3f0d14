// The audio mix: block lengths and times, segment placement, layers adding,
// the per-file cache and its re-seeks, and the errors of odd options. Media
// is made with ffmpeg at test time: constant levels, so values can be
// compared exactly.

#include "audio/renderer.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/noise_test_support/deep_filter.hpp>
#include <zevrat/noise_test_support/weights.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::render::audio {
namespace {

    using media_test_support::make_media;

    AudioSegmentPtr segment(std::optional<std::filesystem::path> path, double start, double end, double media_start = 0.0,
        float volume = 0.0f)
    {
        auto s = std::make_shared<AudioSegment>();
        s->path = std::move(path);
        s->segment_start_time = start;
        s->segment_end_time = end;
        s->media_start_time = media_start;
        s->filters.volume = volume;
        // The mix is checked sample by sample: the noise filter passes the
        // clip through (its engines delay it); the noise tests below set
        // their strength.
        s->filters.noise_cancelling_strength = 0.0f;
        return s;
    }

    Timeline timeline(std::vector<std::vector<AudioSegmentPtr>> layers)
    {
        auto t = make_timeline();
        for (std::size_t i = 0; i < layers.size(); ++i) {
            auto layer = std::make_shared<AudioLayer>();
            layer->id = "audio-" + std::to_string(i);
            layer->segments = std::move(layers[i]);
            t.audio.push_back(std::move(layer));
        }
        return t;
    }

    AudioRenderer renderer(std::uint32_t rate = 48000)
    {
        AudioRendererOptions options;
        options.sample_rate = rate;
        auto r = AudioRenderer::create(std::move(options));
        EXPECT_TRUE(r) << r.error().to_string();
        return std::move(r).value();
    }

    RenderedAudioFramePtr next(AudioRenderer& r, Timeline const& t, double duration)
    {
        auto frame = r.render(t, duration);
        EXPECT_TRUE(frame) << frame.error().to_string();
        EXPECT_TRUE(frame && *frame);
        return frame && *frame ? **frame : nullptr;
    }

    // Mono 48 kHz f32 files at a constant level, made once for the suite.
    class AudioMedia : public ::testing::Test {
    protected:
        static void SetUpTestSuite()
        {
            s_dir = new test_support::TempDir("zevrat-audio-render");
            make_media(level(0.25), "-f lavfi -i aevalsrc=0.25:s=48000:d=3 -c:a pcm_f32le");
            make_media(level(0.5), "-f lavfi -i aevalsrc=0.5:s=48000:d=3 -c:a pcm_f32le");
            make_media(level(0.75), "-f lavfi -i aevalsrc=0.75:s=48000:d=3 -c:a pcm_f32le");
            // One second of sound whose first block starts two seconds in.
            make_media(*s_dir / "late.nut", "-f lavfi -i aevalsrc=0.25:s=48000:d=1 -c:a pcm_f32le -output_ts_offset 2");
        }
        static void TearDownTestSuite()
        {
            delete s_dir;
            s_dir = nullptr;
        }
        static std::filesystem::path level(double value) { return *s_dir / ("level-" + std::to_string(value) + ".wav"); }

        static test_support::TempDir* s_dir;
    };
    test_support::TempDir* AudioMedia::s_dir = nullptr;

    void expect_all(std::span<float const> values, float expected, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            ASSERT_NEAR(values[i], expected, 1e-6f) << "at " << i;
    }

    TEST(AudioRenderer, BlocksOfASecondAndTheEnd)
    {
        auto r = renderer();
        auto const t = timeline({ { segment(std::nullopt, 0.0, 1.0) } });
        EXPECT_FALSE(r.render(t, 0.0).value()) << "duration 0 gives nothing";

        std::vector<std::uint64_t> lengths;
        for (;;) {
            auto frame = r.render(t, 1.0);
            ASSERT_TRUE(frame) << frame.error().to_string();
            if (!*frame)
                break;
            auto const& f = ***frame;
            EXPECT_EQ(f.time().value, static_cast<std::int64_t>(lengths.size() * 1024));
            EXPECT_EQ(f.time().timescale, 48000);
            EXPECT_TRUE(std::holds_alternative<sample::channel_layout::Mono>(f.channel_layout()));
            EXPECT_EQ(f.values().size(), f.samples());
            EXPECT_EQ(f.peak(), 0.0f);
            lengths.push_back(f.samples());
        }
        ASSERT_EQ(lengths.size(), 47u);
        EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1024u), 46);
        EXPECT_EQ(lengths.back(), 896u);
        EXPECT_EQ(r.position(), 48000u);
        EXPECT_FALSE(r.render(t, 1.0).value());
        EXPECT_EQ(r.media("anything"), nullptr);
    }

    TEST(AudioRenderer, OptionsAndRatesRefused)
    {
        AudioRendererOptions stereo;
        stereo.channel_layout = sample::channel_layout::Stereo {};
        auto refused = AudioRenderer::create(stereo);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "AudioRenderer only supports mono audio at the moment");

        // At 44.1 kHz silence still renders, a file does not.
        auto r = renderer(44100);
        auto silent = next(r, timeline({ { segment(std::nullopt, 0.0, 1.0) } }), 1.0);
        ASSERT_TRUE(silent);
        EXPECT_EQ(silent->sample_rate(), 44100u);
        auto failed = r.render(timeline({ { segment("/no/such/file.wav", 0.0, 1.0) } }), 1.0);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(),
            "Failed to render audio frame: AudioGraph only supports 48kHz sample rate, because the noise removal filter "
            "currently only supports 48kHz");
        EXPECT_EQ(r.position(), 1024u) << "a failed render keeps the position";

        auto missing = renderer().render(timeline({ { segment("/no/such/file.wav", 0.0, 1.0) } }), 1.0);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "Failed to render audio frame");
    }

    TEST(AudioRenderer, SeekSetsThePosition)
    {
        test_support::CapturedLog log;
        auto r = renderer();
        r.seek(1.5);
        EXPECT_EQ(r.position(), 72000u);
        r.seek(-2.0);
        EXPECT_EQ(r.position(), 0u);
        EXPECT_TRUE(log.contains("Time must be >= 0 for audio decoding, but received -2"));
    }

    TEST(AudioFrame, CopyAndAddRefuseMismatches)
    {
        AudioFrame mono(4, 1);
        AudioFrame stereo(4, 2);
        AudioFrame short_frame(2, 1);
        struct Case {
            char const* name;
            Result<void> result;
            char const* error;
        };
        Case const cases[] = {
            { "copy across channel counts", mono.copy_from(stereo, 0, 1), "Cannot copy audio frames with different channel counts" },
            { "copy past the destination", mono.copy_from(short_frame, 3, 2), "Cannot copy audio frame that exceeds the destination frame" },
            { "copy past the source", mono.copy_from(short_frame, 0, 3),
                "Cannot copy audio frame that exceeds the source frame: self 3 - other: 2" },
            { "add across channel counts", mono.add(stereo), "Cannot add audio frames with different channel counts. Self 1 other 2" },
            { "add of another length", mono.add(short_frame), "Cannot add audio frames with different sample counts. Self 4 other 2" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_FALSE(c.result);
            EXPECT_EQ(c.result.error().to_string(), c.error);
        }

        std::ranges::fill(short_frame.values(), 0.5f);
        ASSERT_TRUE(mono.copy_from(short_frame, 1, 2));
        AudioFrame quarter(4, 1);
        std::ranges::fill(quarter.values(), 0.25f);
        ASSERT_TRUE(mono.add(quarter));
        EXPECT_EQ(std::vector<float>(mono.values().begin(), mono.values().end()), (std::vector<float> { 0.25f, 0.75f, 0.75f, 0.25f }));
    }

    TEST_F(AudioMedia, SegmentsLandAtTheirSampleAndLayersAdd)
    {
        auto r = renderer();
        // The first layer starts 480 samples into the first block; the second
        // covers it all. 0.75 + 0.5 passes 1.0 unchanged.
        auto const t = timeline({ { segment(level(0.75), 0.01, 2.0) }, { segment(level(0.5), 0.0, 2.0) } });
        auto first = next(r, t, 2.0);
        ASSERT_TRUE(first);
        expect_all(first->values(), 0.5f, 0, 480);
        expect_all(first->values(), 1.25f, 480, 1024);
        auto second = next(r, t, 2.0);
        ASSERT_TRUE(second);
        expect_all(second->values(), 1.25f, 0, 1024);
        EXPECT_NEAR(second->peak(), 1.25f, 1e-6f);
    }

    TEST_F(AudioMedia, PlayingOnReadsFromTheCacheAndAVolumeChangeReSeeks)
    {
        auto r = renderer();
        auto const path = level(0.25);
        auto const loud = timeline({ { segment(path, 0.0, 3.0) } });
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(next(r, loud, 3.0));
        auto const* state = r.media(path);
        ASSERT_NE(state, nullptr);
        EXPECT_LE(state->cache().size(), 11u);
        auto const oldest = state->cache().front()->start;
        EXPECT_GT(oldest, 0) << "played on without seeking back";

        // -10 turns the gain to 0.1: the cached blocks no longer fit, the chain
        // re-seeks and decodes with the new volume.
        auto const quiet = timeline({ { segment(path, 0.0, 3.0, 0.0, -10.0f) } });
        auto frame = next(r, quiet, 3.0);
        ASSERT_TRUE(frame);
        expect_all(frame->values(), 0.025f, 0, 1024);
        EXPECT_LE(state->cache().front()->start, 20 * 1024 - 2000) << "re-seeked before the range";

        // Back to 0 after playing on: sample 0 is gone from the cache, so the
        // chain seeks to 0.
        r.seek(0.0);
        frame = next(r, loud, 3.0);
        ASSERT_TRUE(frame);
        expect_all(frame->values(), 0.25f, 0, 1024);
        EXPECT_EQ(state->cache().front()->start, 0);
    }

    TEST_F(AudioMedia, MediaShorterThanItsSegmentEndsInSilence)
    {
        auto r = renderer();
        // 3 s of media from 2.5 s on: half a second of sound, then nothing.
        auto const t = timeline({ { segment(level(0.25), 0.0, 2.0, 2.5) } });
        r.seek(0.5 - 512.0 / 48000);
        auto frame = next(r, t, 2.0);
        ASSERT_TRUE(frame);
        expect_all(frame->values(), 0.25f, 0, 512);
        expect_all(frame->values(), 0.0f, 512, 1024);
        frame = next(r, t, 2.0);
        ASSERT_TRUE(frame);
        expect_all(frame->values(), 0.0f, 0, 1024);
    }

    TEST_F(AudioMedia, ABlockPastTheRangeStopsTheSearch)
    {
        auto r = renderer();
        auto const path = *s_dir / "late.nut";
        // The media has nothing in its first two seconds: the first block
        // read after the seek lies past the range, so the search stops there
        // with silence instead of decoding the file to its end.
        auto const t = timeline({ { segment(path, 0.0, 3.0) } });
        auto frame = next(r, t, 3.0);
        ASSERT_TRUE(frame);
        expect_all(frame->values(), 0.0f, 0, 1024);
        auto const* state = r.media(path);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(state->cache().size(), 1u);
        EXPECT_GE(state->cache().front()->start, 2 * 48000 - 1);

        r.seek(2.5);
        frame = next(r, t, 3.0);
        ASSERT_TRUE(frame);
        expect_all(frame->values(), 0.25f, 0, 1024);
    }

    TEST(AudioRenderer, PoolFramesLieInSharedMemory)
    {
        auto pool = shared_pool::ProducerPool::create();
        ASSERT_TRUE(pool) << pool.error().to_string();
        AudioRendererOptions options;
        options.pool = std::make_shared<shared_pool::ProducerPool const>(std::move(pool).value());
        auto r = AudioRenderer::create(std::move(options)).value();
        auto frame = next(r, timeline({ { segment(std::nullopt, 0.0, 1.0) } }), 1.0);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->shared_ref());
        EXPECT_EQ(frame->values().size(), 1024u);
        expect_all(frame->values(), 0.0f, 0, 1024);
    }

    // One second of two tones through a renderer whose clip runs the noise
    // filter at strength 1 in `mode`; empty after a failure.
    template<typename Configure>
    std::vector<float> voice_through_noise_filter(Configure&& configure, NoiseCancellingMode mode)
    {
        test_support::TempDir dir("zevrat-audio-noise");
        auto const clip = dir / "voice.wav";
        make_media(clip, "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3100*t):s=48000:d=2' -c:a pcm_f32le");
        AudioRendererOptions options;
        configure(options);
        auto r = AudioRenderer::create(std::move(options)).value();
        auto voice = std::make_shared<AudioSegment>(*segment(clip, 0.0, 1.0));
        voice->filters.noise_cancelling_mode = std::move(mode);
        voice->filters.noise_cancelling_strength = 1.0f;
        auto const t = timeline({ { std::move(voice) } });
        std::vector<float> out;
        for (;;) {
            auto frame = r.render(t, 1.0);
            if (!frame) {
                ADD_FAILURE() << frame.error().to_string();
                return {};
            }
            if (!*frame)
                break;
            auto const values = (**frame)->values();
            out.insert(out.end(), values.begin(), values.end());
        }
        return out;
    }

    // The recurrent-network engine in the chain: with weights whose gains are
    // all 1 once settled, the clip comes out as the engine's input high-pass
    // of itself, one engine frame (480 samples) late.
    TEST(AudioRenderer, TheRecurrentNoiseFilterRunsInTheChain)
    {
        auto const weights = noise_test_support::rnn_weights();
        ASSERT_FALSE(weights.empty());
        auto const out = voice_through_noise_filter(
            [&](AudioRendererOptions& options) { options.recurrent_model_path = weights / "all-pass.rnn"; },
            noise_mode::Speed {});
        ASSERT_EQ(out.size(), 48000u);

        // The engine's high-pass over the clip as the decoder gives it.
        std::vector<float> reference(out.size());
        double m0 = 0.0, m1 = 0.0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            double const seconds = static_cast<double>(i) / 48000.0;
            double const x = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * seconds) + 0.1 * std::sin(2 * M_PI * 3100 * seconds));
            double const y = x + m0;
            m0 = m1 + static_cast<double>(1.99599f) * y - 2.0 * x;
            m1 = x - static_cast<double>(0.996f) * y;
            reference[i] = static_cast<float>(y);
        }
        double signal = 0.0, error = 0.0;
        for (std::size_t i = 20 * 480; i < out.size(); ++i) {
            signal += reference[i - 480] * reference[i - 480];
            error += (out[i] - reference[i - 480]) * (out[i] - reference[i - 480]);
        }
        EXPECT_GE(10.0 * std::log10(signal / error), 40.0);
        double early = 0.0;
        for (std::size_t i = 0; i < 480; ++i)
            early += out[i] * out[i];
        EXPECT_LT(std::sqrt(early / 480), 0.01) << "the first engine frame is the overlap of silence";
    }


    // The deep filter in the chain: with networks that judge every frame
    // clean, the clip comes out unchanged, 1440 samples (the overlap-add's
    // 480 and two frames of look-ahead) late.
    TEST(AudioRenderer, TheDeepFilterRunsInTheChain)
    {
        auto const archive = noise_test_support::deep_filter_archive(40.0f);
        ASSERT_FALSE(archive.empty());
        auto const out = voice_through_noise_filter(
            [&](AudioRendererOptions& options) { options.deep_filter_model_path = archive; }, noise_mode::Quality {});
        ASSERT_EQ(out.size(), 48000u);
        for (std::size_t i = 0; i < 1440; ++i)
            ASSERT_NEAR(out[i], 0.0f, 1e-6f) << i;
        for (std::size_t i = 1440; i < out.size(); ++i) {
            double const seconds = static_cast<double>(i - 1440) / 48000.0;
            auto const x = static_cast<float>(
                0.3 * std::sin(2 * M_PI * 440 * seconds) + 0.1 * std::sin(2 * M_PI * 3100 * seconds));
            ASSERT_NEAR(out[i], x, 1e-4f) << i;
        }
    }

}
}
