// The command-line test program as a process, on speech made by espeak-ng
// and the tiny q5_1 model: the whole road from a WAV file to timed tokens,
// and an abort in the middle of the run.

#include "reference_fixture.hpp"

#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace zevrat::whisper {
namespace {

    // The program's printed lines, sorted by their first word. `text` takes whatever is not
    // progress, a segment or a token, so an error message or an exit status ends up there.
    struct Output {
        std::vector<int> progress;
        int segments = 0;
        int tokens = 0;
        bool times_in_order = true;
        std::string text;
    };

    Output parse(std::string const& printed)
    {
        Output out;
        std::istringstream lines(printed);
        std::string line;
        // Below 0, so a first token may start at 0. Each segment line sets it back, which limits
        // the check of the order to the tokens of one segment.
        long long previous_t0 = -1;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "progress") {
                int percent;
                fields >> percent;
                out.progress.push_back(percent);
            } else if (kind == "segment") {
                ++out.segments;
                previous_t0 = -1;
            } else if (kind == "token") {
                long long id, t0, t1;
                fields >> id >> t0 >> t1;
                ++out.tokens;
                // Once false, it stays false. Starts are compared with starts: after a token from
                // 16 to 50 the next may begin at 16 or later, even before 50, while one at 10
                // clears the flag.
                out.times_in_order = out.times_in_order && t0 <= t1 && t0 >= previous_t0;
                previous_t0 = t0;
            } else {
                out.text += line + "\n";
            }
        }
        return out;
    }

    TEST(WhisperCli, TranscribesSpokenWordsAndStopsWhenAborted)
    {
        auto const* set = testing::reference_set();
        ASSERT_TRUE(set);
        test_support::TempDir dir("zevrat-whisper-cli");
        auto const spoken = (dir / "spoken.wav").string();
        auto const wav = (dir / "speech16k.wav").string();
        test_support::run_shell("espeak-ng -w " + spoken + " 'the recorder keeps every word you say'");
        test_support::run_shell("ffmpeg -v error -y -i " + spoken + " -ar 16000 -ac 1 -c:a pcm_s16le " + wav);
        // The file itself is the check, as the results of the two commands above are not looked
        // at.
        ASSERT_TRUE(std::filesystem::exists(wav)) << "espeak-ng and ffmpeg made no speech";

        std::string const command = std::string(ZEVRAT_WHISPER_CLI) + " --model " + set->q5_1.model.string()
            + " --wav " + wav + " --threads 2 --max-tokens 12";
        // The engine's log goes to standard error, which the shell drops.
        auto const full = parse(test_support::run_shell("(" + command + " 2>/dev/null)"));
        EXPECT_EQ(full.text, "");
        ASSERT_FALSE(full.progress.empty());
        EXPECT_EQ(full.progress.back(), 100);
        EXPECT_GE(full.segments, 1);
        EXPECT_GE(full.tokens, 2);
        EXPECT_TRUE(full.times_in_order);

        // `echo` runs after the program in the same subshell, so the exit status arrives as one
        // more printed line and falls into `text`. The program's standard error is dropped here
        // too, so the expected error line has to come on standard output.
        auto const aborted = parse(test_support::run_shell("(" + command + " --abort-after-polls 4 2>/dev/null; echo exit $?)"));
        EXPECT_EQ(aborted.text, "error: Failed to run the decoder.\nexit 1\n");
        EXPECT_EQ(aborted.segments, 0);
    }

}
}
