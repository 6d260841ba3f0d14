// Outside values in log records: the bound on one value and the back-off of a
// failure that repeats. The facade's bound on a whole record is with its
// redaction.

#include <zevrat/base/repeat.hpp>
#include <zevrat/base/text.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace zevrat {
namespace bounded_test {

    TEST(LogValue, KeepsBothEndsAndSaysTheWholeLength)
    {
        std::string const ten_mb = "head" + std::string(10 << 20, 'x') + "tail";
        auto shown = log_value(ten_mb);
        EXPECT_LE(shown.size(), log_value_bound + 64);
        EXPECT_TRUE(shown.starts_with("headxx"));
        EXPECT_TRUE(shown.ends_with("xxtail"));
        EXPECT_NE(shown.find(fmt::format("[... {} of {} bytes left out ...]", ten_mb.size() - log_value_bound,
                      ten_mb.size())),
            std::string::npos)
            << shown.substr(0, 100);
        // Short values, and values just above the bound, stay whole.
        EXPECT_EQ(log_value("short"), "short");
        std::string const near(log_value_bound + 64, 'n');
        EXPECT_EQ(log_value(near), near);
        // A cut never splits a character: the ends keep whole ones only.
        std::string const accents = std::string(2047, 'a') + "\xc3\xa9" + std::string(5000, 'm') + "\xc3\xa9"
            + std::string(2047, 'z');
        auto cut = log_value(accents);
        EXPECT_TRUE(cut.starts_with(std::string(2047, 'a') + "[... "));
        EXPECT_TRUE(cut.ends_with(" bytes left out ...]" + std::string(2047, 'z')));
    }

    TEST(RepeatedFailure, LogsAtDoublingCountsThenEveryWidestGap)
    {
        RepeatedFailure failures;
        std::vector<std::uint64_t> logged;
        std::vector<std::string> notes;
        for (int i = 0; i < 4100; ++i) {
            if (auto note = failures.count()) {
                logged.push_back(failures.failures());
                notes.push_back(*note);
            }
        }
        EXPECT_EQ(logged,
            (std::vector<std::uint64_t> { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3072, 4096 }));
        EXPECT_EQ(notes.front(), "");
        EXPECT_EQ(notes[1], " (2 failures in a row)");
        EXPECT_EQ(notes.back(), " (4096 failures in a row)");
        // A success starts afresh: the next failure is logged as a first.
        failures.reset();
        EXPECT_EQ(failures.count(), std::optional<std::string>(""));
        EXPECT_EQ(failures.count(), std::optional<std::string>(" (2 failures in a row)"));
        EXPECT_EQ(failures.count(), std::nullopt);
    }

}
}
