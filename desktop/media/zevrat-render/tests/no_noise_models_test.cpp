// A renderer given no noise model file: a clip that asks for noise
// cancelling, in either engine's mode, comes out exactly as recorded, and no
// model file is looked for anywhere (the library's fallback folder included).

#include "audio/renderer.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::render::audio {
namespace {

    // Each mode gets its own renderer and log, so nothing loaded for one case can hide what
    // another does.
    TEST(AudioRendererWithoutNoiseModels, ClipsAskingForTheFilterPlayUnfiltered)
    {
        test_support::TempDir dir("zevrat-audio-unfiltered");
        auto const clip = dir / "level.wav";
        // 0.25 has an exact 32-bit float form and the file stores floats, so the samples can be
        // compared for equality below, with no tolerance.
        media_test_support::make_media(clip, "-f lavfi -i 'aevalsrc=0.25:s=48000:d=1' -c:a pcm_f32le");
        struct Case {
            char const* name;
            NoiseCancellingMode mode;
        };
        Case const cases[] = {
            { "Quality: the deep filter", noise_mode::Quality {} },
            { "Speed: the recurrent network", noise_mode::Speed {} },
            { "Auto", noise_mode::Auto {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The log is set up before the renderer, so messages from `create` fall within its
            // life as well as those from `render`.
            test_support::CapturedLog log;
            auto r = AudioRenderer::create({}).value();
            auto voice = std::make_shared<AudioSegment>();
            voice->path = clip;
            // Half of the one-second clip is played: 0.5 x 48000 gives the 24000 samples counted
            // at the end.
            voice->segment_end_time = 0.5;
            voice->filters.noise_cancelling_strength = 1.0f;
            voice->filters.noise_cancelling_mode = c.mode;
            auto t = make_timeline();
            auto layer = std::make_shared<AudioLayer>();
            layer->id = "microphone";
            layer->segments.push_back(std::move(voice));
            t.audio.push_back(std::move(layer));

            std::size_t samples = 0;
            for (;;) {
                auto frame = r.render(t, 0.5);
                ASSERT_TRUE(frame) << frame.error().to_string();
                // A successful result without a frame marks the end of the timeline; an error has
                // already stopped the test above.
                if (!*frame)
                    break;
                for (float value : (**frame)->values())
                    ASSERT_EQ(value, 0.25f) << "sample " << samples;
                // The count grows by whole blocks, so the number in the message above is where the
                // failing block starts.
                samples += (**frame)->values().size();
            }
            EXPECT_EQ(samples, 24000u);
            EXPECT_FALSE(log.contains("Loading DeepFilterNet model from"));
            EXPECT_FALSE(log.contains("Loading NnNoiseless model from"));
            // The clip's media must exist before its graph is read; the null `noise` then shows
            // that no filter stage was built.
            ASSERT_NE(r.media(clip), nullptr);
            EXPECT_EQ(r.media(clip)->graph().noise, nullptr);
        }
    }

}
}
