/*
 * Builds the three networks of the deep filter from the archive and runs them on one block of
 * audio at a time. Creation wires the graphs, reads the numbers from config.ini and sizes the
 * spectrum histories. A frame goes from samples to spectrum to features, through the encoder and
 * on to the decoders that the encoder's lsnr value selects; their gains and coefficients act on an
 * older spectrum, which is then synthesised. Histories, spectral states and network states carry
 * over between frames, so one model serves one stream, in order.
 */
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/model.hpp>

#include "inference_log.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

namespace {

    // The stream driver's block.
    constexpr std::uint64_t supported_hop_size = 480;

    // A mean square, not an RMS: 1e-7 corresponds to an RMS of about 0.000316.
    constexpr float silence_mean_square = 1e-7f;
    constexpr std::uint64_t silent_frames_processed = 5;
    // Reported without running the encoder. It lies under the -10 dB minimum of the stream
    // options, where a frame counts as noise only.
    constexpr float silence_lsnr = -15.0f;
    constexpr float clipping_peak = 0.9999f;
    // Reported when the input is copied through. It lies above the upper limits of the stream
    // options, 30 and 20 dB, where neither stage applies.
    constexpr float pass_through_lsnr = 35.0f;

    using Section = IniDocument::Section;

    // The pointer refers into the config, so the archive has to stay alive while create() uses it.
    Result<Section const*> section(IniDocument const& config, std::string_view name)
    {
        auto const* found = config.section(name);
        if (!found)
            return Error(fmt::format("Missing section [{}] in config.ini", name));
        return found;
    }

    // The section's name serves the error text only. The value comes back as a copy.
    Result<std::string> text(Section const& section, std::string_view section_name, std::string_view key)
    {
        auto it = section.find(key);
        if (it == section.end())
            return Error(fmt::format("Missing key {} in section [{}] of config.ini", key, section_name));
        return it->second;
    }

    Result<std::uint64_t> unsigned_value(Section const& section, std::string_view section_name, std::string_view key)
    {
        ZV_TRY(auto value, text(section, section_name, key));
        return parse_unsigned(value);
    }

    // A key of `df`, else of `deepfilternet`.
    Result<std::uint64_t> unsigned_value_either(Section const& df, Section const& deepfilternet, std::string_view key)
    {
        // [df] wins when both sections hold the key.
        if (df.contains(key))
            return unsigned_value(df, "df", key);
        if (deepfilternet.contains(key))
            return unsigned_value(deepfilternet, "deepfilternet", key);
        return Error(fmt::format("Missing key {} in sections [df] and [deepfilternet] of config.ini", key));
    }

    // Puts the channel count in front as axis 0, the axis that the mask reduction later folds.
    onnx::InputFact fact(std::uint64_t channels, std::vector<onnx::Dim> rest)
    {
        onnx::InputFact result { onnx::ElementType::Float, { static_cast<std::int64_t>(channels) } };
        result.dims.insert(result.dims.end(), rest.begin(), rest.end());
        return result;
    }

    // Makes a dimension that holds a number, as opposed to the symbol that stands for the
    // streaming axis.
    onnx::Dim fixed(std::uint64_t value)
    {
        return static_cast<std::int64_t>(value);
    }

}

// Computes exp(-hop / sr / tau), rounded to the fewest decimals, three or more, that keep it below
// 1. For hop 480, sr 48000 and tau 1 it is exp(-0.01) = 0.99005, so 0.99. For tau 100 it is about
// 0.9999, which three decimals would round to 1.0, so four are used.
float norm_alpha_from_tau(std::uint64_t sr, std::uint64_t hop_size, float norm_tau)
{
    float const a = std::exp(-(static_cast<float>(hop_size) / static_cast<float>(sr)) / norm_tau);
    for (int precision = 3;; ++precision) {
        float const scale = std::pow(10.0f, static_cast<float>(precision));
        float const rounded = std::round(a * scale) / scale;
        // Past float's precision the rounding no longer moves: keep what
        // there is.
        if (rounded < 1.0f || precision > 12)
            return rounded;
    }
}

