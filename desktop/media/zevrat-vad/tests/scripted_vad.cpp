/*
 * Has a Python script write the test models into a temporary folder that lasts until the process
 * ends, and builds audio whose sample values are the wanted probabilities.
 */
#include "scripted_vad.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace zevrat::vad::testing {

std::filesystem::path scripted_models()
{
    static test_support::TempDir folder("zevrat-vad-models");
    // Runs once, and later calls reuse the result, failure included. The first Python that imports
    // both modules does the writing; if its script fails, the other is not tried.
    static bool const written = [] {
        for (char const* python : { "/usr/bin/python3", "python3" }) {
            std::string const probe = std::string(python) + " -c 'import onnx, numpy' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0)
                return std::system(fmt::format("{} {} {}", python, ZEVRAT_SCRIPTED_VAD, folder.path().string()).c_str())
                    == 0;
        }
        return false;
    }();
    if (!written) {
        ADD_FAILURE() << "cannot write the scripted models: they need a Python 3 with ONNX and NumPy (Debian packages "
                         "python3-onnx, python3-numpy)";
        return {};
    }
    return folder.path();
}

std::vector<float> chunk_audio(std::vector<float> const& probabilities, std::size_t samples)
{
    std::vector<float> audio;
    for (float p : probabilities)
        audio.insert(audio.end(), 480, p);
    if (samples != 0)
        audio.resize(samples, 0.0f);
    return audio;
}

}
