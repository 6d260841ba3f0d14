#pragma once

// Deep-filter model archives for tests: the three networks written by
// tests/deep_filter_networks.py (Python 3 with ONNX and NumPy) with random
// weights, the shipped configuration's values, and gzip-compressed tar
// archives of any entries. No trained networks exist in the tree; these
// stand in for them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::noise_test_support {

struct ArchiveEntry {
    std::string path;
    std::string content;
    bool folder { false };
};

// The entries as a .tar.gz, in order.
std::vector<std::byte> tar_gz(std::vector<ArchiveEntry> const& entries);

// config.ini: sr 48000, fft_size 960, hop_size 480, nb_erb 32, nb_df 96,
// min_nb_erb_freqs 2, df_order 5, conv_ch 64, conv_lookahead 2,
// df_lookahead 2, norm_tau 1, model deepfilternet3.
std::string deep_filter_config();

// The folder holding enc.onnx, erb_dec.onnx and df_dec.onnx, written once per
// process and `lsnr` (the encoder's lsnr output fixed to that value when
// given); an empty path after a test failure naming what is missing.
std::filesystem::path deep_filter_networks(std::optional<float> lsnr = std::nullopt);

// The five entries of a model archive from those networks and `config`.
std::vector<ArchiveEntry> deep_filter_entries(
    std::optional<float> lsnr = std::nullopt, std::string const& config = deep_filter_config());

// A deepfilternet.tar.gz written once per process and `lsnr`; an empty path
// after a test failure.
std::filesystem::path deep_filter_archive(std::optional<float> lsnr = std::nullopt);

// Writes a whole deepfilternet.tar.gz; false after a test failure.
bool write_deep_filter_archive(std::filesystem::path const& path, std::optional<float> lsnr = std::nullopt,
    std::string const& config = deep_filter_config());

}
