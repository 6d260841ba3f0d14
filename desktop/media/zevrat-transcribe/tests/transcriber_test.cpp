// The transcriber on a scripted detector (a Silero-shaped model whose
// probability each chunk sets) and a scripted recogniser: padding and merging
// of the speech, the voiced recording the recogniser is given, tokens moved
// back onto the recording's time line, words joined, and every error.

#include "scripted_vad.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/transcribe/transcriber.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace zevrat::transcribe {
namespace {

    using whisper::ErrorKind;
    using whisper::WhisperError;

    // One token as the recogniser would report it. A leading space in the text starts a new word;
    // without one the token continues the word before it.
    struct ScriptedToken {
        std::string text;
        std::int64_t t0 = 0; // 10 ms units, on the voiced recording
        std::int64_t t1 = 0;
        // When set, token_text returns this error and the text is not used.
        std::optional<WhisperError> text_error = std::nullopt;
    };

    struct ScriptedSegment {
        std::vector<ScriptedToken> tokens;
        // When set, segment_text fails with it, which ends the transcription before this segment's
        // tokens are read.
        std::optional<WhisperError> text_error = std::nullopt;
    };

    // What the recogniser was given, read after the transcriber owns it.
    struct Heard {
        // Set on entry to the run, even for empty audio, so it tells "never called" apart from
        // "called with no samples".
        bool ran = false;
        std::vector<float> samples;
    };

    // Gives the scripted results after a run, which reports 50 % through the
    // binding's progress slot and fails with `FailedToEncode` when the abort
    // slot answers true, as the engine does between windows.
    class ScriptedRecogniser final : public Recogniser {
    public:
        ScriptedRecogniser(
            std::vector<ScriptedSegment> segments, std::optional<WhisperError> run_error, std::shared_ptr<Heard> heard)
            : m_segments(std::move(segments))
            , m_run_error(std::move(run_error))
            , m_heard(std::move(heard))
        {
        }

        // The order inside is part of the script: empty audio fails before the callbacks are
        // touched, progress is reported before abort is asked, and the scripted error comes last.
        whisper::Result<void> run_full(whisper::FullParams params, std::span<float const> samples) override
        {
            m_heard->ran = true;
            // Copied, because the span views a local vector of transcribe that is gone by the time
            // the test looks.
            m_heard->samples.assign(samples.begin(), samples.end());
            if (samples.empty())
                return WhisperError::of(ErrorKind::NoSamples);
            // These three pin what transcribe sets: token times on, no language given, and greedy
            // decoding with a single candidate.
            EXPECT_TRUE(params.raw().token_timestamps);
            EXPECT_EQ(params.raw().language, nullptr);
            EXPECT_EQ(params.raw().greedy.best_of, 1);
            // Called without a null check, so the parameters must carry callable function pointers
            // even when the transcription was given no callbacks, as in the table test below.
            params.raw().progress_callback(nullptr, nullptr, 50, params.raw().progress_callback_user_data);
            if (params.raw().abort_callback(params.raw().abort_callback_user_data))
                return WhisperError::of(ErrorKind::FailedToEncode);
            if (m_run_error)
                return *m_run_error;
            return {};
        }
        int segment_count() const override { return static_cast<int>(m_segments.size()); }
        whisper::Result<std::string> segment_text(int segment) const override
        {
            // at() throws for an index out of range, so a transcriber asking for a segment that
            // was not scripted fails the test.
            if (auto const& error = m_segments.at(segment).text_error)
                return *error;
            // A fixed text is enough: the transcriber reads it only to learn whether it can be
            // read.
            return std::string("segment text");
        }
        int token_count(int segment) const override { return static_cast<int>(m_segments.at(segment).tokens.size()); }
        whisper::Result<std::string> token_text(int segment, int token) const override
        {
            auto const& scripted = m_segments.at(segment).tokens.at(token);
            if (scripted.text_error)
                return *scripted.text_error;
            return scripted.text;
        }
        TokenTimes token_times(int segment, int token) const override
        {
            auto const& scripted = m_segments.at(segment).tokens.at(token);
            return { scripted.t0, scripted.t1 };
        }

