// The detector on the shipped Silero model against the same model run by
// onnxruntime (onnxruntime-node, test-only, through zevrat-onnx's oracle
// script), on speech made by espeak-ng between exact silences: every chunk's
// probability agrees, and so do the spans.

#include "silero_oracle.hpp"

#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/vad/silero.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace zevrat::vad {
namespace {

    using interval_utils::TickSpan;
    using onnx::testing::onnxruntime_silero_probabilities;
    using onnx::testing::read_floats;
    using onnx::testing::run_command;

    std::filesystem::path const silero_model = ZEVRAT_SILERO_MODEL;
    std::filesystem::path const runtime_folder = ZEVRAT_ONNXRUNTIME_NODE;

    // The spans the detector's rule makes of a list of probabilities.
    std::vector<TickSpan> spans_of(std::vector<float> const& probabilities)
    {
        // Works in whole ticks, 300 per chunk, so the expected spans do not depend on the
        // detector's own conversion from seconds.
        std::vector<TickSpan> spans;
        bool open = false;
        for (std::size_t k = 0; k < probabilities.size(); ++k) {
            auto const start = interval_utils::Ticks(static_cast<std::int64_t>(k) * 300);
            if (probabilities[k] > speech_threshold) {
                // A new span starts with no length and gets its end on the next statement, which
                // also extends a span already open. Speech in chunks 1 and 2 gives 300 to 600,
                // then 300 to 900.
                if (!open)
                    spans.push_back({ start, start });
                spans.back().end = start + interval_utils::Ticks(300);
                open = true;
            } else {
                open = false;
            }
        }
        return spans;
    }

    // The file checks come first and stop the chain, so no shell is started when the model or the
    // node module is absent. The commands' own output is discarded; only their exit status counts.
    bool have_oracle()
    {
        return std::filesystem::exists(silero_model)
            && std::filesystem::exists(runtime_folder / "node_modules" / "onnxruntime-node")
            && std::system("node --version >/dev/null 2>&1") == 0
            && std::system("espeak-ng --version >/dev/null 2>&1") == 0;
    }

