// Random stores and random patches go through every writer and reader they
// have (compact text, value tree, buffered value, pretty text) and come back
// equal to the original. The values are filled from the types' own JSON
// descriptions, so every field, variant and nesting of the schema takes part.

#include <zevrat/store/json.hpp>
#include <zevrat/store/store_json.hpp>
#include <zevrat/store/testing/json_filler.hpp>

#include <gtest/gtest.h>

using namespace zevrat::store;
namespace json = zevrat::json;

namespace {

using zevrat::store::testing::Filler;

template<typename T> void round_trip(T const& value)
{
    std::string text = store_to_text(value);
    auto from_text = store_from_text<T>(text);
    ASSERT_TRUE(from_text) << from_text.error().to_string() << "\n" << text;
    EXPECT_TRUE(*from_text == value) << text;

    auto from_value = store_from_value<T>(store_to_value(value));
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    EXPECT_TRUE(*from_value == value);

    auto buffered = json::parse_buffered(text);
    ASSERT_TRUE(buffered);
    auto from_buffered = store_from_buffered<T>(std::move(*buffered));
    ASSERT_TRUE(from_buffered) << from_buffered.error().to_string();
    EXPECT_TRUE(*from_buffered == value);

    auto from_pretty = store_from_text<T>(store_to_pretty_text(value));
    ASSERT_TRUE(from_pretty) << from_pretty.error().to_string();
    EXPECT_TRUE(*from_pretty == value);

    // Writing what was read gives the same bytes again.
    EXPECT_EQ(store_to_text(*from_text), text);
}

}

TEST(StoreJsonProperty, RandomStoresRoundTrip)
{
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Filler filler(seed);
        Store store;
        filler.fill(store);
        round_trip(store);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(StoreJsonProperty, RandomPatchRecordsRoundTrip)
{
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        Filler filler(seed * 7919);
        PatchRecords records;
        filler.fill(records);
        GenericPatchRecord record;
        filler.fill(record);
        records.push_back(record);
        round_trip(records);
        round_trip(record.patch->kind);
        if (::testing::Test::HasFailure())
            return;
    }
}