    private:
        std::vector<ScriptedSegment> m_segments;
        std::optional<WhisperError> m_run_error;
        std::shared_ptr<Heard> m_heard;
    };

    // `chunks` chunks of 480 samples, speech in the chunks listed by
    // [first, last] ranges. Every sample holds its own index, except each
    // chunk's first, which holds its probability for the scripted detector:
    // the voiced recording shows exactly which samples were taken.
    std::vector<float> audio(std::size_t chunks, std::vector<std::pair<int, int>> speech, std::size_t samples = 0)
    {
        std::vector<float> probabilities(chunks, 0.0f);
        // Both ends are included: { 33, 66 } marks 34 chunks. A chunk is 480 / 16000 = 0.03 s, or
        // 300 ticks, so this range covers ticks 9900 to 67 * 300 = 20100.
        for (auto [first, last] : speech)
            for (int k = first; k <= last; ++k)
                probabilities[static_cast<std::size_t>(k)] = 0.9f;
        // A non-zero `samples` sets the length: 4700 with ten chunks leaves the last one 380
        // samples instead of 480.
        auto values = vad::testing::chunk_audio(probabilities, samples);
        // Indices stay exact as floats up to 2^24, far above the longest recording here (1003 *
        // 480 = 481440 samples).
        for (std::size_t i = 0; i < values.size(); ++i)
            if (i % 480 != 0)
                values[i] = static_cast<float>(i);
        return values;
    }

    // Joins half-open sample ranges in order, as the transcriber joins its stretches, to build the
    // audio the recogniser should have heard.
    std::vector<float> slices(std::vector<float> const& audio, std::vector<std::pair<std::size_t, std::size_t>> ranges)
    {
        std::vector<float> out;
        for (auto [a, b] : ranges)
            out.insert(out.end(), audio.begin() + static_cast<std::ptrdiff_t>(a),
                audio.begin() + static_cast<std::ptrdiff_t>(b));
        return out;
    }

    // Builds a transcriber around the named detector model and a scripted recogniser. The caller
    // keeps its own `heard` pointer, since the recogniser itself disappears into the transcriber.
    // Tests check that scripted_models() is not empty before coming here.
    Transcriber scripted(char const* vad_model, std::vector<ScriptedSegment> segments,
        std::optional<WhisperError> run_error, std::shared_ptr<Heard> heard)
    {
        auto vad = vad::SileroVad::create(vad::testing::scripted_models() / vad_model);
        // Not an ASSERT, which works only in functions returning void.
        EXPECT_TRUE(vad) << vad.error().to_string();
        return Transcriber(std::move(vad).value(),
            std::make_unique<ScriptedRecogniser>(std::move(segments), std::move(run_error), std::move(heard)));
    }

