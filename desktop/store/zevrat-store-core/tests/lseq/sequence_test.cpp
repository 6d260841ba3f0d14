/*
 * Checks how keys compare, the fixed middle part of a new key, its random tail, and placement in
 * an id-keyed map. Because the last three characters of a made key are random, the tests either
 * cut them off with `middle_of` and compare the rest exactly, or assert properties such as order
 * and alphabet. Two pieces of process-wide state are replaced on the way: the seeded test installs
 * its random source for one loop pass at a time, and the failure test puts the earlier log sink
 * back before it asserts anything.
 */
#include <zevrat/base/log.hpp>
#include <zevrat/platform/random.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>

using namespace zevrat::store_core;

namespace {

struct Item {
    std::string id;
    LSeq seq;
};

using Items = std::map<std::string, Item>;

// Each string serves as both map key and item `id`; a repeated id keeps its first item, since
// emplace does not overwrite. The map iterates by id, so keys given in another order show that
// results follow `seq`.
Items make_items(std::initializer_list<std::pair<char const*, char const*>> id_and_key)
{
    Items items;
    for (auto [id, key] : id_and_key)
        items.emplace(id, Item { id, LSeq { key } });
    return items;
}

std::string middle_of(LSeq const& key)
{
    // The middle part is never empty: even two empty bounds yield 'O'. With the tail that makes at
    // least four characters.
    EXPECT_GE(key.value.size(), 4u);
    return key.value.substr(0, key.value.size() - sequence::tail_length);
}

// An empty string passes, so callers that care about length check it themselves.
bool in_key_alphabet(std::string const& key)
{
    for (unsigned char ch : key) {
        if (ch < sequence::lowest_key_char || ch > sequence::highest_key_char)
            return false;
    }
    return true;
}

class CapturingSink final : public zevrat::log::Sink {
public:
    // Accepts every level and target, so no record is filtered out before `write`.
    bool enabled(zevrat::log::Level, std::string_view) const override { return true; }
    void write(zevrat::log::Record const& record) override
    {
        // Guards concurrent writers only; the test reads `lines` without the lock, after this sink
        // has been replaced.
        std::lock_guard lock(m_mutex);
        lines.push_back(fmt::format("{} {} {}", zevrat::log::level_name(record.level), record.target, record.message));
    }
    void flush() override { }

    std::vector<std::string> lines;

private:
    std::mutex m_mutex;
};

}

TEST(LSeq, ComparesBytesUnsignedWithPrefixFirst)
{
    EXPECT_LT(LSeq { "a" }, LSeq { "a!" });
    // 0xc3 is 195 as an unsigned byte, above '}' at 125; compared as a signed char it would be
    // negative and sort first.
    EXPECT_LT(LSeq { "}" }, LSeq { "\xc3\xa9" });
    EXPECT_LT(LSeq { "" }, LSeq { "!" });
    EXPECT_EQ(LSeq { "ab" }, LSeq { "ab" });
}

TEST(LSeq, MidpointTable)
{
    using Bound = std::optional<std::string_view>;
    struct Case {
        char const* name;
        Bound lower, upper;
        std::string_view expected;
    };
    // Bounds are padded to equal length, lower with '!' and upper with '~', then halved position
    // by position. For "ab" and "b", 'a' and 'b' differ by one, so 'a' is copied; then 'b' (98)
    // and the padding '~' (126) give 98 + 14 = 112, 'p'. For "a" and "b" the copy equals the lower
    // bound, so 'O' is appended.
    Case const cases[] = {
        { "both absent", std::nullopt, std::nullopt, "O" },
        { "a and c", "a", "c", "b" },
        { "a and b", "a", "b", "aO" },
        { "ab and b", "ab", "b", "ap" },
        { "ab and ad", "ab", "ad", "ac" },
        { "key and absent upper", "Oabc", std::nullopt, "f" },
        { "absent lower", std::nullopt, "O", "8" },
        { "lower just below the highest character", "}", std::nullopt, "}O" },
        // Bytes outside the alphabet are never copied into a key.
        { "non-ASCII lower carries into its prefix", "a\xc3\xa9", std::nullopt, "p" },
        { "non-ASCII lower with nothing above it", "\xc3\xa9", std::nullopt, "}O" },
        { "control byte in lower", "a\x01", "b", "aO" },
        { "non-ASCII upper", "a", "\xff", "o" },
        { "control byte in upper", "a", "b\x01", "aO" },
        // An upper bound at or below the lower one gives the lower bound
        // followed by the middle character: just above the lower bound.
        { "upper below lower", "m", "c", "mO" },
        { "upper equal to lower", "Oabc", "Oabc", "OabcO" },
        { "one character, equal", "a", "a", "aO" },
        { "upper is lower and '!'s", "a", "a!!", "a!!O" },
    };
    for (auto const& c : cases) {
        // Names the failing row, since EXPECT lets the loop run on through the rest of the table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sequence::midpoint(c.lower, c.upper), c.expected);
    }
}

