#include <zevrat/platform/thread_name.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zevrat::platform {
namespace {

    // The system keeps 15 bytes of a name; a cut never splits a character,
    // and a whole character right before the limit stays.
    TEST(ThreadNameTest, LongNamesAreCutOnCharacterBoundaries)
    {
        struct Case {
            std::string_view name, kept;
        };
        constexpr Case cases[] = {
            { "runtime", "runtime" },
            { "cursor-encode-worker-7", "cursor-encode-w" },
            { "decode-worker-\xC3\xA9t\xC3\xA9", "decode-worker-" },      // é would straddle the limit
            { "decode-worke\xC3\xA9t\xC3\xA9", "decode-worke\xC3\xA9t" }, // é ends before it
            { "screen-captur\xE2\x82\xAC", "screen-captur" },             // a three-byte character
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name));
            std::optional<std::string> seen;
            std::thread([&] {
                set_current_thread_name(c.name);
                seen = current_thread_name();
            }).join();
            EXPECT_EQ(seen, std::string(c.kept));
        }
    }

    // A thread nobody named has no name of its own, whatever it inherited.
    TEST(ThreadNameTest, UnnamedThreadsHaveNoName)
    {
        std::optional<std::string> seen { "x" };
        bool main = true;
        std::thread([&] {
            seen = current_thread_name();
            main = on_main_thread();
        }).join();
        EXPECT_EQ(seen, std::nullopt);
        EXPECT_FALSE(main);
        EXPECT_TRUE(on_main_thread());
    }

}
}
