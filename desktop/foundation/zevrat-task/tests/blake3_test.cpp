/*
 * Checks the hasher against digests read from a data file, for input fed whole and in pieces, and
 * checks that finalize can be called in mid-stream. Each file line gives a length, from which
 * input_of rebuilds the input bytes, and the expected hex digest.
 */
#include <zevrat/task/blake3.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

using namespace zevrat::task;

namespace {

struct Vector {
    std::size_t length;
    std::string digest;
};

std::vector<Vector> load_vectors()
{
    // A file that cannot be opened yields an empty list, which the caller's count check catches.
    std::ifstream in(ZEVRAT_TASK_TEST_DATA "/blake3_vectors.txt");
    std::vector<Vector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Vector v;
        fields >> v.length >> v.digest;
        out.push_back(v);
    }
    return out;
}

std::vector<std::uint8_t> input_of(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    // The bytes run from 0 to 250 and start over, so byte 251 is 0 again. As 251 is prime, the
    // pattern does not line up with blocks or chunks.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = std::uint8_t(i % 251);
    return bytes;
}

}

// The official vectors, fed whole and in pieces that straddle block (64) and
// chunk (1024) boundaries: a fault in the buffering of partial blocks or in
// the subtree merging shows at some length and split.
TEST(Blake3, MatchesTheOfficialVectorsWholeAndInPieces)
{
    auto vectors = load_vectors();
    // Stops the test here, since with no vectors the loop would pass without checking anything.
    ASSERT_EQ(vectors.size(), 22u);
    for (auto const& v : vectors) {
        SCOPED_TRACE(v.length);
        auto input = input_of(v.length);
        Blake3 whole;
        whole.update(input);
        EXPECT_EQ(to_hex(whole.finalize()), v.digest);

        for (std::size_t piece : { std::size_t(1), std::size_t(63), std::size_t(65), std::size_t(1023), std::size_t(3000) }) {
            SCOPED_TRACE(piece);
            Blake3 split;
            // The last piece may be short: 65 bytes in pieces of 63 go in as 63 and 2. For length
            // 0 the hasher is finalized without any update.
            for (std::size_t at = 0; at < input.size(); at += piece)
                split.update(std::span(input).subspan(at, std::min(piece, input.size() - at)));
            EXPECT_EQ(to_hex(split.finalize()), v.digest);
        }
    }
}

TEST(Blake3, FinalizeLeavesTheHasherUsable)
{
    Blake3 hasher;
    hasher.update(std::string_view("ab"));
    auto first = hasher.finalize();
    // A second call must give the same digest, and later input must continue from "ab".
    EXPECT_EQ(first, hasher.finalize());
    hasher.update(std::string_view("c"));
    EXPECT_EQ(hasher.finalize(), Blake3::hash("abc"));
    EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}