TEST(LSeq, BetweenIsMiddlePartAndRandomTail)
{
    LSeq first = first_key();
    ASSERT_EQ(first.value.size(), 4u);
    EXPECT_EQ(first.value[0], 'O');
    EXPECT_TRUE(in_key_alphabet(first.value));

    LSeq lower { "ab" };
    LSeq upper { "ad" };
    // Ten keys with the same bounds share the middle part; their tails differ
    // (a coincidence of all ten has probability far below 1 in 10^17).
    std::set<std::string> tails;
    for (int i = 0; i < 10; ++i) {
        LSeq key = between(lower, upper);
        EXPECT_EQ(middle_of(key), "ac");
        EXPECT_TRUE(in_key_alphabet(key.value));
        // The middle part "ac" takes two characters, so the tail starts at index 2.
        tails.insert(key.value.substr(2));
    }
    EXPECT_GT(tails.size(), 1u);
}

// The tails come from the process's random source: a test that seeds it gets
// the same keys on every run.
TEST(LSeq, SeededSourceGivesTheSameKeys)
{
    std::vector<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        // Built anew in each pass so that both runs start from the same state. The guard is
        // declared after the generator and is therefore destroyed before it.
        zevrat::platform::SeededRandom seeded(2024);
        zevrat::platform::ScopedRandomSource installed(seeded);
        LSeq cursor = first_key();
        std::string keys = cursor.value;
        for (int i = 0; i < 5; ++i)
            keys += " " + next_key(cursor).value;
        runs.push_back(keys);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(LSeq, TailCharactersCoverTheWholeAlphabet)
{
    std::set<char> seen;
    // 6000 characters are drawn from an alphabet of 93. The chance that any one of them never
    // turns up is about 93 * (92/93)^6000, below 1 in 10^25.
    for (int i = 0; i < 2000; ++i) {
        for (char ch : sequence::random_tail())
            seen.insert(ch);
    }
    EXPECT_EQ(seen.size(), 93u);
    EXPECT_EQ(*seen.begin(), '!');
    EXPECT_EQ(*seen.rbegin(), '}');
}

TEST(LSeq, NextKeysStartWithTheDocumentedCharacters)
{
    LSeq cursor = first_key();
    std::string firsts;
    LSeq previous = cursor;
    for (int i = 0; i < 8; ++i) {
        LSeq key = next_key(cursor);
        EXPECT_EQ(cursor, key);
        EXPECT_GT(key, previous);
        previous = key;
        firsts += key.value[0];
    }
    // With no upper bound each step goes half way to '~' (126), rounded down: 'O' 79, 'f' 102, 'r'
    // 114, 'x' 120, '{' 123, '|' 124, '}' 125. From '}' the gap is one, so '}' is copied and the
    // key grows at later positions instead.
    EXPECT_EQ(firsts.substr(0, 6), "frx{|}");
    EXPECT_EQ(firsts.substr(6), "}}");
}

// Random inserts between neighbours must keep every key strictly between them
// and inside the alphabet, however deep the keys grow.
TEST(LSeq, RandomInsertsBetweenNeighboursStayOrdered)
{
    // Fixes the choice of slots only; the tails come from the process's random source, so the keys
    // themselves may differ between runs.
    std::mt19937 random(12345);
    std::vector<LSeq> keys { first_key() };
    for (int i = 0; i < 10000; ++i) {
        // Both ends are included: slot 0 has no lower bound and slot `keys.size()` no upper one.
        // The pointers taken below refer into `keys` and are used only before the insert, which
        // may move the elements.
        std::size_t slot = std::uniform_int_distribution<std::size_t>(0, keys.size())(random);
        LSeq const* lower = slot > 0 ? &keys[slot - 1] : nullptr;
        LSeq const* upper = slot < keys.size() ? &keys[slot] : nullptr;
        LSeq key = between(lower, upper);
        ASSERT_TRUE(in_key_alphabet(key.value)) << key.value;
        if (lower) {
            ASSERT_GT(key, *lower);
        }
        if (upper) {
            ASSERT_LT(key, *upper) << "lower " << (lower ? lower->value : "-") << " upper " << upper->value;
        }
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(slot), key);
    }
    // Each pass compared the new key with its two neighbours only; this checks the list as a
    // whole.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// Hand-edited bounds must not yield keys outside the alphabet or below the
// lower bound whenever an alphabet key above it exists.
TEST(LSeq, ForeignBoundsGiveAlphabetKeysAboveLower)
{
    std::mt19937 random(99);
    for (int i = 0; i < 2000; ++i) {
        auto random_key = [&] {
            // The zero bytes are filler, each overwritten with a value from 1 to 255. Nothing
            // orders the two bounds, so `upper` often sorts below `lower`, and the key must still
            // land above `lower`.
            std::string key(std::uniform_int_distribution<int>(1, 5)(random), '\0');
            for (auto& ch : key)
                ch = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
            return LSeq { key };
        };
        LSeq lower = random_key();
        LSeq upper = random_key();
        LSeq key = between(lower, upper);
        ASSERT_TRUE(in_key_alphabet(key.value));
        // Some key of the alphabet sorts above the lower bound unless it
        // starts with '}'s followed by a byte above '}'.
        auto run = lower.value.find_first_not_of('}');
        // A bound made only of '}' has room, because a longer key sorts above it. So has "}a\xff",
        // where the 'a' can carry to 'b', but "}\xff" has nothing left to raise.
        bool room_above
            = run == std::string::npos || static_cast<unsigned char>(lower.value[run]) <= sequence::highest_key_char;
        if (room_above) {
            ASSERT_GT(key, lower) << "lower " << lower.value;
        }
    }
}

TEST(LSeq, SortedItemsBreakTiesById)
{
    // "c" comes last by id but first by key; "a" and "b" share a key, so their ids decide.
    auto items = make_items({ { "b", "M" }, { "a", "M" }, { "c", "A" } });
    auto ordered = sorted_items(items);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0]->id, "c");
    EXPECT_EQ(ordered[1]->id, "a");
    EXPECT_EQ(ordered[2]->id, "b");
}