EnhancementStages enhancement_stages(float lsnr, DeepFilterNetRunOptions const& options)
{
    // Comparisons with NaN are false, so without this case a NaN would switch both stages off.
    if (std::isnan(lsnr))
        return { true, true };
    // With the stream limits of -10, 30 and 20, an lsnr of 25 gives the mask alone, 10 gives both
    // stages, and 35 or -12 gives neither. A number never selects the deep filter without the
    // mask.
    bool const erb = lsnr >= options.lsnr_min_db && lsnr <= options.lsnr_max_erb_db;
    return { erb, erb && lsnr <= options.lsnr_max_df_db };
}

// Replaces the lowest nb_df bins of each channel by a weighted sum over up to df_order history
// frames, oldest first; the higher bins keep what the spectrum held. The history must not be
// empty, since its last frame gives the channel count, and the spectrum must not be one of its
// frames, because it is cleared before the sums read them.
void deep_filter(std::deque<std::vector<Complex>> const& history, std::span<Complex const> coefs, std::size_t nb_df,
    std::size_t df_order, std::size_t freq_bins, std::span<Complex> spectrum)
{
    std::size_t const channels = history.back().size() / freq_bins;
    for (std::size_t c = 0; c < channels; ++c)
        std::fill_n(spectrum.begin() + static_cast<std::ptrdiff_t>(c * freq_bins), nb_df, Complex {});
    for (std::size_t k = 0; k < df_order && k < history.size(); ++k) {
        auto const& frame = history[k];
        for (std::size_t c = 0; c < channels; ++c) {
            // Coefficients lie channel first, then bin, then frame. With nb_df 96 and df_order 5,
            // bin 2 of channel 0 in frame 1 uses index (0 * 96 + 2) * 5 + 1 = 11.
            for (std::size_t j = 0; j < nb_df; ++j)
                spectrum[c * freq_bins + j] += frame[c * freq_bins + j] * coefs[(c * nb_df + j) * df_order + k];
        }
    }
}

namespace {

    // The set-up shared by the three graphs: parses the ONNX bytes, sets input shapes and names,
    // analyses the model and turns it into its streaming form. A null output_names leaves the
    // outputs as the model has them.
    Result<onnx::StreamingGraph> build(std::span<std::byte const> bytes, std::vector<onnx::InputFact> facts,
        std::vector<std::string> const& input_names, std::vector<std::string> const* output_names,
        std::string_view trace_head, std::vector<std::string_view> trace_labels, char const* init_line,
        onnx::Symbol* symbol_out)
    {
        ZV_TRY(auto model, onnx::InferenceModel::from_bytes(bytes));
        ZV_TRACE(inference_log_target, "{}", trace_head);
        // Callers pass a placeholder symbol, since the model's own can be had only once it is
        // parsed. Each symbolic dimension is swapped for the real one here.
        auto const symbol = model.symbol("S");
        for (auto& f : facts) {
            for (auto& dim : f.dims) {
                if (std::holds_alternative<onnx::Symbol>(dim))
                    dim = symbol;
            }
        }
        for (std::size_t i = 0; i < facts.size(); ++i) {
            ZV_TRY_VOID(model.set_input_fact(i, facts[i]));
        }
        // The first label opens the line and label i + 1 follows fact i, so trace_labels needs one
        // entry more than facts.
        if (log::enabled(log::Level::Trace, inference_log_target)) {
            std::string line(trace_labels[0]);
            for (std::size_t i = 0; i < facts.size(); ++i)
                line += fmt::format("{}{}", onnx::fact_text(facts[i]), trace_labels[i + 1]);
            ZV_TRACE(inference_log_target, "{}", line);
        }
        ZV_TRY_VOID(model.set_input_names(input_names));
        if (output_names) {
            ZV_TRY_VOID(model.set_output_names(*output_names));
        }
        ZV_TRY_VOID(model.analyse(symbol));
        ZV_TRY(auto streaming, std::move(model).into_streaming(symbol));
        ZV_DEBUG(inference_log_target, "{}", init_line);
        if (symbol_out)
            *symbol_out = symbol;
        return streaming;
    }

}

DeepFilterNetModel::DeepFilterNetModel(onnx::RunState encoder, onnx::RunState erb_decoder, onnx::RunState df_decoder)
    : encoder(std::move(encoder))
    , erb_decoder(std::move(erb_decoder))
    , df_decoder(std::move(df_decoder))
{
}

