/*
 * Runs a table of cases through next_scene_name and compares each result exactly. The expected
 * values show the scheme: the base is trimmed and cut down to a prefix and a number, existing
 * names starting with that prefix offer their own numbers, and the result is one above the
 * highest.
 */
#include <zevrat/store/project/utils/scene_names.hpp>

#include <gtest/gtest.h>

using zevrat::store::project::utils::next_scene_name;

TEST(SceneNames, NextName)
{
    struct Case {
        char const* name;
        // Absent differs from blank: std::nullopt falls back to the prefix "Scene", while a blank
        // base leaves an empty prefix that matches every existing name, so 4 and 6 in use give "
        // 7".
        std::optional<std::string_view> base;
        // The base need not be listed here, since its own number counts too: "Scene 007" with no
        // scenes gives "Scene 8".
        std::vector<std::string> existing;
        std::string_view expected;
    };
    // Numbers are signed 32-bit. 2147483647 plus one wraps to -2147483648, while 2147483648 in an
    // existing name does not fit and is ignored. "Part +4" reads as 4, but "Part +" and "Part 5x"
    // hold no number, hence "Part 5".
    Case const cases[] = {
        { "largest number in use", "Scene 3", { "Scene 1", "Scene 3", "Scene 7" }, "Scene 8" },
        { "base without a number", "Intro", { "Intro" }, "Intro 2" },
        { "no base name", std::nullopt, { "Intro", "Scene" }, "Scene 2" },
        { "no base name with numbered scenes", std::nullopt, { "Scene 4", "Scene 9 " }, "Scene 10" },
        { "number glued to the word", "Take12", { "Take12", "Take13" }, "Take13" },
        { "text after the last digit is dropped", "Scene 2 (alt)", { "Scene 2 (alt)" }, "Scene 3" },
        { "accented prefix glued to its number",
            "Caf\xc3\xa9"
            "2",
            {},
            "Caf\xc3\xa9"
            "3" },
        { "accented prefix", "Sc\xc3\xa8ne 4", { "Sc\xc3\xa8ne 4" }, "Sc\xc3\xa8ne 5" },
        { "leading zeros", "Scene 007", {}, "Scene 8" },
        { "a longer word with the same start counts", "Scene 1", { "Scenery 9" }, "Scene 10" },
        { "white space only base", "   ", { "Alpha 4", "Beta 6", "Gamma" }, " 7" },
        { "base is trimmed", "  Shot 2  ", { "Shot 5" }, "Shot 6" },
        { "signed numbers in use", "Part 1", { "Part +4", "Part -9", "Part +", "Part 5x" }, "Part 5" },
        { "only negative numbers in use", "Part", { "Part -3" }, "Part 2" },
        { "non-ASCII digits end the prefix but give 1", "Scene \xd9\xa3", { "Scene \xd9\xa3" }, "Scene 2" },
        { "superscript counts as numeric", "Scene x\xc2\xb2", {}, "Scene x2" },
        { "own number beyond 32 bits counts as 1", "Scene 99999999999", {}, "Scene 2" },
        { "existing number beyond 32 bits does not count", "Scene 1", { "Scene 2147483648" }, "Scene 2" },
        { "wraps around at the largest number", "Scene 2147483647", {}, "Scene -2147483648" },
        { "largest existing number wraps", "Scene 1", { "Scene 2147483647" }, "Scene -2147483648" },
        { "case-sensitive match", "Scene 1", { "scene 9" }, "Scene 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_scene_name(c.base, c.existing), c.expected);
    }
}
