// The voice-activity benchmarks' shared parts: a test signal, and the Silero
// model run by onnxruntime-node (through zevrat-onnx's test-only oracle
// script) on the same audio, for the reference figure. Header-only.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace zevrat::bench {

// `samples` of 16 kHz audio: a swelling voice-like tone with a high harmonic.
inline std::vector<float> silero_test_signal(std::size_t samples)
{
    std::vector<float> values(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        double const t = static_cast<double>(i) / 16000.0;
        values[i] = static_cast<float>(
            0.3 * std::sin(2 * 3.14159265 * 180 * t) * (0.5 + 0.5 * std::sin(2 * 3.14159265 * 3 * t))
            + 0.02 * std::sin(2 * 3.14159265 * 3100 * t));
    }
    return values;
}

// onnxruntime-node's milliseconds per 480-sample chunk on one thread, the
// best of `passes` passes over `samples` with the states carried; negative
// when node or onnxruntime-node is not installed. `oracle` is the script,
// `runtime` the folder holding node_modules/onnxruntime-node.
inline double onnxruntime_silero_ms(std::filesystem::path const& oracle, std::filesystem::path const& runtime,
    std::filesystem::path const& model, std::vector<float> const& samples, int passes)
{
    if (!std::filesystem::exists(runtime / "node_modules" / "onnxruntime-node"))
        return -1;
    auto const folder = std::filesystem::temp_directory_path() / ("silero-reference-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream raw(folder / "audio.f32", std::ios::binary);
        raw.write(reinterpret_cast<char const*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
        std::ofstream job(folder / "job.json");
        job << "{ \"runtime\": \"" << runtime.string() << "\", \"model\": \"" << model.string()
            << "\", \"passes\": " << passes << ", \"timing\": \"" << (folder / "timing.txt").string() << "\",\n"
            << "  \"chunk\": { \"input\": \"input\", \"dims\": [1, 480], \"samples\": \""
            << (folder / "audio.f32").string() << "\" },\n"
            << "  \"constants\": { \"sr\": { \"type\": \"int64\", \"dims\": [1], \"values\": [16000] } },\n"
            << "  \"state\": { \"h\": { \"from\": \"hn\", \"dims\": [2, 1, 64] }, \"c\": { \"from\": \"cn\", "
               "\"dims\": [2, 1, 64] } },\n"
            << "  \"record\": \"output\" }\n";
    }
    std::string const command = "node " + oracle.string() + " " + (folder / "job.json").string() + " >/dev/null";
    double ms = -1;
    if (std::system(command.c_str()) == 0) {
        std::ifstream timing(folder / "timing.txt");
        timing >> ms;
    }
    std::filesystem::remove_all(folder);
    return ms;
}

}