// Builds the graphs first and reads the remaining numbers after them; a failure at any step
// returns an error and no model. The checks towards the end protect the index arithmetic of
// process_frame(), which does not repeat them.
Result<DeepFilterNetModel> DeepFilterNetModel::create(
    DeepFilterNetArchive archive_value, DeepFilterNetRunOptions const& options)
{
    // Released when this returns, whatever the outcome.
    DeepFilterNetArchive const archive = std::move(archive_value);
    auto const& config = archive.config;
    ZV_TRY(auto const* deepfilternet, section(config, "deepfilternet"));
    ZV_TRY(auto const* df, section(config, "df"));
    auto const channels = options.channels;
    onnx::Dim const s = onnx::Symbol { "S" };

    // Encoder.
    ZV_TRY(auto nb_erb, unsigned_value(*df, "df", "nb_erb"));
    ZV_TRY(auto nb_df, unsigned_value(*df, "df", "nb_df"));
    // process_frame() picks the outputs by position: 0 to 3 are e0 to e3, 4 is emb, 5 is c0 and 6
    // is lsnr. A change of this order has to be made there as well.
    std::vector<std::string> const encoder_outputs { "e0", "e1", "e2", "e3", "emb", "c0", "lsnr" };
    ZV_TRY(auto encoder_graph,
        build(archive.encoder_onnx,
            { fact(channels, { fixed(1), s, fixed(nb_erb) }), fact(channels, { fixed(2), s, fixed(nb_df) }) },
            { "feat_erb", "feat_spec" }, &encoder_outputs, "Start init encoder.",
            { "Encoder input: \n feat_erb  [", "]\n feat_spec [", "]" }, "Init encoder", nullptr));

    // ERB decoder; its outputs stay as the file declares them.
    ZV_TRY(auto conv_ch, unsigned_value(*deepfilternet, "deepfilternet", "conv_ch"));
    // The size of one step of e3 with its channels flattened: nb_erb 32 and conv_ch 64 give 32 *
    // 64 / 4 = 512, which is 64 channels of 8 bands.
    auto const emb_width = nb_erb * conv_ch / 4;
    // The inputs run from emb and the narrowest map, e3, up to the full-width e0. process_frame()
    // fills its input array in the same order.
    ZV_TRY(auto erb_graph,
        build(archive.erb_decoder_onnx,
            { fact(channels, { s, fixed(emb_width) }), fact(channels, { fixed(conv_ch), s, fixed(nb_erb / 4) }),
                fact(channels, { fixed(conv_ch), s, fixed(nb_erb / 4) }),
                fact(channels, { fixed(conv_ch), s, fixed(nb_erb / 2) }),
                fact(channels, { fixed(conv_ch), s, fixed(nb_erb) }) },
            { "emb", "e3", "e2", "e1", "e0" }, nullptr, "Start init ERB decoder.",
            { "ERB decoder input: \n emb [", "]\n e3  [", "]\n e2  [", "]\n e1  [", "]\n e0  [", "]" },
            "Init ERB decoder", nullptr));
    // The mask is taken from the first output, so an empty list has to be caught before it is
    // indexed.
    if (erb_graph.outputs().empty())
        return Error("The ERB decoder has no output");
    auto const mask = erb_graph.outputs()[0];
    // Folds the channels' masks over axis 0. Without a reduction each channel keeps its own row;
    // otherwise process_frame() finds a single row and uses it for all channels.
    switch (options.mask_reduction) {
    case MaskReduction::None:
        ZV_TRY_VOID(erb_graph.select_output("m"));
        break;
    case MaskReduction::Max:
        ZV_TRY_VOID(erb_graph.add_reduce("reduce_mask_max", mask, { 0 }, onnx::Reduction::Max));
        ZV_TRY_VOID(erb_graph.select_output("reduce_mask_max"));
        break;
    default: {
        ZV_TRY_VOID(erb_graph.add_reduce("reduce_mask_sum", mask, { 0 }, onnx::Reduction::Sum));
        // The mean is made as a sum times 1 / channels. With one channel the factor is 1 and the
        // mask keeps its values. The constant has four axes, the rank process_frame() expects of
        // the mask.
        float const share = 1.0f / static_cast<float>(channels);
        ZV_TRY_VOID(erb_graph.add_constant("ch", onnx::Tensor::from<float>({ 1, 1, 1, 1 }, { share })));
        ZV_TRY_VOID(erb_graph.add_mul("reduce_mask_div_ch", "reduce_mask_sum", "ch"));
        ZV_TRY_VOID(erb_graph.select_output("reduce_mask_div_ch"));
        break;
    }
    }

    // DF decoder.
    std::vector<std::string> const df_outputs { "coefs" };
    // The order emb, c0 has to match the one in which process_frame() passes encoder outputs 4 and
    // 5.
    ZV_TRY(auto df_graph,
        build(archive.df_decoder_onnx,
            { fact(channels, { s, fixed(emb_width) }), fact(channels, { fixed(conv_ch), s, fixed(nb_df) }) },
            { "emb", "c0" }, &df_outputs, "Start init DF decoder.", { "DF decoder input: \n emb [", "]\n c0  [", "]" },
            "Init DF decoder", nullptr));

    ZV_TRY(auto encoder_plan, encoder_graph.into_plan());
    ZV_TRY(auto erb_plan, erb_graph.into_plan());
    ZV_TRY(auto df_plan, df_graph.into_plan());
    DeepFilterNetModel model { onnx::RunState(encoder_plan), onnx::RunState(erb_plan), onnx::RunState(df_plan) };

    // Configuration.
    ZV_TRY(model.sr, unsigned_value(*df, "df", "sr"));
    ZV_TRY(model.hop_size, unsigned_value(*df, "df", "hop_size"));
    ZV_TRY(model.fft_size, unsigned_value(*df, "df", "fft_size"));
    ZV_TRY(model.min_nb_erb_freqs, unsigned_value(*df, "df", "min_nb_erb_freqs"));
    model.nb_erb = nb_erb;
    model.nb_df = nb_df;
    ZV_TRY(model.df_order, unsigned_value_either(*df, *deepfilternet, "df_order"));
    ZV_TRY(model.conv_lookahead, unsigned_value(*deepfilternet, "deepfilternet", "conv_lookahead"));
    ZV_TRY(auto df_lookahead, unsigned_value_either(*df, *deepfilternet, "df_lookahead"));
    // An explicit norm_alpha wins over norm_tau. Deriving it needs sr and hop_size, which is why
    // they are read above.
    if (df->contains("norm_alpha")) {
        ZV_TRY(model.norm_alpha, parse_float(df->find("norm_alpha")->second));
    } else {
        ZV_TRY(auto tau_text, text(*df, "df", "norm_tau"));
        ZV_TRY(auto tau, parse_float(tau_text));
        model.norm_alpha = norm_alpha_from_tau(model.sr, model.hop_size, tau);
    }
    // The bins of a real transform, both ends included: an fft_size of 960 gives 481.
    model.freq_bins = model.fft_size / 2 + 1;
    model.channels = channels;
    model.options = options;

    // Attenuation gain.
    float const limit = std::fabs(options.attenuation_limit_db);
    // The sign of the limit is ignored. A limit of 12 dB gives 10^(-12 / 20) = 0.251 as the share
    // of noisy signal mixed back in, 100 dB or more means no mixing, and a limit near 0 becomes
    // exactly 1.0, the value process_frame() compares with.
    if (limit >= 100.0f) {
        model.attenuation_gain.reset();
    } else if (limit < 0.01f) {
        ZV_WARN(inference_log_target, "Attenuation limit too strong. No noise reduction will be performed");
        model.attenuation_gain = 1.0f;
    } else {
        ZV_DEBUG(inference_log_target, "Running with an attenuation limit of {:.0f} dB", limit);
        model.attenuation_gain = std::pow(10.0f, -limit / 20.0f);
    }

    // Model type.
    ZV_TRY(auto const* train, section(config, "train"));
    ZV_TRY(auto model_type, text(*train, "train", "model"));
    if (model_type == "deepfilternet2")
        return Error("DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models.");
    if (model_type != "deepfilternet3")
        return Error(fmt::format("Unsupported model type {}", model_type));
    // The longer lookahead decides how far behind the newest frame the reference spectrum of
    // process_frame() lies.
    model.lookahead = std::max(model.conv_lookahead, df_lookahead);
    ZV_DEBUG(inference_log_target, "Running with model type {} lookahead {}", model_type, model.lookahead);

    // What the frame run cannot run.
    if (model.hop_size != supported_hop_size)
        return Error(fmt::format(
            "Unsupported hop_size {}: the deep filter runs blocks of {} samples", model.hop_size, supported_hop_size));
    // Keeps the reference index df_order - lookahead - 1 in process_frame() from going below zero,
    // where the unsigned subtraction would wrap.
    if (model.df_order <= model.lookahead)
        return Error(fmt::format(
            "Unsupported df_order {}: it must be greater than the lookahead {}", model.df_order, model.lookahead));
    // The deep filter writes nb_df bins per channel, which must fit into one row of the spectrum.
    if (nb_df > model.freq_bins)
        return Error(fmt::format("Unsupported nb_df {}: the spectrum has {} bins", nb_df, model.freq_bins));
    if (channels == 0)
        return Error("The deep filter needs at least one channel");

    // Only the first channel's state is made here; init() adds one for each further channel.
    ZV_TRY(auto state,
        DeepFilterNetSpectralState::create(model.sr, model.fft_size, model.hop_size, nb_erb, model.min_nb_erb_freqs));
    state.init_mean_norm();
    state.init_unit_norm(static_cast<std::size_t>(nb_df));
    model.spectral_states.push_back(std::move(state));
    model.silent_frames = 0;
    ZV_TRY_VOID(model.init());
    return model;
}

