#pragma once

// BLAKE3 with its default 32-byte output and no key: the digest behind task
// request hashes. A portable implementation without SIMD (Debian 12 ships no
// library); checked against the official test vectors, which `b3sum`
// regenerates (tests/data/blake3_vectors.txt).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zevrat::task {

class Blake3 {
public:
    static constexpr std::size_t digest_size = 32;
    using Digest = std::array<std::uint8_t, digest_size>;

    Blake3();

    // Feeds more input; any split of the input into calls gives the same digest.
    void update(std::span<std::uint8_t const> bytes);
    void update(std::string_view text)
    {
        update(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
    }

    // The digest of everything fed so far. The hasher stays usable: more input
    // may follow and a later call includes it.
    Digest finalize() const;

    static Digest hash(std::string_view text)
    {
        Blake3 hasher;
        hasher.update(text);
        return hasher.finalize();
    }

private:
    static constexpr std::size_t chunk_len = 1024;
    static constexpr std::size_t block_len = 64;
    using Words = std::array<std::uint32_t, 8>;

    struct Chunk {
        Words cv;
        std::uint64_t counter = 0;
        std::array<std::uint8_t, block_len> block {};
        std::uint8_t buffered = 0;
        std::uint8_t blocks_compressed = 0;

        std::size_t len() const { return std::size_t(blocks_compressed) * Blake3::block_len + buffered; }
    };

    void add_chunk_cv(Words cv, std::uint64_t total_chunks);

    Chunk m_chunk;
    // One chaining value per completed subtree, at most one per level: 54
    // levels cover 2^64 bytes.
    std::array<Words, 54> m_stack {};
    std::size_t m_stack_len = 0;
};

// Lowercase hexadecimal, the high nibble of each byte first.
std::string to_hex(std::span<std::uint8_t const> bytes);

// The 64 lowercase hex digits of the BLAKE3 digest of `text`.
std::string blake3_hex(std::string_view text);

}
