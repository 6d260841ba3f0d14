// The deep filter: its spectral state, model archive, configuration values,
// set-up, frame run and stream driver, and its place in the noise filter.

#include <zevrat/audio_filter_noise_cancelling/deepfilternet/archive.hpp>
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/engine.hpp>
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/model.hpp>
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/spectral.hpp>
#include <zevrat/audio_filter_noise_cancelling/noise_cancelling.hpp>
#include <zevrat/noise_test_support/deep_filter.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

namespace {

    using noise_test_support::ArchiveEntry;
    using testing_helpers::VectorSource;

    // A 48 kHz state with 32 bands of at least two bins; the default sizes are those of the test
    // configuration, 960 and 480.
    DeepFilterNetSpectralState state_of(std::uint64_t fft_size = 960, std::uint64_t hop_size = 480)
    {
        auto state = DeepFilterNetSpectralState::create(48000, fft_size, hop_size, 32, 2);
        EXPECT_TRUE(state) << state.error().to_string();
        return std::move(state).value();
    }

    // Band widths always cover the spectrum exactly, whether the minimum
    // width leaves bins over or pushes the bands past the Nyquist bin.
    TEST(DeepFilterSpectral, ErbWidthsSumToTheSpectrumWithTheMinimumWidthCarried)
    {
        struct Case {
            std::uint64_t fft_size, nb_erb, min_width;
        };
        // An fft_size of 960 gives 481 bins and 512 gives 257. In the fourth case 32 bands of at
        // least 20 bins would need 640, more than the 481 there are, so widths must be cut back
        // for the sum to hold.
        for (auto const c : { Case { 960, 32, 2 }, Case { 960, 32, 1 }, Case { 960, 24, 10 }, Case { 960, 32, 20 },
                 Case { 512, 32, 1 } }) {
            SCOPED_TRACE(fmt::format("{} {} {}", c.fft_size, c.nb_erb, c.min_width));
            auto const widths = erb_band_widths(48000, c.fft_size, c.nb_erb, c.min_width);
            ASSERT_EQ(widths.size(), c.nb_erb);
            EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), std::uint64_t { 0 }), c.fft_size / 2 + 1);
        }
        // At 50 Hz a bin the lowest bands are narrower than two bins: each
        // takes two and the shortfall carries on until a band absorbs it.
        auto const widths = erb_band_widths(48000, 960, 32, 2);
        for (std::size_t b = 0; b < 6; ++b)
            EXPECT_EQ(widths[b], 2u) << b;
        // The six lowest bands take only 12 of the 481 bins, so the upper bands have to be wider
        // than the minimum.
        EXPECT_GT(widths.back(), 2u);
        auto const wide = erb_band_widths(48000, 960, 32, 20);
        // The cut from 640 to 481 bins must not come out of the first band, which keeps its full
        // minimum.
        EXPECT_EQ(wide.front(), 20u);
    }

    TEST(DeepFilterSpectral, AnUnchangedSpectrumComesBackExactly480SamplesLate)
    {
        auto state = state_of();
        EXPECT_FLOAT_EQ(state.wnorm(), 1.0f / 960.0f);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        std::vector<float> input(480 * 12), output(480 * 12);
        for (auto& v : input)
            v = uniform(random);
        std::vector<Complex> spectrum(481);
        for (std::size_t f = 0; f < 12; ++f) {
            // Analysis and synthesis run in pairs, block after block, on one state. The state
            // carries samples over from one block to the next, so skipping or reordering a call
            // would break the output.
            frame_analysis(std::span(input).subspan(f * 480, 480), spectrum, state);
            frame_synthesis(spectrum, std::span(output).subspan(f * 480, 480), state);
        }
        // No audio came before the first block, so it comes out silent; input[0] appears at
        // output[480].
        for (std::size_t i = 0; i < 480; ++i)
            EXPECT_NEAR(output[i], 0.0f, 1e-6f);
        for (std::size_t i = 480; i < output.size(); ++i)
            ASSERT_NEAR(output[i], input[i - 480], 1e-5f) << i;
        // The largest hop allowed is half the transform: 480 * 2 = 960 just fits, while 481 * 2 =
        // 962 is refused.
        EXPECT_FALSE(DeepFilterNetSpectralState::create(48000, 960, 481, 32, 2));
        EXPECT_EQ(DeepFilterNetSpectralState::create(48000, 960, 481, 32, 2).error().message(),
            "assertion failed: hop_size * 2 <= fft_size");
    }

    TEST(DeepFilterSpectral, FeaturesNormsAndGains)
    {
        auto state = state_of();
        state.init_mean_norm();
        state.init_unit_norm(96);
        // The starting states are lines over the bands and bins, here -60 to -90 over 32 bands and
        // 0.001 to 0.0001 over 96 bins, so checking both ends fixes the line.
        EXPECT_FLOAT_EQ(state.mean_norm_state().front(), -60.0f);
        EXPECT_FLOAT_EQ(state.mean_norm_state().back(), -90.0f);
        EXPECT_FLOAT_EQ(state.unit_norm_state().front(), 0.001f);
        EXPECT_FLOAT_EQ(state.unit_norm_state().back(), 0.0001f);
        // All-zero audio gives all-zero spectra: -100 dB before the norm.
        std::vector<Complex> spectrum(481);
        std::vector<float> zeros(480, 0.0f);
        frame_analysis(zeros, spectrum, state);
        for (auto const& bin : spectrum)
            EXPECT_EQ(bin, Complex {});
        std::vector<float> features(32);
        // The feature is the level less the running mean. Silence has the finite level -100, so
        // the result is -100 - (-100) = 0 and not the NaN that two infinities would give.
        state.erb_features(spectrum, 0.0f, features);
        for (float f : features)
            EXPECT_FLOAT_EQ(f, 0.0f); // alpha 0: the state becomes the level itself
        EXPECT_FLOAT_EQ(state.mean_norm_state()[3], -100.0f);

        // One band or one bin alone takes the line's first value.
        auto single = DeepFilterNetSpectralState::create(48000, 960, 480, 1, 2).value();
        // With a single point there is no last value to step towards, and a step of range / (n -
        // 1) would divide by zero.
        single.init_mean_norm();
        single.init_unit_norm(1);
        EXPECT_EQ(single.mean_norm_state(), std::vector<float> { -60.0f });
        EXPECT_EQ(single.unit_norm_state(), std::vector<float> { 0.001f });

        std::vector<Complex> bins(481, Complex(1.0f, -1.0f));
        std::vector<float> gains(32, 0.5f);
        gains[0] = 0.0f;
        // A band's gain applies to the whole run of bins its width covers. Band 0 has gain 0 and
        // clears bin 0; bin 480 belongs to the last band and is halved.
        apply_band_gains(bins, gains, state.erb_widths());
        EXPECT_EQ(bins[0], Complex {});
        EXPECT_EQ(bins[480], Complex(0.5f, -0.5f));

        // Equal magnitudes stay (nearly) as they are, low ratios are damped
        // further, and the 481st bin is never touched.
        std::vector<Complex> noisy(481, Complex(1.0f, 0.0f));
        std::vector<Complex> enhanced(481, Complex(1.0f, 0.0f));
        // Bins 1 and 480 get the same low ratio of 0.1, so the checks below show that only the
        // position of bin 480 keeps it from being damped.
        enhanced[1] = Complex(0.1f, 0.0f);
        enhanced[480] = Complex(0.1f, 0.0f);
        post_filter(noisy, enhanced, 0.02f);
        EXPECT_NEAR(enhanced[0].real(), 1.0f, 1e-5f);
        EXPECT_LT(enhanced[1].real(), 0.1f);
        EXPECT_EQ(enhanced[480], Complex(0.1f, 0.0f));
    }

    // A text and what parsing it must give: a number, or an error message.
    struct ValueCase {
        std::string_view text;
        // Empty when the text must be refused; only then is `error` compared.
        std::optional<std::uint64_t> value;
        std::string_view error;
    };

    TEST(DeepFilterConfig, ValueTexts)
    {
        // A lone plus sign counts as empty, and a minus sign is a bad digit and not a range error.
        // The largest 64-bit value, 2^64 - 1, still parses; one more gets its own message.
        ValueCase const unsigned_cases[] = {
            { "480", 480, "" },
            { "+5", 5, "" },
            { "", std::nullopt, "cannot parse integer from empty string" },
            { "+", std::nullopt, "cannot parse integer from empty string" },
            { "-1", std::nullopt, "invalid digit found in string" },
            { "4 8", std::nullopt, "invalid digit found in string" },
            { "4.5", std::nullopt, "invalid digit found in string" },
            { "18446744073709551615", 18446744073709551615ull, "" },
            { "18446744073709551616", std::nullopt, "number too large to fit in target type" },
        };
        for (auto const& c : unsigned_cases) {
            SCOPED_TRACE(c.text);
            auto const parsed = parse_unsigned(c.text);
            if (c.value)
                EXPECT_EQ(parsed.value(), *c.value);
            else
                EXPECT_EQ(parsed.error().message(), c.error);
        }
        EXPECT_FLOAT_EQ(parse_float("0.99").value(), 0.99f);
        EXPECT_FLOAT_EQ(parse_float("+1e-3").value(), 0.001f);
        EXPECT_FLOAT_EQ(parse_float(".5").value(), 0.5f);
        EXPECT_EQ(parse_float("").error().message(), "cannot parse float from empty string");
        // A strtof-style parser would accept a leading part of most of these, skip the space in "
        // 1" and read 0x10 as 16. Here the whole text must be a plain decimal number.
        for (auto const* bad : { "abc", "1.0.0", " 1", "0x10", "1e" })
            EXPECT_EQ(parse_float(bad).error().message(), "invalid float literal") << bad;
    }

    TEST(DeepFilterConfig, NormAlphaFromTau)
    {
        // A block lasts 480 / 48000 = 0.01 s, and exp(-0.01) is 0.99005, so the expected 0.99 is a
        // rounded value. With tau 100, exp(-0.0001) is 0.99990: three decimals would round it to
        // 1, where a running mean would never move, so a fourth is kept.
        EXPECT_FLOAT_EQ(norm_alpha_from_tau(48000, 480, 1.0f), 0.99f);
        EXPECT_FLOAT_EQ(norm_alpha_from_tau(48000, 480, 100.0f), 0.9999f);
    }

    std::string as_text(std::vector<std::byte> const& bytes)
    {
        // The length is passed along, so zero bytes in the content do not end the text early.
        return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
    }

    TEST(DeepFilterArchive, EntriesAreTakenByTheirLastPathComponent)
    {
        test_support::CapturedLog log;
        // Both slash and backslash separate path components. The name xenc.onnx shows that the
        // whole last component must match, not just its ending.
        auto const bytes = noise_test_support::tar_gz({
            { "model", "", true },
            { "model/enc.onnx", "first" },
            { "model\\sub\\enc.onnx", "-second" },
            { "model/xenc.onnx", "not me" },
            { "model/erb_dec.onnx", "erb" },
            { "config.ini", "[df]\nsr = 1\n" },
            { "model/config.ini", "[df]\nsr = 48000\n" },
            { "version.txt", "v3 test\n" },
        });
        auto archive = DeepFilterNetArchive::load(bytes);
        ASSERT_TRUE(archive) << archive.error().to_string();
        // Two entries of the same name are joined in archive order. For config.ini, checked below,
        // the later value of `sr` stands.
        EXPECT_EQ(as_text(archive->encoder_onnx), "first-second");
        EXPECT_EQ(as_text(archive->erb_decoder_onnx), "erb");
        // A network absent from the archive is no load error; its bytes just stay empty.
        EXPECT_TRUE(archive->df_decoder_onnx.empty());
        EXPECT_EQ(archive->config.section("df")->at("sr"), "48000");
        EXPECT_EQ(log.count("Found non-matching item in model tar file: \"model/\""), 1u);
        EXPECT_EQ(log.count("Found non-matching item in model tar file: \"model/xenc.onnx\""), 1u);
        EXPECT_EQ(log.count("Loading model with id: v3 test\n"), 1u);
    }

    TEST(DeepFilterArchive, Failures)
    {
        // A named string, because the span passed to load() only points into it.
        std::string const garbage = "not a gzip stream at all";
        auto const not_archive = DeepFilterNetArchive::load(std::as_bytes(std::span(garbage)));
        ASSERT_FALSE(not_archive);
        EXPECT_EQ(not_archive.error().message(), "Could not extract models from tar file.");

        // The byte e9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte
        // sequence, which the newline after it breaks off.
        auto const latin1 = noise_test_support::tar_gz({ { "config.ini", "[df]\nname = caf\xe9\n" } });
        auto const config = DeepFilterNetArchive::load(latin1);
        ASSERT_FALSE(config);
        // to_string() gives the context followed by its cause, so this line checks both; message()
        // in the neighbouring checks gives the context alone.
        EXPECT_EQ(
            config.error().to_string(), "Could not load config from tar file.: stream did not contain valid UTF-8");

        auto const version = noise_test_support::tar_gz({ { "version.txt", "\xff" } });
        EXPECT_EQ(DeepFilterNetArchive::load(version).error().message(), "Could not read version.txt");

        // A cut stream fails on the entry it breaks.
        auto whole = noise_test_support::tar_gz({ { "enc.onnx", std::string(200000, 'x') } });
        whole.resize(whole.size() / 2);
        // Only the failure is checked, not its text, since half of the compressed bytes may end at
        // any point inside the entry.
        auto const cut = DeepFilterNetArchive::load(whole);
        EXPECT_FALSE(cut);

        // Without config.ini the load succeeds; the set-up fails.
        auto const empty = DeepFilterNetArchive::load(noise_test_support::tar_gz({ { "enc.onnx", "x" } }));
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->config.empty());
    }

    Result<DeepFilterNetModel> model_from(
        std::vector<ArchiveEntry> const& entries, DeepFilterNetRunOptions const& options = stream_run_options())
    {
        // The entries are packed and unpacked again, so a test gets load errors and set-up errors
        // through the same result.
        ZV_TRY(auto archive, DeepFilterNetArchive::load(noise_test_support::tar_gz(entries)));
        return DeepFilterNetModel::create(std::move(archive), options);
    }

    std::string config_with(std::string_view from, std::string_view to)
    {
        auto config = noise_test_support::deep_filter_config();
        auto const at = config.find(from);
        // `from` must occur in the configuration. This check names a text that does not, before
        // replace() throws std::out_of_range for the position npos. Only the first occurrence is
        // changed, and an empty `to` deletes it.
        EXPECT_NE(at, std::string::npos) << from;
        config.replace(at, from.size(), to);
        return config;
    }

    TEST(DeepFilterSetUp, BuildsTheModelFromTheArchive)
    {
        // Captured before the model is built, since the lines checked below are logged during
        // set-up.
        test_support::CapturedLog log;
        auto model = model_from(noise_test_support::deep_filter_entries());
        ASSERT_TRUE(model) << model.error().to_string();
        EXPECT_EQ(model->lookahead, 2u);
        // The sizes follow from the configuration: 7 is df_order 5 plus the lookahead 2, and the
        // deep filter's own history holds df_order frames.
        EXPECT_EQ(model->erb_history.size(), 7u);
        EXPECT_EQ(model->df_history.size(), 5u);
        EXPECT_EQ(model->freq_bins, 481u);
        EXPECT_FLOAT_EQ(model->norm_alpha, 0.99f);
        EXPECT_FALSE(model->attenuation_gain);
        EXPECT_EQ(log.count("Running with model type deepfilternet3 lookahead 2"), 1u);
        EXPECT_EQ(log.count("Init encoder"), 1u);
        // The time axis is shown by the letter S, as its length is not fixed in the network; the
        // other axes are the band and bin counts.
        EXPECT_EQ(log.count("Encoder input: \n feat_erb  [1,1,S,32,F32]\n feat_spec [1,2,S,96,F32]"), 1u);
    }

    TEST(DeepFilterSetUp, ConfigurationCases)
    {
#if defined(ZEVRAT_SANITIZE_THREAD)
        // Fourteen models built on one thread: nothing for TSan to see, and
        // over half of the threaded tests' time under it.
        GTEST_SKIP() << "a single-threaded table";
#endif
        struct Case {
            std::string name;
            std::string config;
            std::string error; // empty: builds
        };
        // Each case edits the valid configuration in one respect, so an error points to that edit.
        // In the second case the 16 characters replaced at the start are the header
        // [deepfilternet] and its newline, which puts df_order there after it was removed from its
        // usual place. The first two cases are used again by index below, so new ones belong at
        // the end.
        Case const cases[] = {
            { "norm_alpha is used unrounded", config_with("norm_tau = 1", "norm_alpha = 0.123456"), "" },
            { "df_order in deepfilternet only",
                config_with("df_order = 5\n", "").replace(0, 16, "[deepfilternet]\ndf_order = 6\n"), "" },
            { "DeepFilterNet2", config_with("deepfilternet3", "deepfilternet2"),
                "DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models." },
            { "letter case", config_with("deepfilternet3", "DeepFilterNet3"), "Unsupported model type DeepFilterNet3" },
            { "minus sign", config_with("nb_df = 96", "nb_df = -96"), "invalid digit found in string" },
            { "empty value", config_with("sr = 48000", "sr ="), "cannot parse integer from empty string" },
            { "bad float", config_with("norm_tau = 1", "norm_tau = one"), "invalid float literal" },
            { "missing key", config_with("min_nb_erb_freqs = 2\n", ""),
                "Missing key min_nb_erb_freqs in section [df] of config.ini" },
            { "missing section", config_with("[train]\nmodel = deepfilternet3\n", ""),
                "Missing section [train] in config.ini" },
            { "hop size", config_with("hop_size = 480", "hop_size = 240"),
                "Unsupported hop_size 240: the deep filter runs blocks of 480 samples" },
            { "df_order at the lookahead", config_with("df_order = 5", "df_order = 2"),
                "Unsupported df_order 2: it must be greater than the lookahead 2" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto model = model_from(noise_test_support::deep_filter_entries(std::nullopt, c.config));
            // An empty error text means the model must build; otherwise the message must match in
            // full.
            if (c.error.empty()) {
                ASSERT_TRUE(model) << model.error().to_string();
            } else {
                ASSERT_FALSE(model);
                EXPECT_EQ(model.error().message(), c.error);
            }
        }
        // The loop only shows that the first two cases build, so they are built once more to read
        // the values they set.
        auto alpha = model_from(noise_test_support::deep_filter_entries(std::nullopt, cases[0].config));
        // Rounding to three decimals, as for an alpha derived from norm_tau, would give 0.123
        // here.
        EXPECT_FLOAT_EQ(alpha->norm_alpha, 0.123456f);
        auto order = model_from(noise_test_support::deep_filter_entries(std::nullopt, cases[1].config));
        EXPECT_EQ(order->df_order, 6u);

        // Networks that are not ONNX fail with the engine's error.
        auto entries = noise_test_support::deep_filter_entries();
        // This must be one of the network entries: garbage in config.ini would fail earlier and
        // with another message.
        entries[2].content = "garbage";
        EXPECT_EQ(model_from(entries).error().message(), "Not an ONNX model");
    }

    TEST(DeepFilterSetUp, AttenuationLimit)
    {
        auto const entries = noise_test_support::deep_filter_entries();
        // The sign of the limit does not matter, and at 100 dB no gain is stored, so nothing of
        // the noisy input is mixed back.
        for (float limit : { 100.0f, -100.0f }) {
            auto options = stream_run_options();
            options.attenuation_limit_db = limit;
            EXPECT_FALSE(model_from(entries, options)->attenuation_gain) << limit;
        }
        test_support::CapturedLog log;
        auto options = stream_run_options();
        options.attenuation_limit_db = 6.0f;
        // A limit of 6 dB becomes the factor 10^(-6 / 20) = 0.50119, the share of the noisy input
        // that is kept.
        EXPECT_NEAR(*model_from(entries, options)->attenuation_gain, 0.50119f, 1e-5f);
        EXPECT_EQ(log.count("Running with an attenuation limit of 6 dB"), 1u);

        options.attenuation_limit_db = 0.0f;
        auto model = model_from(entries, options);
        EXPECT_EQ(log.count("Attenuation limit too strong. No noise reduction will be performed"), 1u);
        // At 0 dB the factor is 10^0 = 1, so the output is the noisy input alone.
        EXPECT_EQ(*model->attenuation_gain, 1.0f);
        std::vector<float> noisy(480), out(480);
        for (std::size_t i = 0; i < 480; ++i)
            noisy[i] = 0.1f * std::sin(static_cast<float>(i));
        // This path skips the enhancement and reports 35. The output equals the very block passed
        // in, with none of the delay that enhanced audio has.
        EXPECT_EQ(model->process_frame(noisy, out).value(), 35.0f);
        EXPECT_EQ(out, noisy);
    }

    TEST(DeepFilterFrame, StageTable)
    {
        auto const options = stream_run_options();
        struct Case {
            float lsnr;
            EnhancementStages stages;
        };
        // The limits -10, 20 and 30 still belong to the range they close, so each is tested
        // together with a value just past it. Between 20 and 30 only the first stage runs. NaN
        // compares false with every limit, so no cut-off applies and both stages run.
        Case const cases[] = {
            { -10.1f, { false, false } },
            { -10.0f, { true, true } },
            { 20.0f, { true, true } },
            { 20.1f, { true, false } },
            { 30.0f, { true, false } },
            { 30.1f, { false, false } },
            { std::nanf(""), { true, true } },
        };
        for (auto const& c : cases)
            EXPECT_EQ(enhancement_stages(c.lsnr, options), c.stages) << c.lsnr;
    }

    // Digital silence that ends without a mask raises the counter by two
    // per frame: the fourth such frame returns zeros and -15 at once.
    TEST(DeepFilterFrame, SilenceWithoutAMaskTurnsToZerosAtTheFourthFrame)
    {
        // An lsnr of 40 lies above the limit of 30, so neither stage runs and no frame gets a
        // mask.
        auto model = model_from(noise_test_support::deep_filter_entries(40.0f));
        ASSERT_TRUE(model) << model.error().to_string();
        std::vector<float> silence(480, 0.0f), out(480, 1.0f);
        // These three frames raise the counter by 3 * 2 = 6 and still report the encoder's own
        // value.
        for (int frame = 1; frame <= 3; ++frame)
            EXPECT_EQ(model->process_frame(silence, out).value(), 40.0f) << frame;
        // Kept to show that the early return adds no frame to the history: it must be the same
        // after the fourth call.
        auto const history = model->df_history;
        // Filled with ones again, so the zeros found afterwards must have been written by the
        // call.
        std::fill(out.begin(), out.end(), 1.0f);
        EXPECT_EQ(model->process_frame(silence, out).value(), -15.0f);
        EXPECT_EQ(out, std::vector<float>(480, 0.0f));
        EXPECT_EQ(model->df_history, history);
    }

    // Noise-only frames get a zero mask and come out silent; clean frames
    // pass unchanged, 1440 samples late.
    TEST(DeepFilterFrame, NoiseIsZeroedAndCleanAudioPassesLate)
    {
        auto const input = testing_helpers::test_signal(480 * 20);
        // -20 lies below the lower limit of -10 and 40 above the upper limit of 30. Neither value
        // runs a stage, yet the first silences the audio and the second lets it through.
        for (float lsnr : { -20.0f, 40.0f }) {
            SCOPED_TRACE(lsnr);
            auto model = model_from(noise_test_support::deep_filter_entries(lsnr));
            ASSERT_TRUE(model) << model.error().to_string();
            std::vector<float> output(input.size());
            for (std::size_t f = 0; f < 20; ++f)
                ASSERT_TRUE(model->process_frame(
                    std::span(input).subspan(f * 480, 480), std::span(output).subspan(f * 480, 480)));
            if (lsnr < 0) {
                EXPECT_LT(testing_helpers::rms(output, 0, output.size()), 1e-6);
            } else {
                // The delay is 480 samples from the overlapping transform plus two look-ahead
                // frames of 480: 480 + 960 = 1440.
                for (std::size_t i = 1440; i < output.size(); ++i)
                    ASSERT_NEAR(output[i], input[i - 1440], 1e-5f) << i;
            }
        }
    }

    TEST(DeepFilterFrame, TheDeepFilterChangesOnlyTheLowestBins)
    {
        // Each history frame holds its own constant, 1 to 5, so a frame left out or used twice
        // would change the sum of 15.
        std::deque<std::vector<Complex>> history;
        for (int k = 0; k < 5; ++k)
            history.emplace_back(481, Complex(static_cast<float>(k + 1), 0.0f));
        // All coefficients are equal, so the result does not depend on how frames and bins are
        // ordered in this array.
        std::vector<Complex> coefs(96 * 5, Complex(0.0f, 1.0f));
        // The value 7 marks bins that are not written. In the lowest 96 bins it must be replaced
        // and not added to; from bin 96 on it must remain.
        std::vector<Complex> spectrum(481, Complex(7.0f, 7.0f));
        deep_filter(history, coefs, 96, 5, 481, spectrum);
        EXPECT_EQ(spectrum[0], Complex(0.0f, 15.0f)); // i x (1 + 2 + 3 + 4 + 5)
        EXPECT_EQ(spectrum[95], Complex(0.0f, 15.0f));
        EXPECT_EQ(spectrum[96], Complex(7.0f, 7.0f));
    }

    // What an engine test needs: a folder, a path in it and a cache. No archive exists at the path
    // until the test writes one. `folder` is declared first because `path` is built from it.
    struct EngineFixture {
        test_support::TempDir folder { "zevrat-deep-filter-engine" };
        std::filesystem::path path { folder.path() / "deepfilternet.tar.gz" };
        // Shared, so that several engines can hold the same cache.
        std::shared_ptr<DeepFilterNetModelCache> cache { std::make_shared<DeepFilterNetModelCache>() };
    };

    TEST(DeepFilterEngine, ASecondEngineOnOneCacheReadsNoFile)
    {
        EngineFixture fixture;
        ASSERT_TRUE(noise_test_support::write_deep_filter_archive(fixture.path, 40.0f));
        auto const input = testing_helpers::test_signal(480 * 3);
        std::vector<float> destination(8192);
        DeepFilterNetEngine first(fixture.path, fixture.cache);
        audio_filter::AudioBlockBuffer first_input(std::make_shared<VectorSource>(input));
        ASSERT_TRUE(process(first, first_input, 1, destination, 1.0f));
        // The first engine has loaded the model by now. With the file gone, the second can only
        // succeed through the cache.
        std::filesystem::remove(fixture.path);
        DeepFilterNetEngine second(fixture.path, fixture.cache);
        // A buffer of its own, since the first engine has already taken a block from the other
        // one.
        audio_filter::AudioBlockBuffer second_input(std::make_shared<VectorSource>(input));
        auto const read = process(second, second_input, 1, destination, 1.0f);
        ASSERT_TRUE(read) << read.error().to_string();
        // The pair is the start position and the number of real samples, here the first block of
        // 480.
        EXPECT_EQ(std::get<audio_filter::Samples>(*read), (audio_filter::Samples { 0, 480 }));
        // A third engine elsewhere, without the file, fails each call.
        DeepFilterNetEngine alone(fixture.path, std::make_shared<DeepFilterNetModelCache>());
        // `second_input` still has blocks left, so the failure comes from the load and not from
        // the end of the audio. The engine keeps no model after it.
        EXPECT_FALSE(process(alone, second_input, 1, destination, 1.0f));
        EXPECT_FALSE(alone.model);
    }

    // Engines that start together on two threads share one load (the
    // archive is unpacked once) and then run their own copies apart.
    TEST(DeepFilterEngine, EnginesOnTwoThreadsLoadOnceAndRunApart)
    {
        EngineFixture fixture;
        ASSERT_TRUE(noise_test_support::write_deep_filter_archive(fixture.path));
        test_support::CapturedLog log;
        auto const input = testing_helpers::test_signal(480 * 4);
        std::vector<float> outputs[2];
        // Engine, buffer and destination are local to each thread; the cache is what the two
        // share. A failed block ends the run early, which the size check after the joins reveals.
        auto run = [&](std::vector<float>& output) {
            DeepFilterNetEngine engine(fixture.path, fixture.cache);
            audio_filter::AudioBlockBuffer buffer(std::make_shared<VectorSource>(input));
            std::vector<float> destination(8192);
            for (int block = 0; block < 4; ++block) {
                if (!process(engine, buffer, 1, destination, 1.0f))
                    return;
                output.insert(output.end(), destination.begin(), destination.begin() + 480);
            }
        };
        std::thread first(run, std::ref(outputs[0]));
        std::thread second(run, std::ref(outputs[1]));
        // Both threads must be finished before their outputs and the log are read.
        first.join();
        second.join();
        EXPECT_EQ(log.count("Loading model with id: "), 1u);
        // Checked before the comparison, because two runs that both failed at once would give
        // equal, empty outputs.
        ASSERT_EQ(outputs[0].size(), 480u * 4);
        EXPECT_EQ(outputs[0], outputs[1]);
    }

    TEST(DeepFilterEngine, BlocksMixAndEnds)
    {
        EngineFixture fixture;
        ASSERT_TRUE(noise_test_support::write_deep_filter_archive(fixture.path, 40.0f));
        // One full block and a short one of 100 samples, so that padding and the end of the audio
        // are both reached.
        std::vector<float> input(480 + 100);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = 0.25f + 0.001f * static_cast<float>(i % 7);
        DeepFilterNetEngine engine(fixture.path, fixture.cache);
        audio_filter::AudioBlockBuffer buffer(std::make_shared<VectorSource>(input));
        std::vector<float> small(479);
        // One sample short of a block. The refused calls take nothing from the buffer: the blocks
        // read later still start at 0 and 480.
        EXPECT_EQ(process(engine, buffer, 1, small, 1.0f).error().message(),
            "Buffer is too small. Requested 480 samples, but buffer only has size 479");
        // `small` is too short here as well, so the channel count must be checked before the size.
        EXPECT_EQ(process(engine, buffer, 2, small, 1.0f).error().message(),
            "deepfilternet only supports mono audio (currently)");

        // Strength 0.5: half the enhanced block, half the previous input
        // block (silence on the first call).
        std::vector<float> destination(8192, 9.0f);
        // A copy taken before any block has run, with its own buffer over the same input. At
        // strength 1 it yields the enhanced block alone, which the half-strength mix is then
        // measured against.
        auto reference = engine;
        audio_filter::AudioBlockBuffer reference_buffer(std::make_shared<VectorSource>(input));
        std::vector<float> enhanced(8192);
        ASSERT_TRUE(process(reference, reference_buffer, 1, enhanced, 1.0f));
        ASSERT_TRUE(process(engine, buffer, 1, destination, 0.5f));
        for (std::size_t i = 0; i < 480; ++i)
            ASSERT_FLOAT_EQ(destination[i], 0.5f * enhanced[i]) << i;
        // The reference has to advance one block as well, so both engines stay at the same place
        // in the audio.
        ASSERT_TRUE(process(reference, reference_buffer, 1, enhanced, 1.0f));
        auto const second = process(engine, buffer, 1, destination, 0.5f);
        ASSERT_TRUE(second);
        // The second block starts at 480 and reports its 100 real samples, although a full 480
        // samples are written, as the loop below checks.
        EXPECT_EQ(std::get<audio_filter::Samples>(*second), (audio_filter::Samples { 480, 100 }));
        // The unprocessed half comes from input[i], the block of the call before, and not from
        // input[480 + i].
        for (std::size_t i = 0; i < 480; ++i)
            ASSERT_FLOAT_EQ(destination[i], 0.5f * enhanced[i] + 0.5f * input[i]) << i;
        // The short block was zero padded.
        EXPECT_EQ(engine.previous_block[99], input[579]);
        // The last real sample is 480 + 99 = 579, so the padding begins at index 100.
        EXPECT_EQ(engine.previous_block[100], 0.0f);
        // A marker value: at the end of the audio nothing may be written, so it must still be
        // there after the call.
        std::fill(destination.begin(), destination.end(), 9.0f);
        auto const end = process(engine, buffer, 1, destination, 0.5f);
        ASSERT_TRUE(end);
        EXPECT_TRUE(std::holds_alternative<audio_filter::End>(*end));
        EXPECT_EQ(destination[0], 9.0f);
    }

    // Selected in the noise filter, the deep filter denoises one block per
    // read; with a model that judges every frame clean the audio comes out
    // 1440 samples late and otherwise unchanged.
    TEST(DeepFilterInTheFilter, TheDeepFilterIsSelectable)
    {
        EngineFixture fixture;
        ASSERT_TRUE(noise_test_support::write_deep_filter_archive(fixture.path, 40.0f));
        auto const input = testing_helpers::test_signal(480 * 10);
        // The RNN file named here does not exist, so the reads below succeed only if the filter
        // does not need it while the deep filter is selected.
        auto models = model_paths(fixture.path, fixture.folder.path() / "missing.rnn");
        NoiseCancellingAudioFilter filter(models, std::make_shared<VectorSource>(input));
        // Full strength, so no unprocessed audio is mixed in and the comparison below can be
        // close.
        filter.set_strength(1.0f);
        filter.set_use_nnnoiseless(false);
        std::vector<float> output;
        std::vector<float> destination(8192);
        for (;;) {
            auto read = filter.read(1, destination);
            ASSERT_TRUE(read) << read.error().to_string();
            if (std::holds_alternative<audio_filter::End>(*read))
                break;
            // The input is exactly ten blocks, so no read may return a short one.
            EXPECT_EQ(std::get<audio_filter::Samples>(*read).frames, 480u);
            output.insert(output.end(), destination.begin(), destination.begin() + 480);
        }
        // As much comes out as went in. Because of the delay, the last 1440 input samples never
        // appear: the filter does not flush them at the end.
        ASSERT_EQ(output.size(), input.size());
        for (std::size_t i = 1440; i < output.size(); ++i)
            ASSERT_NEAR(output[i], input[i - 1440], 1e-5f) << i;
        // The filter loaded its model through the cache held in `models`, so the test's own object
        // sees the result.
        EXPECT_TRUE(models.deepfilternet_model->loaded());
    }

}

}
