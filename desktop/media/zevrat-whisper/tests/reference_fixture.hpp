#pragma once

// Tiny random whisper models and the NumPy reference's results for them,
// made once per version of the reference script and shared by every test
// process (the folder is named after the script's hash and filled
// atomically).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zevrat::whisper::testing {

struct ReferenceRun {
    std::filesystem::path model;
    std::vector<float> mel; // 80 rows of frames
    std::vector<float> encoder; // 1500 rows of the model's width
    std::vector<float> logits; // after the prompt sot, en, transcribe
    std::vector<std::int32_t> greedy; // up to 20 picks
};

struct ReferenceSet {
    std::filesystem::path dir;
    std::vector<float> samples; // 3 s of a test signal, 16 kHz
    ReferenceRun f32;
    ReferenceRun q5_1;
};

// The callback slots are process-wide and keep their callback: a test that
// installs one holds this, which leaves callbacks that do nothing behind it.
struct SlotReset {
    ~SlotReset();
};

// Fails the calling test (and returns null) when the reference cannot run.
ReferenceSet const* reference_set();

std::vector<float> read_floats(std::filesystem::path const&);
void write_floats(std::filesystem::path const&, std::vector<float> const&);

// The largest absolute difference of two equally long arrays.
double max_difference(std::vector<float> const&, std::vector<float> const&);

}
