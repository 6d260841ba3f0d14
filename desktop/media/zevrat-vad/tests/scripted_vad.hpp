#pragma once

// Silero-shaped test models whose speech probability a test sets per chunk
// (tests/scripted_vad.py), and the audio that sets it. Shared with the
// transcriber's tests.

#include <filesystem>
#include <vector>

namespace zevrat::vad::testing {

// The folder of scripted.onnx, without_cn.onnx and flat_output.onnx, written
// once per test process; fails the calling test (and returns an empty path)
// when it cannot be written.
std::filesystem::path scripted_models();

// Audio of one 480-sample chunk per probability, every sample of chunk k
// holding probabilities[k]; `samples` (when given) cuts or zero-extends it.
std::vector<float> chunk_audio(std::vector<float> const& probabilities, std::size_t samples = 0);

}
