// whisper.cpp, through its prebuilt Node binding, loads every model file the
// reference script writes for our engine's tests: the files are laid out as
// converted models are, so what our reader accepts is what whisper.cpp reads.

#include "reference_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace zevrat::whisper::testing {
namespace {

    // The command's standard output and its exit status.
    std::pair<std::string, int> output_of(std::string const& command)
    {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
        if (!pipe)
            return { "", -1 };
        std::string out;
        std::array<char, 256> buffer;
        while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
            out.append(buffer.data(), n);
        int const status = ::pclose(pipe.release());
        return { out, status };
    }

    TEST(WhisperCpp, LoadsEveryModelFileTheReferenceWrites)
    {
        std::filesystem::path const binding = ZEVRAT_WHISPER_NODE;
        if (!std::filesystem::exists(binding / "node_modules" / "@fugood" / "whisper.node")
            || std::system("node --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "node or whisper.cpp's Node binding is missing: tools/install-deps.sh installs it";
        auto const* set = reference_set();
        ASSERT_NE(set, nullptr);
        for (auto const* run : { &set->f32, &set->q5_1 }) {
            SCOPED_TRACE(run->model.string());
            auto [out, status] = output_of("node " + std::string(ZEVRAT_WHISPER_CPP_SCRIPT) + " " + binding.string()
                + " load " + run->model.string());
            EXPECT_EQ(out, "loaded\n");
            EXPECT_EQ(status, 0);
        }
    }

}
}
