#pragma once

// The deep filter's model: the encoder, the ERB decoder and the DF decoder
// as streaming networks (one frame per run, the encoder answering
// `conv_lookahead` runs late), the configuration, one spectral state per
// channel, and the spectrum histories that line the late network outputs up
// with the frames they belong to.
//
// `process_frame` takes one hop of noisy samples per channel and returns one
// hop of enhanced samples of the frame `conv_lookahead` hops back, so the
// output lags the input by fft_size - hop_size + conv_lookahead x hop_size
// samples. From the encoder's local SNR estimate (lsnr) it picks the stages:
// the ERB mask from lsnr_min_db to lsnr_max_erb_db, the deep filter over the
// lowest nb_df bins as well up to lsnr_max_df_db; a frame judged noise only
// gets a zero mask, a clean one passes unchanged.
//
// A copy shares the networks' plans and owns everything a frame changes, so
// copies run on different threads without locking; one model is driven by
// one thread at a time.

#include <zevrat/audio_filter_noise_cancelling/deepfilternet/archive.hpp>
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/spectral.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/onnx/streaming.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

enum class MaskReduction : std::uint8_t {
    None = 0,
    Max = 1,
    Mean = 2,
};

struct DeepFilterNetRunOptions {
    std::uint64_t channels { 1 };
    float post_filter_factor { 0.02f };
    // Its magnitude counts; 100 dB or more means no limit.
    float attenuation_limit_db { 100.0f };
    float lsnr_min_db { -10.0f };
    float lsnr_max_erb_db { 30.0f };
    float lsnr_max_df_db { 20.0f };
    MaskReduction mask_reduction { MaskReduction::Mean };
    bool post_filter_enabled { false };
};

// exp(-(hop_size / sr) / norm_tau), rounded to three decimals, or to more
// when three would round it to 1.
float norm_alpha_from_tau(std::uint64_t sr, std::uint64_t hop_size, float norm_tau);

struct EnhancementStages {
    bool erb_mask { false };
    bool deep_filter { false };
    bool operator==(EnhancementStages const&) const = default;
};

// Stage 1 from `lsnr_min_db` to `lsnr_max_erb_db`, stage 2 with it up to
// `lsnr_max_df_db`, bounds included; a NaN lsnr turns both on.
EnhancementStages enhancement_stages(float lsnr, DeepFilterNetRunOptions const& options);

// The frame run's deep filter: bins below nb_df of `spectrum` ([channels,
// freq_bins]) become the sum over the df_order frames of `history`, oldest
// first, times the complex taps of `coefs` ([channels, nb_df, df_order]).
void deep_filter(std::deque<std::vector<Complex>> const& history, std::span<Complex const> coefs, std::size_t nb_df,
    std::size_t df_order, std::size_t freq_bins, std::span<Complex> spectrum);

class DeepFilterNetModel {
public:
    // Builds the three networks and the state of `init`. Fails with the
    // networks' errors, a missing section or key of the configuration
    // ("Missing section [df] in config.ini", "Missing key nb_erb in section
    // [df] of config.ini"), the value parsers' texts, the model type's
    // refusals ("DeepFilterNet2 models are deprecated. Please use version
    // v0.3.1 for these models.", "Unsupported model type <value>"), a
    // hop_size other than 480, a df_order not above the lookahead, and the
    // spectral state's refusals.
    static Result<DeepFilterNetModel> create(DeepFilterNetArchive archive, DeepFilterNetRunOptions const& options);

    // Empties the histories and buffers into their starting state.
    Result<void> init();

    // `noisy` and `enhanced` are [channels, hop_size] row by row. Returns
    // the frame's lsnr in dB (-15 for a long silence, 35 when the
    // attenuation gain is exactly 1). On error `enhanced` is left as it was.
    Result<float> process_frame(std::span<float const> noisy, std::span<float> enhanced);

    DeepFilterNetModel clone() const { return *this; }

    // The configuration and state, read by tests.
    std::uint64_t channels { 1 };
    std::uint64_t sr { 0 };
    std::uint64_t fft_size { 0 };
    std::uint64_t hop_size { 0 };
    std::uint64_t nb_erb { 0 };
    std::uint64_t min_nb_erb_freqs { 0 };
    std::uint64_t nb_df { 0 };
    std::uint64_t df_order { 0 };
    std::uint64_t conv_lookahead { 0 };
    std::uint64_t lookahead { 0 };
    std::uint64_t freq_bins { 0 };
    float norm_alpha { 0 };
    std::optional<float> attenuation_gain;
    DeepFilterNetRunOptions options;
    std::uint64_t silent_frames { 0 };

    onnx::RunState encoder;
    onnx::RunState erb_decoder;
    onnx::RunState df_decoder;
    std::vector<DeepFilterNetSpectralState> spectral_states;
    std::deque<std::vector<Complex>> erb_history;
    std::deque<std::vector<Complex>> df_history;

private:
    DeepFilterNetModel(onnx::RunState encoder, onnx::RunState erb_decoder, onnx::RunState df_decoder);

    // [channels, freq_bins], [channels, nb_erb], [channels, nb_df].
    std::vector<Complex> m_spectrum;
    std::vector<float> m_feat_erb;
    std::vector<Complex> m_feat_spec;
};

}
