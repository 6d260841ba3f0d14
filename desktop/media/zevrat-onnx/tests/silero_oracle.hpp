#pragma once

// Test-only helpers around the reference runtime: shell steps that make
// fixtures, raw float files, and the Silero model's per-chunk probabilities
// as onnxruntime computes them (onnxruntime_oracle.mjs through node). Shared
// by the interpreter's, the detector's and the transcriber's tests.

#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zevrat::onnx::testing {

// Runs a shell command; a failure fails the calling test, naming it.
inline bool run_command(std::string const& command)
{
    int const status = std::system(command.c_str());
    if (status != 0)
        ADD_FAILURE() << "command failed (" << status << "): " << command;
    return status == 0;
}

// A file of raw little-endian 32-bit floats.
inline std::vector<float> read_floats(std::filesystem::path const& path)
{
    auto const bytes = test_support::read_file(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The Silero model's speech probability of every 480-sample chunk of the raw
// float file `audio`, the states carried, run by onnxruntime from `runtime`
// (the folder holding node_modules/onnxruntime-node); `folder` takes the job
// and its results. Empty (and the test failed) when the run fails.
inline std::vector<float> onnxruntime_silero_probabilities(std::filesystem::path const& folder,
    std::filesystem::path const& runtime, std::filesystem::path const& model, std::filesystem::path const& audio)
{
    test_support::write_file(folder / "job.json",
        fmt::format(R"({{ "runtime": "{}", "model": "{}",
  "chunk": {{ "input": "input", "dims": [1, 480], "samples": "{}" }},
  "constants": {{ "sr": {{ "type": "int64", "dims": [1], "values": [16000] }} }},
  "state": {{ "h": {{ "from": "hn", "dims": [2, 1, 64] }}, "c": {{ "from": "cn", "dims": [2, 1, 64] }} }},
  "record": "output" }})",
            runtime.string(), model.string(), audio.string()));
    auto const results = folder / "reference.txt";
    if (!run_command(
            fmt::format("node {} {} > {}", ZEVRAT_ONNX_ORACLE, (folder / "job.json").string(), results.string())))
        return {};
    std::vector<float> reference;
    std::ifstream lines(results);
    for (std::string line; std::getline(lines, line);)
        reference.push_back(line.size() > 2 ? std::stof(line.substr(1, line.size() - 2)) : NAN);
    return reference;
}

}
