/*
 * Checks the random sources at three levels: raw bytes from seeded generators, ids drawn through
 * the process-wide source, and numbers below a bound. Fixed seeds make those results repeat
 * exactly, while the id format test draws from whichever source the process starts with.
 */
#include <zevrat/platform/random.hpp>

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace zevrat::platform {
namespace {

    // The odd length of 37 makes a source that works in 4- or 8-byte words deal with a partial
    // last word.
    std::array<std::byte, 37> draw(RandomSource& source)
    {
        std::array<std::byte, 37> bytes {};
        source.fill(bytes);
        return bytes;
    }

    TEST(RandomTest, SeededSourceIsReproducible)
    {
        SeededRandom first(42), second(42), other(43);
        auto a = draw(first);
        EXPECT_EQ(a, draw(second));
        EXPECT_NE(a, draw(other));
        EXPECT_NE(a, draw(first)) << "the stream goes on";
    }

    // A test that installs a seeded source gets the same ids on every run, and
    // the process's own source comes back afterwards.
    TEST(RandomTest, InstalledSourceFeedsEveryDrawUntilRemoved)
    {
        RandomSource* system = &random_source();
        std::string first_run;
        // Each pass builds a new generator from seed 7, so both start at the same point in the
        // stream. The guard is declared after the generator and is therefore destroyed first,
        // while the source it installed still exists.
        for (int run = 0; run < 2; ++run) {
            SeededRandom seeded(7);
            ScopedRandomSource installed(seeded);
            EXPECT_EQ(&random_source(), &seeded);
            std::string ids = random_uuid() + random_uuid();
            if (run == 0)
                first_run = ids;
            else
                EXPECT_EQ(ids, first_run);
        }
        EXPECT_EQ(&random_source(), system);
        EXPECT_NE(random_uuid(), random_uuid());
    }

    TEST(RandomTest, UuidIsVersionFourOfTheStandardVariant)
    {
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            auto id = random_uuid();
            ASSERT_EQ(id.size(), 36u);
            for (std::size_t at : { 8, 13, 18, 23 })
                EXPECT_EQ(id[at], '-') << id;
            EXPECT_EQ(id[14], '4') << id;
            // The variant bits 10 lead this hex digit, which leaves 8, 9, a or b.
            EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
            EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
            seen.insert(id);
        }
        EXPECT_EQ(seen.size(), 200u);
    }

    // Every value below the bound turns up, and nothing at or above it.
    TEST(RandomTest, BelowCoversTheWholeRange)
    {
        SeededRandom seeded(1);
        for (std::uint32_t bound : { 1u, 2u, 93u }) {
            SCOPED_TRACE(bound);
            std::set<std::uint32_t> values;
            // With bound 93, 5000 draws give about 54 per value, so a missing one points to a
            // skewed range.
            for (int i = 0; i < 5000; ++i) {
                auto value = seeded.below(bound);
                ASSERT_LT(value, bound);
                values.insert(value);
            }
            EXPECT_EQ(values.size(), bound);
        }
    }

}
}
