// The RNN engine from its parts up: the weight file's parser, the
// activations, the network against a NumPy forward pass, the transform and
// the pitch search, the denoiser's silent frames, and the engine's delay,
// mix and last frame on generated weight files.

#include "helpers.hpp"

#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/engine.hpp>
#include <zevrat/noise_test_support/weights.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {
namespace {

    using namespace testing_helpers;

    // The ASSERT macros need a function that returns void, so a failed load is reported with
    // EXPECT, which keeps the loader's error text in the test's output.
    RnnNetwork network(char const* file)
    {
        auto loaded = load_network(noise_test_support::rnn_weights() / file);
        EXPECT_TRUE(loaded) << loaded.error().to_string();
        return std::move(loaded).value();
    }

    TEST(RnnNetwork, ParserRefusesMisshapenFiles)
    {
        auto const folder = noise_test_support::rnn_weights();
        ASSERT_FALSE(folder.empty());
        auto const good = read_bytes(folder / "random.rnn");
        // Both unaltered files must parse first; otherwise the refusals below would prove nothing
        // about the single change in each case.
        ASSERT_TRUE(RnnNetwork::parse(good));
        ASSERT_TRUE(RnnNetwork::parse(read_bytes(folder / "all-pass.rnn")));

        // Each call alters a fresh copy, so one case's change never reaches another.
        auto patched = [&](std::size_t at, std::uint8_t value) {
            auto bytes = good;
            bytes[at] = value;
            return bytes;
        };
        // The length must match exactly: a file with one byte missing is refused, and so is one
        // with a byte left over.
        auto shorter = good;
        shorter.pop_back();
        auto longer = good;
        longer.push_back(0);
        struct Case {
            char const* name;
            std::vector<std::uint8_t> bytes;
        };
        // Size bytes end at 127, and 128 is the first value refused. The last three cases come
        // from files of their own, because patching a size byte alone would also put the file's
        // length out of step with its weights.
        Case const cases[] = {
            { "a byte short", shorter },
            { "a byte long", longer },
            { "empty", {} },
            { "inputs byte of 128", patched(0, 128) },
            { "neurons byte of 128", patched(1, 128) },
            { "neurons byte of 255", patched(1, 255) },
            { "activation 3", patched(2, 3) },
            { "21 gains", read_bytes(folder / "gains21.rnn") },
            { "noise GRU inputs one short", read_bytes(folder / "noise-inputs.rnn") },
            { "a GRU of zero neurons", read_bytes(folder / "zero-neurons.rnn") },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(RnnNetwork::parse(c.bytes));
        }

        // The engine's loader reports any of them in one text.
        for (char const* file : { "gains21.rnn", "zero-neurons.rnn" }) {
            // These files open without trouble and fail in the parser, so the text differs from
            // the "Could not open" error of a missing file.
            auto loaded = load_network(folder / file);
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().to_string(), "Could not load model from bytes");
        }
    }

    TEST(RnnNetwork, ActivationApproximations)
    {
        struct Case {
            Activation activation;
            float x;
            float expected;
        };
        float const nan = std::numeric_limits<float>::quiet_NaN();
        // The values at 0.04 and 0.08 are table points and their negatives mirror them. The true
        // tanh of 8 is slightly below 1 even as a float, so an exact 1.0 shows that the
        // approximation is held at its limit there. Sigmoid equals 0.5 + 0.5 tanh(x / 2), so its
        // limits lie at twice the distance, at 16 and -16. NaN gives 1.0 and does not spread.
        Case const cases[] = {
            { Activation::Tanh, 0.04f, 0.039979f },
            { Activation::Tanh, -0.04f, -0.039979f },
            { Activation::Tanh, 0.08f, 0.07983f },
            { Activation::Tanh, 0.0f, 0.0f },
            { Activation::Tanh, 8.0f, 1.0f },
            { Activation::Tanh, -8.0f, -1.0f },
            { Activation::Tanh, 100.0f, 1.0f },
            { Activation::Tanh, nan, 1.0f },
            { Activation::Sigmoid, 0.0f, 0.5f },
            { Activation::Sigmoid, 16.0f, 1.0f },
            { Activation::Sigmoid, -16.0f, 0.0f },
            { Activation::Relu, -3.0f, 0.0f },
            { Activation::Relu, 2.5f, 2.5f },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.x);
            // Exact equality is intended: a table point must come back unchanged, with no
            // interpolation error.
            EXPECT_EQ(activate(c.activation, c.x), c.expected);
        }
        // Between table points the approximation stays close to tanh.
        for (float x = -7.9f; x < 7.9f; x += 0.0137f)
            ASSERT_NEAR(tanh_approx(x), std::tanh(x), 1e-5f) << x;
    }

    // The random file's frames against the NumPy forward pass of the same
    // weights, the recurrent states carried from frame to frame.
    TEST(RnnNetwork, MatchesTheNumPyForwardPass)
    {
        auto const folder = noise_test_support::rnn_weights();
        ASSERT_FALSE(folder.empty());
        auto const net = network("random.rnn");
        // The random file uses layers of 127, the largest size the parser takes, so a size handled
        // wrongly near the limit would show in the comparison.
        EXPECT_EQ(net.gain_gru.neurons, 127u);
        EXPECT_EQ(net.noise_estimate_gru.inputs, 127u);
        auto const features = read_floats(folder / "random-features.f32");
        auto const expected = read_floats(folder / "random-expected.f32");
        std::size_t const frames = features.size() / feature_count;
        // Each expected row holds one gain per band followed by the voice probability, hence the
        // extra column.
        ASSERT_EQ(expected.size(), frames * (band_count + 1));
        // Guards against an empty or very short file, with which the loop would pass without
        // testing the states carried over time.
        ASSERT_GT(frames, 20u);

        // The states are made once, outside the loop, and each evaluation updates them. Making
        // them anew for each frame would agree with the reference on the first frame and drift
        // from it afterwards.
        auto states = net.initial_states();
        double largest = 0.0;
        for (std::size_t f = 0; f < frames; ++f) {
            auto const out = net.evaluate(states, std::span(features).subspan(f * feature_count, feature_count));
            // Row f starts at f x (band_count + 1), so `want[band_count]` is that row's voice
            // probability.
            float const* want = expected.data() + f * (band_count + 1);
            for (std::size_t i = 0; i < band_count; ++i)
                largest = std::max(largest, static_cast<double>(std::abs(out.gains[i] - want[i])));
            largest = std::max(largest, static_cast<double>(std::abs(out.voice_probability - want[band_count])));
        }
        EXPECT_LT(largest, 1e-5);
    }

    TEST(RealTransform, InverseOfForwardIsTheInputTimesItsLength)
    {
        std::array<float, window_size> input {};
        // Two tones that do not fit the window evenly and a step on every seventh sample spread
        // energy over many bins, so a misplaced bin cannot hide among zeros.
        for (std::size_t i = 0; i < window_size; ++i)
            input[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(1.9 * i) + (i % 7 == 0 ? 1.0 : 0.0));
        RealTransform transform;
        Spectrum spectrum;
        transform.forward(input, spectrum);
        // A bin against the sum that defines it.
        for (std::size_t k : { 0u, 1u, 57u, 480u }) {
            std::complex<double> sum;
            // The sum fixes the convention as well as the values: the exponent is negative and the
            // forward transform does not scale.
            for (std::size_t n = 0; n < window_size; ++n)
                sum += static_cast<double>(input[n]) * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * n) / window_size);
            EXPECT_NEAR(spectrum[k].real(), sum.real(), 1e-3) << k;
            EXPECT_NEAR(spectrum[k].imag(), sum.imag(), 1e-3) << k;
        }
        std::array<float, window_size> back {};
        transform.inverse(spectrum, back);
        // Neither direction divides by the length, so code that wants its samples back must divide
        // by `window_size` itself. The tolerance applies to values already multiplied by that
        // length.
        for (std::size_t i = 0; i < window_size; ++i)
            ASSERT_NEAR(back[i], input[i] * window_size, 2e-3) << i;
    }

    TEST(PitchTracker, ZerosAndAPeriodicPulse)
    {
        PitchTracker tracker;
        std::array<float, pitch_buffer_size> buffer {};
        // A silent buffer has no period to find; the tracker answers 766 with a gain of 0 and
        // remembers that as its last period, which is where the pulse search below starts from.
        EXPECT_EQ(tracker.find_period(buffer), 766u);
        EXPECT_EQ(tracker.last_gain(), 0.0f);
        EXPECT_EQ(tracker.last_period(), 766u);

        // A pulse every 240 samples, a little smoothed.
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            std::size_t const phase = i % 240;
            buffer[i] = phase < 3 ? 10000.0f : 0.0f;
        }
        // The tracker carries its last period and gain from call to call, so the answer must hold
        // over several calls. A signal repeating every 240 samples also matches itself at 480 and
        // 720; the bounds demand the shortest period, within two samples.
        for (int frame = 0; frame < 3; ++frame) {
            auto const period = tracker.find_period(buffer);
            EXPECT_GE(period, 238u);
            EXPECT_LE(period, 242u);
        }
        EXPECT_GT(tracker.last_gain(), 0.5f);
    }

    TEST(RnnDenoiser, SilentFramesSkipTheNetworkAndKeepTheRing)
    {
        RnnDenoiser denoiser(network("random.rnn"));
        std::array<float, frame_size> zeros {};
        std::array<float, frame_size> out {};
        // Filled with ones so that the zeros checked below must have been written by the denoiser
        // and not left over.
        out.fill(1.0f);
        EXPECT_EQ(denoiser.process_frame(out, zeros), 0.0f);
        EXPECT_TRUE(std::ranges::all_of(out, [](float v) { return v == 0.0f; }));
        // A silent frame adds no row to the ring and leaves the recurrent states at their initial
        // zeros.
        EXPECT_EQ(denoiser.cepstral_ring_index(), 0u);
        EXPECT_TRUE(std::ranges::all_of(denoiser.states().gain, [](float v) { return v == 0.0f; }));

        // Loud frames move the ring on, one row each.
        std::array<float, frame_size> loud {};
        auto const signal = test_signal(frame_size * 3);
        for (std::size_t f = 0; f < 3; ++f) {
            for (std::size_t i = 0; i < frame_size; ++i)
                loud[i] = signal[f * frame_size + i] * 32767.0f;
            denoiser.process_frame(out, loud);
        }
        EXPECT_EQ(denoiser.cepstral_ring_index(), 3u);

        // Zeros until the high-pass tail has died away and a frame is silent:
        // the ring, its index and the recurrent states stay as they were.
        bool silent = false;
        // Which frame will be the first silent one is not known beforehand, so the state is saved
        // before each. The limit of 200 frames keeps the loop finite if the tail never dies away.
        for (int frame = 0; frame < 200 && !silent; ++frame) {
            // Declared with plain `auto`, these are copies; references would follow the denoiser's
            // changes and compare equal whatever happened.
            auto const ring = denoiser.cepstral_ring();
            auto const index = denoiser.cepstral_ring_index();
            auto const states = denoiser.states().gain;
            denoiser.process_frame(out, zeros);
            // All-zero features are how a skipped frame is recognised from outside.
            silent = std::ranges::all_of(denoiser.features(), [](float v) { return v == 0.0f; });
            if (silent) {
                EXPECT_EQ(denoiser.cepstral_ring(), ring);
                EXPECT_EQ(denoiser.cepstral_ring_index(), index);
                EXPECT_EQ(denoiser.states().gain, states);
            }
        }
        // Without this the checks inside the loop might never have run.
        ASSERT_TRUE(silent);
        auto const index = denoiser.cepstral_ring_index();
        denoiser.process_frame(out, loud);
        // The ring has eight rows, so the index runs from 0 to 7 and returns to 0 after 7. Sound
        // after silence moves it on by one row again.
        EXPECT_EQ(denoiser.cepstral_ring_index(), (index + 1) % 8);
    }

    // Runs a stream through the engine, one frame per call, into one output
    // of 480 samples per call.
    struct EngineRun {
        // Holds whole frames even when the matching read reports fewer samples, so its size can
        // exceed the sum of the lengths in `reads`.
        std::vector<float> output;
        std::vector<audio_filter::Samples> reads;
        // Tells a stream that reached its end from one that stopped on an error.
        bool ended { false };
    };

    EngineRun run_engine(char const* file, std::vector<float> const& input, float strength)
    {
        // A new slot and engine for each run mean that no history passes between runs, so two runs
        // on the same input can be compared sample by sample.
        auto slot = std::make_shared<RnnModelSlot>();
        NnNoiseless engine(noise_test_support::rnn_weights() / file, slot);
        audio_filter::AudioBlockBuffer buffer(std::make_shared<VectorSource>(input));
        EngineRun run;
        // The value -7 lies far outside the signal's range, so any write past the frame would show
        // at index 480.
        std::vector<float> destination(8192, -7.0f);
        for (;;) {
            auto read = process(engine, buffer, 1, destination, strength);
            EXPECT_TRUE(read) << read.error().to_string();
            if (!read || std::holds_alternative<audio_filter::End>(*read)) {
                run.ended = read && true;
                break;
            }
            run.reads.push_back(std::get<audio_filter::Samples>(*read));
            EXPECT_EQ(destination[frame_size], -7.0f) << "nothing past the frame is written";
            run.output.insert(run.output.end(), destination.begin(), destination.begin() + frame_size);
        }
        return run;
    }

    TEST(NnNoiseless, AllPassReturnsTheHighPassedInputOneFrameLate)
    {
        auto const input = test_signal(48000);
        auto const run = run_engine("all-pass.rnn", input, 1.0f);
        ASSERT_EQ(run.reads.size(), 100u);
        // The start is the position of the input frame taken, 3 x 480 = 1440, although the audio
        // returned with it is one frame older.
        EXPECT_EQ(run.reads[3], (audio_filter::Samples { 1440, 480 }));
        auto const reference = high_passed(input);
        // Past the first frames, in which the gain GRU settles.
        EXPECT_GE(snr_db(run.output, reference, frame_size, 20 * frame_size, run.output.size()), 40.0);
        // The first frame out is the overlap of silence with the first frame.
        EXPECT_LT(rms(run.output, 0, frame_size), 0.05 * rms(reference, 0, 48000));
    }

    TEST(NnNoiseless, AllStopIsNearSilence)
    {
        auto const input = test_signal(48000);
        auto const run = run_engine("all-stop.rnn", input, 1.0f);
        // The first 40 frames are left out of the measurement; after them the output must lie 80
        // dB below the input.
        EXPECT_LT(rms(run.output, 40 * frame_size, run.output.size()), 1e-4 * rms(input, 0, input.size()));
    }

    // Below 0.99 the output is strength x denoised + (1 - strength) x the
    // input frame before; from 0.99 the denoised frame alone.
    TEST(NnNoiseless, StrengthMixesThePreviousInputFrame)
    {
        auto const input = test_signal(480 * 30);
        auto const denoised = run_engine("random.rnn", input, 1.0f).output;
        // 0.99 and 0.5 fall on either side of the switch from mixing to the denoised frame alone,
        // and 0.05 is the lowest strength at which the filter front uses the engine.
        for (float strength : { 1.0f, 0.99f, 0.5f, 0.05f }) {
            SCOPED_TRACE(strength);
            auto const mixed = run_engine("random.rnn", input, strength).output;
            ASSERT_EQ(mixed.size(), denoised.size());
            for (std::size_t i = 0; i < mixed.size(); ++i) {
                // The input is mixed one frame late to line up with the denoised audio, and as
                // given, without the high-pass. At strength 0.5, sample 480 is half of
                // `denoised[480]` plus half of `input[0]`; the first frame has nothing before it
                // and mixes with zeros.
                float const previous = i < frame_size ? 0.0f : input[i - frame_size];
                float const expected
                    = strength >= 0.99f ? denoised[i] : strength * denoised[i] + (1.0f - strength) * previous;
                // The comparison is exact, so the expression above has to round just as the
                // engine's mix does; reordering its terms could fail the test.
                ASSERT_EQ(mixed[i], expected) << i;
            }
        }
    }

    TEST(NnNoiseless, TheLastPartialFrameAndTheEnd)
    {
        // 1540 samples make three full frames and a fourth with 100 samples, starting at 1440. The
        // read reports those 100, and the end comes with the next call.
        auto const input = test_signal(480 * 3 + 100);
        auto const run = run_engine("all-pass.rnn", input, 1.0f);
        ASSERT_EQ(run.reads.size(), 4u);
        EXPECT_EQ(run.reads.back(), (audio_filter::Samples { 1440, 100 }));
        EXPECT_EQ(run.output.size(), 4 * frame_size) << "a whole frame is written for the partial one";
        EXPECT_TRUE(run.ended);
    }

    TEST(NnNoiseless, ShortDestinationsAndFailedLoads)
    {
        auto const folder = noise_test_support::rnn_weights();
        auto slot = std::make_shared<RnnModelSlot>();
        NnNoiseless engine(folder / "all-pass.rnn", slot);
        audio_filter::AudioBlockBuffer buffer(std::make_shared<VectorSource>(test_signal(4000)));
        std::vector<float> destination(479);
        // The size is checked before anything is taken from the buffer, so the caller can retry
        // with a larger destination and lose no audio.
        auto refused = process(engine, buffer, 1, destination, 1.0f);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Buffer is too small. Requested 480 samples, but buffer only has size 479");
        destination.resize(480);
        auto first = process(engine, buffer, 1, destination, 1.0f);
        ASSERT_TRUE(first);
        EXPECT_EQ(std::get<audio_filter::Samples>(*first).start, 0) << "the refused read read nothing";

        // An extra byte: refused on every call, the slot left empty.
        auto const bytes = read_bytes(folder / "all-pass.rnn");
        auto const damaged = folder / "damaged.rnn";
        {
            // The inner block closes the stream, which puts the bytes on disk before the engine
            // opens the file.
            std::ofstream out(damaged, std::ios::binary);
            out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.put('\0');
        }
        // This engine needs a slot of its own: the first one already holds the all-pass network
        // and would serve it without reading the damaged file.
        NnNoiseless broken(damaged, std::make_shared<RnnModelSlot>());
        for (int call = 0; call < 2; ++call) {
            auto failed = process(broken, buffer, 1, destination, 1.0f);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().to_string(), "Could not load model from bytes");
            EXPECT_FALSE(broken.model_slot->loaded());
        }
    }

    TEST(ModelSlot, ALoadThatThrowsPoisonsTheSlot)
    {
        ModelSlot<int> slot;
        // A loader that returns an error leaves the slot usable, so a later call may try again.
        auto failing = slot.get_or_load([] { return Result<int>(Error("no")); });
        ASSERT_FALSE(failing);
        EXPECT_FALSE(slot.loaded()) << "a failed load leaves the slot empty";
        // A loader that throws is another matter: the exception reaches the caller and the slot is
        // marked as poisoned.
        EXPECT_THROW((void)slot.get_or_load([]() -> Result<int> { throw std::runtime_error("load broke"); }),
            std::runtime_error);
        // This loader would succeed with 3, but the poisoned slot answers with an error instead.
        auto poisoned = slot.get_or_load([] { return Result<int>(3); });
        ASSERT_FALSE(poisoned);
        EXPECT_EQ(poisoned.error().to_string(), "Poisoned lock");
    }

}
}