// Needs the configuration fields that create() sets. It refills the histories with zero spectra
// and sizes the scratch buffers, but keeps spectral states that already exist and does not touch
// the networks' run states.
Result<void> DeepFilterNetModel::init()
{
    auto const spectrum_size = static_cast<std::size_t>(channels * freq_bins);
    erb_history.clear();
    // With conv_lookahead 2 and df_order 5 this makes 7 frames. The mask goes to index 4, which is
    // 2 frames older than the newest at index 6.
    for (std::uint64_t i = 0; i < conv_lookahead + df_order; ++i)
        erb_history.emplace_back(spectrum_size, Complex {});
    df_history.clear();
    for (std::uint64_t i = 0; i < std::max(lookahead, df_order); ++i)
        df_history.emplace_back(spectrum_size, Complex {});
    while (spectral_states.size() < channels) {
        ZV_TRY(auto state, DeepFilterNetSpectralState::create(sr, fft_size, hop_size, nb_erb, min_nb_erb_freqs));
        state.init_mean_norm();
        state.init_unit_norm(static_cast<std::size_t>(nb_df));
        spectral_states.push_back(std::move(state));
    }
    m_spectrum.assign(spectrum_size, Complex {});
    m_feat_erb.assign(static_cast<std::size_t>(channels * nb_erb), 0.0f);
    m_feat_spec.assign(static_cast<std::size_t>(channels * nb_df), Complex {});
    return {};
}

