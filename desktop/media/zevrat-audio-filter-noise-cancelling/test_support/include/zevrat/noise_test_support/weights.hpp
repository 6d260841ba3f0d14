#pragma once

// RNN weight files of known behaviour, written once per test process by
// tests/rnn_weights.py (Python 3 with NumPy) into a temporary folder: see
// the script for the files and what each does. No trained weights exist in
// the tree; these stand in for them.

#include <filesystem>

namespace zevrat::noise_test_support {

// The folder, or an empty path after a test failure naming what is missing.
std::filesystem::path rnn_weights();

}
