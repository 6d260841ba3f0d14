/*
 * Has a Python script make two tiny models, f32 and q5_1, with their expected results, and hands
 * them to the tests from a cache folder. `reference_set` builds the set on its first call in a
 * process; `build` makes the folder, or waits for another process to do so, and `load_run` reads
 * one model's part. The file `done` marks a complete folder: it is written last, in a work folder
 * of the process's own, which is then renamed into place. A failed build is reported to gtest as
 * well as by a null result, so a test must be running.
 */
#include "reference_fixture.hpp"

#include <zevrat/whisper/whisper_params.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zevrat::whisper::testing {

namespace {

    // Gives the first interpreter that can import NumPy, or an empty string. The system's own is
    // tried before whatever `PATH` finds.
    std::string python_with_numpy()
    {
        for (char const* candidate : { "/usr/bin/python3", "python3" }) {
            std::string const command = std::string(candidate) + " -c 'import numpy' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0)
                return candidate;
        }
        return {};
    }

    bool run(std::string const& command)
    {
        int const status = std::system(command.c_str());
        // The status is the raw one from `system`: a command that exits with 1 shows as 256.
        if (status != 0)
            ADD_FAILURE() << "command failed (" << status << "): " << command;
        return status == 0;
    }

    std::vector<float> test_signal()
    {
        // A tone that swells and fades, with a little noise-like harmonic.
        std::vector<float> samples(3 * 16000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            double const t = static_cast<double>(i) / 16000.0;
            // The tone's envelope is zero at 0 s and 3 s and full at 1.5 s; the sum stays within
            // 0.35 of zero.
            samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) * std::sin(std::numbers::pi * t / 3)
                + 0.05 * std::sin(2 * std::numbers::pi * 3100 * t + 5 * std::sin(t * 40)));
        }
        return samples;
    }

    bool load_run(std::filesystem::path const& dir, std::string const& name, ReferenceRun& run)
    {
        run.model = dir / (name + ".bin");
        run.mel = read_floats(dir / name / "mel.f32");
        run.encoder = read_floats(dir / name / "encoder.f32");
        run.logits = read_floats(dir / name / "logits.f32");
        std::ifstream greedy(dir / name / "greedy.txt");
        std::int32_t token;
        while (greedy >> token)
            run.greedy.push_back(token);
        // A missing file reads as empty, so this also catches results that were never written.
        return !run.mel.empty() && !run.encoder.empty() && !run.logits.empty() && !run.greedy.empty();
    }

    std::unique_ptr<ReferenceSet> build()
    {
        std::filesystem::path const script = ZEVRAT_WHISPER_REFERENCE;
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        auto const hash = std::hash<std::string> {}(text.str());
        auto set = std::make_unique<ReferenceSet>();
        set->samples = test_signal();
        set->dir = std::filesystem::path(ZEVRAT_WHISPER_REFERENCE_CACHE) / std::to_string(hash);
        std::filesystem::create_directories(set->dir.parent_path());
        // Test processes start together: one makes the results while the
        // others wait for them (and make their own if it never finishes).
        std::filesystem::path const claim = set->dir.string() + ".making";
        // Gives the claim back on every way out, early returns included, but only in the process
        // that holds it: one that merely waited must not remove another's.
        struct Claim {
            std::filesystem::path path;
            bool held = false;
            ~Claim()
            {
                std::error_code ignored;
                if (held)
                    std::filesystem::remove(path, ignored);
            }
        } held_claim { claim };
        // `create_directory` is true only for the process that made the folder, so one of several
        // gets the claim. The others wait up to 1200 * 100 ms, two minutes.
        if (!std::filesystem::exists(set->dir / "done")
            && !(held_claim.held = std::filesystem::create_directory(claim))) {
            for (int i = 0; i < 1200 && !std::filesystem::exists(set->dir / "done"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!std::filesystem::exists(set->dir / "done")) {
            auto const python = python_with_numpy();
            if (python.empty()) {
                ADD_FAILURE() << "no Python 3 with NumPy (Debian package python3-numpy)";
                return nullptr;
            }
            // Made beside the cache folder, so the finished results move
            // into place by a rename on the same file system (a /tmp of its
            // own, a tmpfs, could not take it there).
            struct Scratch {
                std::filesystem::path path;
                ~Scratch()
                {
                    std::error_code ignored;
                    // After a successful rename nothing is left at this path; after a failed
                    // command or a lost race this clears the work.
                    std::filesystem::remove_all(path, ignored);
                }
            } const scratch { set->dir.string() + ".work-" + std::to_string(::getpid()) };
            auto const& work = scratch.path;
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work);
            write_floats(work / "samples.f32", set->samples);
            for (std::string type : { "f32", "q5_1" }) {
                std::filesystem::create_directories(work / type);
                auto const model = (work / (type + ".bin")).string();
                if (!run(python + " " + script.string() + " make-model --type " + type + " --out " + model)
                    || !run(python + " " + script.string() + " forward --model " + model + " --samples "
                        + (work / "samples.f32").string() + " --out " + (work / type).string()))
                    return nullptr;
            }
            // The temporary stream closes at the end of this statement, so the mark is written
            // before the rename.
            std::ofstream(work / "done") << "ok\n";
            // Another test process may have finished first; either copy serves.
            std::error_code ignored;
            // A folder that is already filled makes the rename fail. The error is ignored because
            // `load_run` below judges whatever folder is in place.
            std::filesystem::rename(work, set->dir, ignored);
        }
        if (!load_run(set->dir, "f32", set->f32) || !load_run(set->dir, "q5_1", set->q5_1)) {
            ADD_FAILURE() << "the reference's results in " << set->dir << " are incomplete";
            return nullptr;
        }
        return set;
    }

}

SlotReset::~SlotReset()
{
    // A test's callback may refer to that test's local variables; the replacement keeps a later
    // run from calling it.
    EXPECT_TRUE(FullParams::set_progress_callback(std::make_shared<ProgressCallback const>([](int) { })));
    EXPECT_TRUE(FullParams::set_abort_callback(std::make_shared<AbortCallback const>([] { return false; })));
}

ReferenceSet const* reference_set()
{
    // Built once per process. A failure is kept as null too, so later calls fail at once instead
    // of running the script again.
    static std::unique_ptr<ReferenceSet> const set = build();
    if (!set)
        ADD_FAILURE() << "no reference results";
    return set.get();
}

std::vector<float> read_floats(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values;
    float value;
    // Only whole floats count: 10 bytes give two values, and the last 2 bytes are dropped.
    while (in.read(reinterpret_cast<char*>(&value), sizeof value))
        values.push_back(value);
    return values;
}

void write_floats(std::filesystem::path const& path, std::vector<float> const& values)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

double max_difference(std::vector<float> const& a, std::vector<float> const& b)
{
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    // Unequal lengths have already failed the test; the shared part is still compared, without
    // reading past either end.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

}