    TEST(Transcriber, RetimesTheRecognisedWordsOntoTheRecording)
    {
        ASSERT_FALSE(vad::testing::scripted_models().empty());
        // Chunks 33-66 and 102-131: [9900, 20100] and [30600, 39600] ticks,
        // padded to [9400, 20600] and [30100, 40100]: voiced [0, 11200] and
        // [11200, 21200], offsets 9400 and 18900.
        auto const two_stretches = audio(140, { { 33, 66 }, { 102, 131 } });
        // A tick is 1.6 samples: 9400 * 1.6 = 15040 and 20600 * 1.6 = 32960, then 30100 and 40100
        // give 48160 and 64160. Together that is 33920 samples, or 2.12 s of voiced audio.
        std::vector<std::pair<std::size_t, std::size_t>> const two_stretches_voiced { { 15040, 32960 },
            { 48160, 64160 } };
        struct Case {
            char const* name;
            std::vector<float> audio;
            std::vector<ScriptedSegment> script;
            // Compared in failing cases too. It is empty when the recogniser is never reached or
            // is given no samples.
            std::vector<std::pair<std::size_t, std::size_t>> voiced; // sample ranges of `audio`
            std::variant<std::vector<Segment>, std::string> expected; // segments, or the error's text
            // Only a token starting at or after the voiced end should warn. In the " late" case
            // 212 units are 21200 ticks, exactly that end, which shows that a stretch does not
            // contain its own end; 21200 + 18900 = 40100 ticks gives 4.01 s.
            std::size_t warnings = 0;
            std::optional<WhisperError> run_error = std::nullopt;
            // "flat_output.onnx" makes the detector fail, so its error must come back and no run
            // may happen.
            char const* vad_model = "scripted.onnx";
        };
        // Times are the token's units turned into ticks (times 100) plus its stretch's offset. "
        // one" at 100 is 10000 + 9400 = 19400 ticks, or 1.94 s. " first" at 50 lies in the first
        // stretch: 5000 + 9400 gives 1.44 s. " second" at 120 lies in the second: 12000 + 18900
        // gives 3.09 s. At the recording's start, ticks 300 to 900 grow to -200 and 1400; the
        // start is cut to 0, so the offset is 0 and 1400 * 1.6 = 2240 samples are taken. A segment
        // holding only timestamp tokens stays in the result, without words.
        std::vector<Case> const cases = {
            // [9900, 20100] and [20700, 30000] grow to [9400, 20600] and
            // [20200, 30500], which overlap: one stretch from 9400.
            { "spans that meet after padding merge", audio(150, { { 33, 66 }, { 69, 99 } }),
                { { { { " one", 100, 150 } } } }, { { 15040, 48800 } },
                std::vector<Segment> { { { { "one", 1.94, 2.44 } } } } },
            { "padding stops at the recording's start", audio(10, { { 1, 2 } }), { { { { "a", 0, 10 } } } },
                { { 0, 2240 } }, std::vector<Segment> { { { { "a", 0.0, 0.1 } } } } },
            // [2400, 3000] padded to [1900, 3500], past the end of 4700 samples.
            { "the last stretch ends with the recording", audio(10, { { 8, 9 } }, 4700), {}, { { 3040, 4700 } },
                std::vector<Segment> {} },
            { "each token moves by its stretch's offset", two_stretches,
                { { { { " first", 50, 60 }, { " second", 120, 130 } } } }, two_stretches_voiced,
                std::vector<Segment> { { { { "first", 1.44, 1.54 }, { "second", 3.09, 3.19 } } } } },
            // The recogniser pads its last window: a token may start where the
            // voiced audio ends.
            { "a token at the voiced end keeps the last offset", two_stretches, { { { { " late", 212, 215 } } } },
                two_stretches_voiced, std::vector<Segment> { { { { "late", 4.01, 4.04 } } } }, 1 },
            { "words join their continuations", audio(100, { { 0, 99 } }),
                {
                    { { { " Hel", 10, 20 }, { "lo", 20, 30 }, { " world", 40, 60 } } },
                    // 0.6 s after its word: dropped.
                    { { { " Hi", 100, 110 }, { "ya", 170, 180 } } },
                    // A first token without a leading space still starts a word.
                    { { { "No", 200, 210 }, { "pe", 210, 220 } } },
                    { { { "[_BEG_]", 0, 0 }, { "[_TT_50]", 50, 50 }, { "[_TT", 60, 60 } } },
                    { { { " \xC2\xA0spaced\xE3\x80\x80 ", 230, 240 } } },
                },
                { { 0, 48000 } },
                std::vector<Segment> {
                    { { { "Hello", 0.1, 0.3 }, { "world", 0.4, 0.6 } } },
                    { { { "Hi", 1.0, 1.1 } } },
                    { { { "Nope", 2.0, 2.2 } } },
                    { {} },
                    { { { "spaced", 2.3, 2.4 } } },
                } },
            { "no speech", audio(20, {}), {}, {}, std::string("Input sample buffer was empty.") },
            { "a token before the voiced audio", audio(100, { { 0, 99 } }), { { { { " early", -1, 10 } } } },
                { { 0, 48000 } }, std::string("retimed_time is not in any retimed_vad segment") },
            { "a token text that ends inside a character", audio(100, { { 0, 99 } }),
                { { { { " fine", 0, 10 }, { "", 10, 20, WhisperError::invalid_utf8(1, std::nullopt) } } } },
                { { 0, 48000 } },
                std::string("failed to get token text: Invalid UTF-8 detected in a string from Whisper. Index: 1.") },
            { "a segment without text", audio(100, { { 0, 99 } }),
                { { { { " fine", 0, 10 } } }, { {}, WhisperError::of(ErrorKind::NullPointer) } }, { { 0, 48000 } },
                std::string("failed to get segment: Whisper returned a null pointer.") },
            { "the recogniser fails", audio(100, { { 0, 99 } }), {}, { { 0, 48000 } },
                std::string("Failed to run the decoder."), 0, WhisperError::of(ErrorKind::FailedToDecode) },
            { "the detector fails", audio(100, { { 0, 99 } }), {}, {},
                std::string("Output output has shape [1], not two dimensions with an element at [0, 0]"), 0,
                std::nullopt, "flat_output.onnx" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // New for each case, so samples from an earlier case cannot satisfy the comparison
            // below.
            auto heard = std::make_shared<Heard>();
            auto transcriber = scripted(c.vad_model, c.script, c.run_error, heard);
            test_support::CapturedLog log;
            auto const result = transcriber.transcribe(c.audio);
            if (auto const* segments = std::get_if<std::vector<Segment>>(&c.expected)) {
                // A failed assertion leaves the whole test, so later cases do not run after it.
                ASSERT_TRUE(result) << result.error().to_string();
                // Times are compared exactly as doubles. The transcriber adds token time and
                // offset as whole ticks and converts to seconds once, so no rounding builds up
                // from the addition.
                EXPECT_EQ(*result, *segments);
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().to_string(), std::get<std::string>(c.expected));
            }
            // Each sample carries its index, so a stretch cut one sample early or late shows up
            // here even when the times agree.
            EXPECT_EQ(heard->samples, slices(c.audio, c.voiced));
            EXPECT_EQ(log.count("starts at or after the end of the voiced audio"), c.warnings)
                << ::testing::PrintToString(log.lines());
        }
    }