    // Compares in two stages: first each chunk's probability, fed by hand through
    // speech_probability, then the spans that detect makes of the same audio. The reference
    // probabilities serve both stages.
    TEST(SileroOracle, ProbabilitiesAndSpansMatchOnnxRuntimeOnSpeech)
    {
        if (!have_oracle())
            GTEST_SKIP() << "the model, node, onnxruntime-node or espeak-ng is missing: tools/install-deps.sh "
                            "installs them";
        struct Case {
            char const* name;
            // A shell pipeline writing 16 kHz mono float samples to {out}, in {dir}.
            char const* make;
            // The silences must match the padding in the pipeline, since the span limits below are
            // worked out from them.
            double silence_before; // seconds
            double silence_after;
            double least_gap; // between two consecutive spans, 0: none asked
        };
        Case const cases[] = {
            { "a sentence in 1.5 s of silence",
                "espeak-ng --stdout 'The quick brown fox jumps over the lazy dog.' | ffmpeg -loglevel error -y -i - "
                "-af adelay=1500:all=1,apad=pad_dur=1.5 -ar 16000 -ac 1 -f f32le {out}",
                1.5, 1.5, 0 },
            { "two sentences 3 s apart",
                "espeak-ng -w {dir}/one.wav 'This is the first sentence.' && espeak-ng -w {dir}/two.wav 'And here "
                "comes the second one.' && ffmpeg -loglevel error -y -i {dir}/one.wav -i {dir}/two.wav "
                "-filter_complex '[0]adelay=1500:all=1,apad=pad_dur=3[a];[a][1]concat=n=2:v=0:a=1,apad=pad_dur=1.5' "
                "-ar 16000 -ac 1 -f f32le {out}",
                1.5, 1.5, 2.5 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::TempDir folder("zevrat-vad-oracle");
            auto const audio_path = folder / "speech.f32";
            // The pattern is chosen at run time, hence fmt::runtime. Both arguments are passed
            // each time, and a pipeline that does not name {dir} simply ignores it.
            ASSERT_TRUE(run_command(fmt::format(
                fmt::runtime(c.make), fmt::arg("out", audio_path.string()), fmt::arg("dir", folder.path().string()))));
            auto const audio = read_floats(audio_path);
            // 48000 samples are 3 s, which the first case's two 1.5 s silences fill on their own,
            // so a longer file shows that speech was written between them.
            ASSERT_GT(audio.size(), 48000u);

            auto vad = SileroVad::create(silero_model);
            ASSERT_TRUE(vad) << vad.error().to_string();
            std::vector<float> ours;
            // Cuts the audio exactly as detect does, with a shorter last chunk, so that the
            // probabilities line up one to one with the reference.
            for (std::size_t start = 0; start < audio.size(); start += chunk_samples) {
                auto p = vad->speech_probability(
                    std::span(audio).subspan(start, std::min(chunk_samples, audio.size() - start)));
                ASSERT_TRUE(p) << p.error().to_string();
                ours.push_back(*p);
            }
            auto const reference
                = onnxruntime_silero_probabilities(folder.path(), runtime_folder, silero_model, audio_path);
            ASSERT_EQ(ours.size(), reference.size());
            for (std::size_t i = 0; i < ours.size(); ++i) {
                SCOPED_TRACE(i);
                // The states carry over, so one wrong chunk can upset those after it; stopping at
                // the first mismatch points to where the two runs part.
                ASSERT_NEAR(ours[i], reference[i], 1e-4f);
            }

            // The first detector's states have already moved through the whole recording, so
            // detect needs a new one that starts from zero.
            auto fresh = SileroVad::create(silero_model);
            ASSERT_TRUE(fresh);
            auto const spans = fresh->detect(audio);
            ASSERT_TRUE(spans) << spans.error().to_string();
            // Spans must be equal to the tick. Probabilities that agree within 1e-4 but fall on
            // either side of the threshold would pass the loop above and fail here.
            EXPECT_EQ(*spans, spans_of(reference));
            // The spans lie on the speech: none in the silences around it.
            ASSERT_FALSE(spans->empty());
            double const audio_seconds = static_cast<double>(audio.size()) / sample_rate;
            // The 0.1 s margin is a little over three chunks. With 1.5 s of silence on each side,
            // speech may start from 1.4 s on and must end at least 1.4 s before the end of the
            // audio.
            EXPECT_GE(spans->front().start.seconds(), c.silence_before - 0.1);
            EXPECT_LE(spans->back().end.seconds(), audio_seconds - c.silence_after + 0.1);
            if (c.least_gap > 0) {
                // Takes the widest gap because a pause inside a sentence may also split a span.
                // With a single span the loop does not run, widest stays 0 and the check fails.
                double widest = 0;
                for (std::size_t i = 1; i < spans->size(); ++i)
                    widest = std::max(widest, ((*spans)[i].start - (*spans)[i - 1].end).seconds());
                EXPECT_GE(widest, c.least_gap);
            }
        }
    }

    TEST(SileroOracle, SilenceHasNoSpeech)
    {
        if (!std::filesystem::exists(silero_model))
            GTEST_SKIP() << silero_model << " is missing: tools/install-deps.sh fetches it";
        auto vad = SileroVad::create(silero_model);
        ASSERT_TRUE(vad) << vad.error().to_string();
        // 48000 zero samples make 100 full chunks. This needs the model alone, so it also runs
        // where node or espeak-ng is absent.
        auto const spans = vad->detect(std::vector<float>(3 * sample_rate, 0.0f));
        ASSERT_TRUE(spans) << spans.error().to_string();
        EXPECT_TRUE(spans->empty());
    }

}
}
