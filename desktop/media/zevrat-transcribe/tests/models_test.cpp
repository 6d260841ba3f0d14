// The transcriber on real models: the shipped Silero model and a tiny random
// whisper model (the binding's reference script, ASCII vocabulary), on speech
// made by espeak-ng after 3 s of silence. The words are noise, but where they
// land is not: on the speech, never in the silence before it.

#include "silero_oracle.hpp"

#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/transcribe/transcriber.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace zevrat::transcribe {
namespace {

    std::filesystem::path const silero_model = ZEVRAT_SILERO_MODEL;

    using onnx::testing::read_floats;
    using onnx::testing::run_command;

    // Serves a recording held in memory through the pull interface that process reads from.
    class SampleReader final : public AudioReader {
    public:
        explicit SampleReader(std::vector<float> samples)
            : m_samples(std::move(samples))
        {
        }
        Result<std::size_t> read(std::span<float> buffer) override
        {
            // At the end this is 0, which counts as a short read and stops process. A recording of
            // an exact multiple of the buffer size therefore takes one extra, empty read.
            auto const n = std::min(buffer.size(), m_samples.size() - m_position);
            std::copy_n(m_samples.begin() + static_cast<std::ptrdiff_t>(m_position), n, buffer.begin());
            m_position += n;
            return n;
        }

    private:
        std::vector<float> m_samples;
        std::size_t m_position = 0;
    };

    struct Fixture {
        std::filesystem::path whisper_model;
        std::vector<float> speech;
    };

    // Writes the model and the recording into `folder`, which has to outlive the use of the model
    // path. Returns false when a command fails or the audio is too short to hold speech.
    bool make_fixture(test_support::TempDir const& folder, Fixture& fixture)
    {
        fixture.whisper_model = folder / "tiny.bin";
        auto const audio = folder / "speech.f32";
        // The audio filter puts 3000 ms of silence before the speech on every channel and 1 s
        // after it. The output is raw 32-bit floats, mono at 16000 per second, the form the
        // transcriber takes.
        if (!run_command(fmt::format(
                "/usr/bin/python3 {} make-model --type f32 --ascii-words --layers 1 --width 32 --heads 1 --out {}",
                ZEVRAT_WHISPER_REFERENCE, fixture.whisper_model.string()))
            || !run_command(
                fmt::format("espeak-ng --stdout 'Every word of this take lands on the speech.' | ffmpeg -loglevel "
                            "error -y -i - -af adelay=3000:all=1,apad=pad_dur=1 -ar 16000 -ac 1 -f f32le {}",
                    audio.string())))
            return false;
        fixture.speech = read_floats(audio);
        // The added silence alone is 3 + 1 = 4 s, or 64000 samples; anything beyond that is
        // speech.
        return fixture.speech.size() > 4u * 16000;
    }

    TEST(TranscriberModels, WordsLandOnTheSpeech)
    {
        // Without the tools the test is skipped, not failed. The shell returns non-zero when it
        // cannot find the command.
        if (!std::filesystem::exists(silero_model) || std::system("espeak-ng --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the Silero model or espeak-ng is missing: tools/install-deps.sh installs them";
        test_support::TempDir folder("zevrat-transcribe-models");
        Fixture fixture;
        ASSERT_TRUE(make_fixture(folder, fixture));

        auto transcriber = Transcriber::create(fixture.whisper_model, silero_model);
        ASSERT_TRUE(transcriber) << transcriber.error().to_string();
        std::vector<float> reported;
        SampleReader reader(fixture.speech);
        // The callback writes to a local vector without a lock, which works because process blocks
        // this thread until the run ends.
        auto const segments = transcriber->process(
            reader, std::make_shared<ProgressCallback const>([&](float p) { reported.push_back(p); }));
        ASSERT_TRUE(segments) << segments.error().to_string();

        double const audio_seconds = static_cast<double>(fixture.speech.size()) / 16000;
        // Counted so that a result without words cannot pass by skipping the checks in the loop.
        std::size_t words = 0;
        for (auto const& segment : *segments) {
            for (auto const& token : segment.tokens) {
                SCOPED_TRACE(fmt::format("{} [{}, {}]", token.text, token.start, token.end));
                ++words;
                // Speech starts at 3 s and the transcriber pads it by 0.05 s, so 2.95 is the
                // earliest start expected; the bound leaves another 0.05 s.
                EXPECT_GE(token.start, 2.9);
                EXPECT_LE(token.start, token.end);
                // Token ends are moved by the offset but not clamped to the recording, hence the
                // small allowance.
                EXPECT_LE(token.end, audio_seconds + 0.1);
                EXPECT_EQ(token.text.find_first_of(" \t\n"), std::string::npos);
            }
        }
        EXPECT_GT(words, 0u);
        // An assertion, because front() and back() below need an element.
        ASSERT_FALSE(reported.empty());
        // With the reports in order, checking the first against 0 and the last against 1 bounds
        // all of them.
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        EXPECT_GE(reported.front(), 0.0f);
        EXPECT_LE(reported.back(), 1.0f);
    }

    // The whisper model has to be a loadable one here: create returns its first error, so a bad
    // one would hide the detector's.
    TEST(TranscriberModels, CreateChecksTheDetectorsModelAfterTheWhisperModel)
    {
        test_support::TempDir folder("zevrat-transcribe-models");
        auto const model = folder / "tiny.bin";
        ASSERT_TRUE(run_command(fmt::format(
            "/usr/bin/python3 {} make-model --type q5_1 --out {}", ZEVRAT_WHISPER_REFERENCE, model.string())));
        auto transcriber = Transcriber::create(model, "/nonexistent/silero_vad.onnx");
        ASSERT_FALSE(transcriber);
        EXPECT_EQ(transcriber.error().to_string(), "Model path does not exist: /nonexistent/silero_vad.onnx");
    }

}
}