    TEST(Transcriber, AnAbortBeforeTheRunStopsBeforeTheDetector)
    {
        ASSERT_FALSE(vad::testing::scripted_models().empty());
        auto heard = std::make_shared<Heard>();
        // A detector that would fail: the abort comes first.
        auto transcriber = scripted("flat_output.onnx", {}, std::nullopt, heard);
        auto const result = transcriber.transcribe(
            audio(100, { { 0, 99 } }), nullptr, std::make_shared<AbortCallback const>([] { return true; }));
        ASSERT_FALSE(result);
        // The detector's own failure would give a different text, so this one proves the order.
        EXPECT_EQ(result.error().to_string(), "Transcription aborted");
        EXPECT_FALSE(heard->ran);
    }

    TEST(Transcriber, CallbacksReachTheRecognisersRunAndGoWithTheNextTranscriber)
    {
        ASSERT_FALSE(vad::testing::scripted_models().empty());
        std::vector<float> reported;
        // Counts the questions: transcribe asks once before the detector, and the scripted run
        // asks once more.
        int asked = 0;
        auto progress = std::make_shared<ProgressCallback const>([&](float p) { reported.push_back(p); });
        // False before the run, true inside it.
        auto abort = std::make_shared<AbortCallback const>([&] { return ++asked > 1; });
        auto first = scripted("scripted.onnx", {}, std::nullopt, std::make_shared<Heard>());
        // The first question gets false (1 > 1), so the run starts. It reports 50 per cent, which
        // arrives as 50 / 100 = 0.5, then asks again and gets true (2 > 1). The stop therefore
        // surfaces as the recogniser's encoder error, not as "Transcription aborted".
        auto const stopped = first.transcribe(audio(100, { { 0, 99 } }), progress, abort);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().to_string(), "Failed to run the encoder.");
        EXPECT_EQ(reported, std::vector { 0.5f });
        EXPECT_EQ(asked, 2);

