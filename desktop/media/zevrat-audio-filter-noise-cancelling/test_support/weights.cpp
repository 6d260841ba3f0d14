/*
 * Runs the weight-writing script through the shell into a temporary folder and hands out that
 * folder, keeping folder and outcome in function-local statics so the work happens once.
 */
#include <zevrat/noise_test_support/weights.hpp>

#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace zevrat::noise_test_support {

std::filesystem::path rnn_weights()
{
    static test_support::TempDir folder("zevrat-rnn-weights");
    // The first interpreter that imports numpy decides the outcome: if the script fails under it,
    // the next is not tried.
    static bool const written = [] {
        // Debian's interpreter first: a pyenv one may lack NumPy.
        for (char const* python : { "/usr/bin/python3", "python3" }) {
            std::string const probe = fmt::format("{} -c 'import numpy' >/dev/null 2>&1", python);
            if (std::system(probe.c_str()) == 0)
                return std::system(
                           fmt::format("{} {} {}", python, ZEVRAT_RNN_WEIGHTS_SCRIPT, folder.path().string()).c_str())
                    == 0;
        }
        return false;
    }();
    if (!written) {
        ADD_FAILURE() << "cannot write the RNN weight files: they need a Python 3 with NumPy (Debian package python3-numpy)";
        return {};
    }
    return folder.path();
}

}
