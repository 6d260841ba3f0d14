#pragma once

// Runs one case in the layout of ONNX's node tests (model.onnx and
// test_data_set_0/input_N.pb, output_N.pb) and checks every output against
// the expected one.

#include <zevrat/onnx/session.hpp>

#include <filesystem>
#include <string>

namespace zevrat::onnx::testing {

// ONNX's conformance cases (Debian's libonnx-testdata), the voice-activity
// model and the reference runtime (both fetched by tools/install-deps.sh).
inline std::filesystem::path const node_cases_folder = ZEVRAT_ONNX_NODE_CASES;
inline std::filesystem::path const silero_model = ZEVRAT_SILERO_MODEL;
inline std::filesystem::path const runtime_folder = ZEVRAT_ONNXRUNTIME_NODE;

// Empty when every output matches: floats within 1e-4 relative and 1e-6
// absolute (NaN matches NaN), the other element types exactly, shapes and
// types exactly. Otherwise what differed, or the error of the load or run.
std::string run_node_case(std::filesystem::path const& case_folder);

// The folder of the models tests/test_models.py writes, written once per
// test process; fails the calling test (and returns an empty path) when it
// cannot be written.
std::filesystem::path generated_models();

}