// Takes one block per channel, stored channel after channel, and returns the lsnr in dB. The
// networks run after the histories have shifted, so a block whose run fails stays in the
// histories.
Result<float> DeepFilterNetModel::process_frame(std::span<float const> noisy, std::span<float> enhanced)
{
    auto const hop = static_cast<std::size_t>(hop_size);
    auto const bins = static_cast<std::size_t>(freq_bins);
    auto const rows = static_cast<std::size_t>(channels);
    ZV_CHECK(noisy.size() == rows * hop && enhanced.size() == rows * hop);

    float peak = 0.0f;
    double sum_of_squares = 0.0;
    for (float v : noisy) {
        // A NaN is left out of the peak but reaches the sum. The mean is then NaN, the silence
        // test is false and the block is processed.
        if (!std::isnan(v))
            peak = std::max(peak, std::fabs(v));
        sum_of_squares += static_cast<double>(v) * v;
    }
    auto const mean_square = static_cast<float>(sum_of_squares / static_cast<double>(noisy.size()));
    if (mean_square < silence_mean_square) {
        ++silent_frames;
        // Returns before the analysis, so histories, spectral states and networks stand still for
        // a skipped block.
        if (silent_frames > silent_frames_processed) {
            std::fill(enhanced.begin(), enhanced.end(), 0.0f);
            return silence_lsnr;
        }
    } else {
        silent_frames = 0;
    }
    if (peak > clipping_peak)
        ZV_WARN(inference_log_target, "Possible clipping detected ({:.3f}).", peak);

    // The oldest frames make room; their storage takes the newest spectrum.
    auto erb_slot = std::move(erb_history.front());
    erb_history.pop_front();
    auto df_slot = std::move(df_history.front());
    df_history.pop_front();
    for (std::size_t c = 0; c < rows; ++c)
        frame_analysis(noisy.subspan(c * hop, hop), std::span(m_spectrum).subspan(c * bins, bins), spectral_states[c]);
    // Each history gets its own copy, because the mask is later written into a frame of
    // erb_history while the deep filter and the reference need that spectrum unmasked.
    erb_slot = m_spectrum;
    df_slot = m_spectrum;
    erb_history.push_back(std::move(erb_slot));
    df_history.push_back(std::move(df_slot));

    // The exact comparison works because create() stores the literal 1.0. The test stands after
    // the history update, so the histories move on here too, and the copied samples have no delay.
    if (attenuation_gain && *attenuation_gain == 1.0f) {
        std::copy(noisy.begin(), noisy.end(), enhanced.begin());
        return pass_through_lsnr;
    }

    auto const n_erb = static_cast<std::size_t>(nb_erb);
    auto const n_df = static_cast<std::size_t>(nb_df);
    for (std::size_t c = 0; c < rows; ++c) {
        std::span<Complex const> spectrum = std::span(m_spectrum).subspan(c * bins, bins);
        // Features come from the newest spectrum, while the gains they lead to are applied to an
        // older one. The networks thus see conv_lookahead frames past the one being masked.
        spectral_states[c].erb_features(spectrum, norm_alpha, std::span(m_feat_erb).subspan(c * n_erb, n_erb));
        spectral_states[c].complex_features(spectrum, norm_alpha, std::span(m_feat_spec).subspan(c * n_df, n_df));
    }

    auto const ch = static_cast<std::int64_t>(channels);
    auto feat_erb = onnx::Tensor::from<float>({ ch, 1, 1, static_cast<std::int64_t>(n_erb) }, m_feat_erb);
    // [channels, 1, nb_df, 2] taken in the axis order 0, 3, 1, 2: real parts, then imaginary parts.
    auto feat_spec = onnx::Tensor::zeros(onnx::ElementType::Float, { ch, 2, 1, static_cast<std::int64_t>(n_df) });
    auto spec_values = feat_spec.mutable_values<float>();
    for (std::size_t c = 0; c < rows; ++c) {
        for (std::size_t j = 0; j < n_df; ++j) {
            // With one channel and n_df 96, bin 2 puts its real part at index 2 and its imaginary
            // part at 98.
            spec_values[(c * 2) * n_df + j] = m_feat_spec[c * n_df + j].real();
            spec_values[(c * 2 + 1) * n_df + j] = m_feat_spec[c * n_df + j].imag();
        }
    }
    onnx::Tensor const encoder_inputs[] = { feat_erb, feat_spec };
    ZV_TRY(auto encoded, encoder.run(encoder_inputs), "Failed to run the encoder");
    // The fixed positions 0 to 6 used below rely on this count.
    if (encoded.size() != 7)
        return Error(fmt::format("The encoder gave {} outputs, not 7", encoded.size()));
    auto const& lsnr_tensor = encoded[6];
    // One estimate decides the stages for all channels together, so an output with a value per
    // channel is refused.
    if (lsnr_tensor.type() != onnx::ElementType::Float || lsnr_tensor.element_count() != 1)
        return Error(
            fmt::format("The encoder's lsnr is not one float but of shape {}", onnx::shape_text(lsnr_tensor.shape())));
    float const lsnr = lsnr_tensor.values<float>()[0];

    auto const stages = enhancement_stages(lsnr, options);
    ZV_TRACE(inference_log_target, "Enhancing frame with lsnr {:5.1f} dB. Applying stage 1: {} and stage 2: {}.", lsnr,
        stages.erb_mask, stages.deep_filter);

    // The mask: [rows, nb_erb], one row per channel or one for all.
    std::optional<onnx::Tensor> mask;
    if (stages.erb_mask) {
        // The encoder's outputs in reverse, emb first and e0 last, as the decoder's inputs were
        // named in create().
        onnx::Tensor const inputs[] = { encoded[4], encoded[3], encoded[2], encoded[1], encoded[0] };
        ZV_TRY(auto decoded, erb_decoder.run(inputs), "Failed to run the ERB decoder");
        auto const& m = decoded.at(0);
        if (m.rank() != 4 || m.dim(1) != 1 || m.dim(2) != 1 || m.dim(3) != static_cast<std::int64_t>(n_erb)
            || (m.dim(0) != 1 && m.dim(0) != ch))
            return Error(fmt::format("The ERB decoder's mask has the shape {}", onnx::shape_text(m.shape())));
        mask = m.reshaped({ m.dim(0), m.dim(3) });
    } else if (lsnr < options.lsnr_min_db) {
        // Below the minimum the frame counts as noise only, and an all-zero mask is used without
        // running a decoder. Above the maximum there is no mask at all and the band gains are
        // skipped.
        mask = onnx::Tensor::zeros(onnx::ElementType::Float, { ch, static_cast<std::int64_t>(n_erb) });
    }

    std::vector<Complex> coefs;
    auto const order = static_cast<std::size_t>(df_order);
    if (stages.deep_filter) {
        onnx::Tensor const inputs[] = { encoded[4], encoded[5] };
        ZV_TRY(auto decoded, df_decoder.run(inputs), "Failed to run the DF decoder");
        auto const& c = decoded.at(0);
        // Each coefficient is two floats, real then imaginary: one channel, n_df 96 and order 5
        // need 1 * 96 * 5 * 2 = 960.
        if (c.type() != onnx::ElementType::Float
            || c.element_count() != static_cast<std::int64_t>(rows * n_df * order * 2))
            return Error(fmt::format("The DF decoder's coefs of shape {} do not make [{}, {}, {}, 2]",
                onnx::shape_text(c.shape()), rows, n_df, order));
        auto const values = c.values<float>();
        coefs.resize(rows * n_df * order);
        for (std::size_t i = 0; i < coefs.size(); ++i)
            coefs[i] = Complex(values[2 * i], values[2 * i + 1]);
    }

    // This index lies conv_lookahead frames before the newest. The gains are applied in place, and
    // a frame gets them at most once, since the next shift moves it to a lower index.
    auto& target = erb_history[order - 1];
    if (mask) {
        auto const gains = mask->values<float>();
        bool const shared = mask->dim(0) == 1;
        // The states of all channels are created with the same parameters, so the band widths of
        // the first one serve each row.
        for (std::size_t c = 0; c < rows; ++c)
            apply_band_gains(std::span(target).subspan(c * bins, bins), gains.subspan((shared ? 0 : c) * n_erb, n_erb),
                spectral_states[0].erb_widths());
        silent_frames = 0;
    } else {
        ++silent_frames;
    }
    // Starts from the masked spectrum. The deep filter then replaces the lowest n_df bins with
    // sums over unmasked frames, and the bins above keep the result of the mask.
    m_spectrum = target;
    if (stages.deep_filter)
        deep_filter(df_history, coefs, n_df, order, bins, m_spectrum);

    // The unmasked spectrum that lies lookahead frames before the newest: with df_order 5 and
    // lookahead 2 it is index 5 - 2 - 1 = 2 of 0 to 4.
    auto const& reference = df_history[static_cast<std::size_t>(std::max(lookahead, df_order) - lookahead - 1)];
    if (stages.erb_mask && options.post_filter_enabled) {
        for (std::size_t c = 0; c < rows; ++c)
            post_filter(std::span(reference).subspan(c * bins, bins), std::span(m_spectrum).subspan(c * bins, bins),
                options.post_filter_factor);
    }
    // Mixes the noisy spectrum back in. A gain of 0.251 keeps 0.749 of the enhanced value and adds
    // 0.251 of the noisy one, so a bin that was muted entirely still comes out only 12 dB down.
    if (attenuation_gain) {
        float const g = *attenuation_gain;
        for (std::size_t i = 0; i < m_spectrum.size(); ++i)
            m_spectrum[i] = m_spectrum[i] * (1.0f - g) + reference[i] * g;
    }
    // Synthesis gets a copy of each row, so m_spectrum is left alone, and it uses the same
    // spectral state as the analysis of that channel.
    std::vector<Complex> row(bins);
    for (std::size_t c = 0; c < rows; ++c) {
        std::copy_n(m_spectrum.begin() + static_cast<std::ptrdiff_t>(c * bins), bins, row.begin());
        frame_synthesis(row, enhanced.subspan(c * hop, hop), spectral_states[c]);
    }
    return lsnr;
}

}
