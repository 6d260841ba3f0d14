// The chunked list behind a transcription's tokens: a copy shares its chunks
// and never sees what is added to the other, and equality is by content
// however the elements are chunked.

#include <zevrat/store/token_list.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevrat::store {
namespace {

    using Ints = ChunkedList<int>;
    constexpr int chunk = static_cast<int>(Ints::chunk_size);

    Ints counting(int count, int from = 0)
    {
        Ints list;
        for (int i = 0; i < count; ++i)
            list.push_back(from + i);
        return list;
    }

    std::vector<int> elements(Ints const& list) { return std::vector<int>(list.begin(), list.end()); }

    std::vector<int> counted(int count, int from = 0)
    {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(from + i);
        return out;
    }

    TEST(ChunkedListTest, FillsChunksInOrder)
    {
        for (int count : { 0, 1, chunk - 1, chunk, chunk + 1, 3 * chunk + 5 }) {
            SCOPED_TRACE(count);
            Ints list = counting(count);
            EXPECT_EQ(list.size(), static_cast<std::size_t>(count));
            EXPECT_EQ(list.empty(), count == 0);
            EXPECT_EQ(list.chunks().size(), static_cast<std::size_t>((count + chunk - 1) / chunk));
            EXPECT_EQ(elements(list), counted(count));
            if (count > 0) {
                EXPECT_EQ(list.front(), 0);
                EXPECT_EQ(list.back(), count - 1);
                EXPECT_EQ(list[static_cast<std::size_t>(count / 2)], count / 2);
            }
        }
    }

    // Adding to a copy, or to the original after copying, starts a chunk of
    // its own: the shared last chunk is never written through.
    TEST(ChunkedListTest, CopiesShareChunksAndStayApart)
    {
        Ints original = counting(chunk + 10);
        Ints copy = original;
        EXPECT_EQ(copy.chunks(), original.chunks());
        copy.push_back(-1);
        original.push_back(-2);
        EXPECT_EQ(elements(original), [] {
            auto v = counted(chunk + 10);
            v.push_back(-2);
            return v;
        }());
        EXPECT_EQ(copy.back(), -1);
        EXPECT_EQ(copy.size(), original.size());
        EXPECT_EQ(copy.chunks()[0], original.chunks()[0]);
        EXPECT_EQ(copy.chunks()[1], original.chunks()[1]);
        EXPECT_NE(copy.chunks()[2], original.chunks()[2]);

        // A list that alone holds its last chunk keeps filling it.
        Ints alone = counting(3);
        alone.push_back(3);
        EXPECT_EQ(alone.chunks().size(), 1u);
    }

    TEST(ChunkedListTest, EqualityIsByContent)
    {
        Ints whole = counting(2 * chunk);
        Ints pieces; // the same elements in chunks of other sizes
        pieces.append_chunk(std::make_shared<std::vector<int> const>(counted(7)));
        pieces.append_chunk(std::make_shared<std::vector<int> const>());
        for (int i = 7; i < 2 * chunk; ++i)
            pieces.push_back(i);
        EXPECT_EQ(pieces.size(), whole.size());
        EXPECT_EQ(pieces, whole);
        EXPECT_EQ(whole, pieces);

        Ints shared = whole; // shares every chunk
        EXPECT_EQ(shared, whole);
        Ints changed;
        changed.append_chunk(whole.chunks()[0]);
        for (int i = chunk; i < 2 * chunk; ++i)
            changed.push_back(i == 2 * chunk - 1 ? -1 : i);
        EXPECT_NE(changed, whole);
        EXPECT_NE(counting(5), counting(6));
        EXPECT_NE(counting(5), counting(5, 1));
        EXPECT_EQ(Ints {}, counting(0));
    }

}
}