        // A later transcriber without callbacks neither reports to nor is
        // stopped by the earlier one's.
        auto second = scripted("scripted.onnx", { { { { " on", 0, 10 } } } }, std::nullopt, std::make_shared<Heard>());
        // `progress` and `abort` are still alive here, so the unchanged counts below show that the
        // slots were replaced, not that the callbacks had been destroyed.
        auto const result = second.transcribe(audio(100, { { 0, 99 } }));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->size(), 1u);
        EXPECT_EQ(reported, std::vector { 0.5f });
        EXPECT_EQ(asked, 2);
    }

    // Hands out `audio` in reads of the scripted sizes; a size past the list
    // fails the test, an error entry fails the read.
    class ScriptedReader final : public AudioReader {
    public:
        // A scripted size must not exceed the 480000 samples of the buffer; read limits it only by
        // the audio left.
        ScriptedReader(std::vector<float> audio, std::vector<std::variant<std::size_t, std::string>> reads)
            : m_audio(std::move(audio))
            , m_reads(std::move(reads))
        {
        }
        Result<std::size_t> read(std::span<float> buffer) override
        {
            EXPECT_EQ(buffer.size(), 480000u);
            if (m_next >= m_reads.size()) {
                ADD_FAILURE() << "read after the end";
                return std::size_t { 0 };
            }
            // Advances before the entry is looked at, so a failed read counts in reads() as well.
            auto const& read = m_reads[m_next++];
            if (auto const* error = std::get_if<std::string>(&read))
                return Error(*error);
            auto const n = std::min(std::get<std::size_t>(read), m_audio.size() - m_position);
            std::copy_n(m_audio.begin() + static_cast<std::ptrdiff_t>(m_position), n, buffer.begin());
            // Moves only on success; an error entry consumes no audio.
            m_position += n;
            return n;
        }
        std::size_t reads() const { return m_next; }

    private:
        std::vector<float> m_audio;
        std::vector<std::variant<std::size_t, std::string>> m_reads;
        std::size_t m_next = 0;
        std::size_t m_position = 0;
    };

    TEST(Transcriber, ProcessReadsUntilAShortRead)
    {
        ASSERT_FALSE(vad::testing::scripted_models().empty());
        // All speech: the voiced recording is every sample read.
        auto const all = audio(1003, { { 0, 1002 } });
        struct Case {
            char const* name;
            std::vector<std::variant<std::size_t, std::string>> reads;
            // For a failing case this stays 0 and is not compared.
            std::size_t samples; // given to the recogniser, or
            // Null means that the transcription should succeed.
            char const* error;
        };
        // A read of 480000 fills the buffer, so another must follow; 1000, 100 or 0 falls short
        // and ends the reading with its samples kept: 480000 + 1000 = 481000. That fits in the
        // 1003 * 480 = 481440 samples available.
        Case const cases[] = {
            { "a full read, then a short one", { 480000u, 1000u }, 481000, nullptr },
            { "a full read, then none", { 480000u, 0u }, 480000, nullptr },
            { "a short first read ends the reading", { 100u }, 100, nullptr },
            { "a failed read", { 480000u, std::string("decoder broke") }, 0, "decoder broke" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto heard = std::make_shared<Heard>();
            auto transcriber = scripted("scripted.onnx", {}, std::nullopt, heard);
            ScriptedReader reader(all, c.reads);
            auto const result = transcriber.process(reader);
            // Equality works both ways: stopping early leaves entries unused, and reading past the
            // short read is reported by the reader.
            EXPECT_EQ(reader.reads(), c.reads.size());
            if (c.error) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().to_string(), c.error);
                // Samples read before the error are dropped, not transcribed as a shorter
                // recording.
                EXPECT_FALSE(heard->ran);
            } else {
                ASSERT_TRUE(result) << result.error().to_string();
                EXPECT_EQ(
                    heard->samples, std::vector(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.samples)));
            }
        }
    }

    // Both paths are missing, so the error text tells which model was tried first. The detector's
    // would name its path.
    TEST(Transcriber, CreateFailsOnTheWhisperModelFirst)
    {
        auto transcriber = Transcriber::create("/nonexistent/whisper.bin", "/nonexistent/silero_vad.onnx");
        ASSERT_FALSE(transcriber);
        EXPECT_EQ(transcriber.error().to_string(), "Failed to create a new whisper context.");
    }

}
}