TEST(LSeq, Neighbours)
{
    // Key order is z, x, y while the map holds x, y, z, so neighbours taken from map order would
    // fail here.
    auto items = make_items({ { "x", "B" }, { "y", "C" }, { "z", "A" } });
    auto middle = neighbours(items, "x");
    ASSERT_NE(middle.item, nullptr);
    EXPECT_EQ(middle.previous->id, "z");
    EXPECT_EQ(middle.item->id, "x");
    EXPECT_EQ(middle.next->id, "y");

    auto first = neighbours(items, "z");
    EXPECT_EQ(first.previous, nullptr);
    EXPECT_EQ(first.next->id, "x");

    auto missing = neighbours(items, "nope");
    EXPECT_EQ(missing.previous, nullptr);
    EXPECT_EQ(missing.item, nullptr);
    EXPECT_EQ(missing.next, nullptr);

    auto only = make_items({ { "o", "O" } });
    auto alone = neighbours(only, "o");
    EXPECT_EQ(alone.item->id, "o");
    EXPECT_EQ(alone.previous, nullptr);
    EXPECT_EQ(alone.next, nullptr);
}

TEST(LSeq, InsertRelativePlacesBetweenNeighbours)
{
    auto items = make_items({ { "a", "B" }, { "b", "D" }, { "c", "F" } });
    using Id = std::optional<std::string_view>;
    struct Case {
        char const* name;
        Id after, before;
        std::string_view middle;
    };
    // The keys are 'B' 66, 'D' 68 and 'F' 70. After "c" the upper bound is '~' (126), giving 70 +
    // 28 = 98, 'b'; before "a" the lower bound is '!' (33), giving 33 + 16 = 49, '1'.
    Case const cases[] = {
        { "after the first", "a", std::nullopt, "C" },
        { "after the last has no upper bound", "c", std::nullopt, "b" },
        { "before the first has no lower bound", std::nullopt, "a", "1" },
        { "before the last", std::nullopt, "c", "E" },
        { "after wins over before", "a", "c", "C" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = insert_relative(items, c.after, c.before);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(middle_of(*key), c.middle);
    }

    // Neither id names an item, yet the call succeeds, because an empty map is handled before the
    // ids are looked at.
    Items empty;
    auto first = insert_relative(empty, "a", "b");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(middle_of(*first), "O");
}

// Items with equal keys leave no key between them: an insert after the first
// of a tie lands just past the tie, before the next key.
TEST(LSeq, InsertAfterATiedKeyLandsBeforeTheNextKey)
{
    // The bounds for an insert after "t1" are "a" and "a", so the middle part is "aO". 'O' sorts
    // just below 'P', which keeps the new key under "aP" whatever its tail.
    auto items = make_items({ { "t1", "a" }, { "t2", "a" }, { "n", "aP" } });
    auto key = insert_relative(items, "t1", std::nullopt);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(middle_of(*key), "aO");
    items.emplace("new", Item { "new", *key });
    auto ordered = sorted_items(items);
    ASSERT_EQ(ordered.size(), 4u);
    EXPECT_EQ(ordered[0]->id, "t1");
    EXPECT_EQ(ordered[1]->id, "t2");
    EXPECT_EQ(ordered[2]->id, "new");
    EXPECT_EQ(ordered[3]->id, "n");
}

TEST(LSeq, InsertRelativeFailureListsItemsInKeyOrder)
{
    auto sink = std::make_shared<CapturingSink>();
    auto previous_sink = zevrat::log::sink();
    zevrat::log::set_sink(sink);

    auto items = make_items({ { "s1", "M" }, { "s0", "C" } });
    // "s1" exists, but an `after` that is given and not found fails without falling back to
    // `before`.
    auto unknown_after = insert_relative(items, "missing", "s1");
    auto no_ids = insert_relative(items, std::nullopt, std::nullopt);
    // Restored before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the capturing sink installed.
    zevrat::log::set_sink(previous_sink);

    ASSERT_TRUE(unknown_after.is_error());
    EXPECT_EQ(unknown_after.error().message(), "Unable to generate lseq for sequence");
    ASSERT_TRUE(no_ids.is_error());
    EXPECT_EQ(no_ids.error().message(), "Unable to generate lseq for sequence");

    std::vector<std::string> expected {
        "WARN zevrat_store_core::sequence Unable to generate lseq for sequence, dumping items information:",
        "WARN zevrat_store_core::sequence  Previous ID: Some(\"missing\")",
        "WARN zevrat_store_core::sequence  Following ID: Some(\"s1\")",
        "WARN zevrat_store_core::sequence  Items:",
        "WARN zevrat_store_core::sequence   - 0: s0",
        "WARN zevrat_store_core::sequence   - 1: s1",
    };
    // Each failed call writes four heading records and one per item, so two calls over two items
    // make 12. The second call starts at index 6, which puts its previous-id record at index 7.
    ASSERT_EQ(sink->lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(sink->lines.begin(), sink->lines.begin() + 6), expected);
    EXPECT_EQ(sink->lines[7], "WARN zevrat_store_core::sequence  Previous ID: None");
}
