#include <zevrat/task/blake3.hpp>

#include <algorithm>
#include <bit>
#include <cstring>

namespace zevrat::task {

namespace {

    constexpr std::array<std::uint32_t, 8> iv = {
        0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
    };

    constexpr std::uint32_t chunk_start = 1 << 0;
    constexpr std::uint32_t chunk_end = 1 << 1;
    constexpr std::uint32_t parent = 1 << 2;
    constexpr std::uint32_t root = 1 << 3;

    constexpr std::array<std::size_t, 16> permutation = { 2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8 };

    // Four chunks are hashed side by side, one per lane of each vector (GCC
    // and Clang vector extensions: SSE2 on x86-64, NEON on ARM, plain code
    // elsewhere); the rounds below serve one word and four lanes alike.
    constexpr std::size_t lanes = 4;
    using Lanes = std::uint32_t __attribute__((vector_size(4 * lanes)));

    inline std::uint32_t rotate(std::uint32_t x, int n)
    {
        return std::rotr(x, n);
    }
    inline Lanes rotate(Lanes x, int n)
    {
        return (x >> n) | (x << (32 - n));
    }

    template<typename W>
    inline void g(std::array<W, 16>& s, std::size_t a, std::size_t b, std::size_t c, std::size_t d, W x, W y)
    {
        s[a] = s[a] + s[b] + x;
        s[d] = rotate(s[d] ^ s[a], 16);
        s[c] = s[c] + s[d];
        s[b] = rotate(s[b] ^ s[c], 12);
        s[a] = s[a] + s[b] + y;
        s[d] = rotate(s[d] ^ s[a], 8);
        s[c] = s[c] + s[d];
        s[b] = rotate(s[b] ^ s[c], 7);
    }

    // The seven rounds of the compression function over the state `s`.
    template<typename W> void seven_rounds(std::array<W, 16>& s, std::array<W, 16> m)
    {
        for (int round = 0; round < 7; ++round) {
            g(s, 0, 4, 8, 12, m[0], m[1]);
            g(s, 1, 5, 9, 13, m[2], m[3]);
            g(s, 2, 6, 10, 14, m[4], m[5]);
            g(s, 3, 7, 11, 15, m[6], m[7]);
            g(s, 0, 5, 10, 15, m[8], m[9]);
            g(s, 1, 6, 11, 12, m[10], m[11]);
            g(s, 2, 7, 8, 13, m[12], m[13]);
            g(s, 3, 4, 9, 14, m[14], m[15]);
            if (round < 6) {
                std::array<W, 16> permuted;
                for (std::size_t i = 0; i < 16; ++i)
                    permuted[i] = m[permutation[i]];
                m = permuted;
            }
        }
    }

    // The full 16-word output of the compression function; the first eight
    // words are the chaining value.
    std::array<std::uint32_t, 16> compress(std::array<std::uint32_t, 8> const& cv,
        std::array<std::uint32_t, 16> m, std::uint64_t counter, std::uint32_t len, std::uint32_t flags)
    {
        std::array<std::uint32_t, 16> s = {
            cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
            iv[0], iv[1], iv[2], iv[3],
            std::uint32_t(counter), std::uint32_t(counter >> 32), len, flags,
        };
        seven_rounds(s, m);
        for (std::size_t i = 0; i < 8; ++i) {
            s[i] ^= s[i + 8];
            s[i + 8] ^= cv[i];
        }
        return s;
    }

    std::array<std::uint32_t, 16> words_of(std::uint8_t const* block)
    {
        std::array<std::uint32_t, 16> m;
        for (std::size_t i = 0; i < 16; ++i) {
            std::uint8_t const* p = block + 4 * i;
            m[i] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        }
        return m;
    }

    std::array<std::uint32_t, 8> first_eight(std::array<std::uint32_t, 16> const& out)
    {
        std::array<std::uint32_t, 8> cv;
        std::copy_n(out.begin(), 8, cv.begin());
        return cv;
    }

    // What a node will give once its flags are final: the root node is only
    // known at the end, so the last compression is kept unevaluated.
    struct Output {
        std::array<std::uint32_t, 8> cv;
        std::array<std::uint32_t, 16> block;
        std::uint64_t counter;
        std::uint32_t len;
        std::uint32_t flags;

        std::array<std::uint32_t, 8> chaining_value() const { return first_eight(compress(cv, block, counter, len, flags)); }
    };

    Output parent_output(std::array<std::uint32_t, 8> const& left, std::array<std::uint32_t, 8> const& right)
    {
        std::array<std::uint32_t, 16> block;
        std::copy(left.begin(), left.end(), block.begin());
        std::copy(right.begin(), right.end(), block.begin() + 8);
        return Output { iv, block, 0, 64, parent };
    }

    inline std::uint32_t load_le(std::uint8_t const* p)
    {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }

    // The chaining values of the `lanes` whole chunks at `input`, the first
    // numbered `counter`; none of them is the root.
    std::array<std::array<std::uint32_t, 8>, lanes> hash_chunks(
        std::uint8_t const* input, std::uint64_t counter, std::size_t chunk_len, std::size_t block_len)
    {
        std::array<Lanes, 8> cv {};
        for (std::size_t i = 0; i < 8; ++i)
            cv[i] = Lanes {} + iv[i];
        Lanes counter_low {}, counter_high {};
        for (std::size_t l = 0; l < lanes; ++l) {
            counter_low[l] = std::uint32_t(counter + l);
            counter_high[l] = std::uint32_t((counter + l) >> 32);
        }
        std::size_t const blocks = chunk_len / block_len;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::array<Lanes, 16> m {};
            for (std::size_t i = 0; i < 16; ++i)
                for (std::size_t l = 0; l < lanes; ++l)
                    m[i][l] = load_le(input + l * chunk_len + b * block_len + 4 * i);
            std::uint32_t flags = (b == 0 ? chunk_start : 0) | (b + 1 == blocks ? chunk_end : 0);
            Lanes const len = Lanes {} + std::uint32_t(block_len);
            Lanes const flag_lanes = Lanes {} + flags;
            std::array<Lanes, 16> s = {
                cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                Lanes {} + iv[0], Lanes {} + iv[1], Lanes {} + iv[2], Lanes {} + iv[3],
                counter_low, counter_high, len, flag_lanes,
            };
            seven_rounds(s, m);
            for (std::size_t i = 0; i < 8; ++i)
                cv[i] = s[i] ^ s[i + 8];
        }
        std::array<std::array<std::uint32_t, 8>, lanes> out;
        for (std::size_t l = 0; l < lanes; ++l)
            for (std::size_t i = 0; i < 8; ++i)
                out[l][i] = cv[i][l];
        return out;
    }

}

Blake3::Blake3()
{
    m_chunk.cv = iv;
}

void Blake3::add_chunk_cv(Words cv, std::uint64_t total_chunks)
{
    // Each trailing zero bit of the chunk count completes one subtree: merge
    // it with the stack's top.
    while ((total_chunks & 1) == 0) {
        cv = parent_output(m_stack[--m_stack_len], cv).chaining_value();
        total_chunks >>= 1;
    }
    m_stack[m_stack_len++] = cv;
}

void Blake3::update(std::span<std::uint8_t const> bytes)
{
    std::uint8_t const* input = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        if (m_chunk.len() == chunk_len) {
            // The chunk is complete and more input follows, so it is not the root.
            Output out { m_chunk.cv, words_of(m_chunk.block.data()), m_chunk.counter, m_chunk.buffered,
                chunk_end | (m_chunk.blocks_compressed == 0 ? chunk_start : 0) };
            std::uint64_t total = m_chunk.counter + 1;
            add_chunk_cv(out.chaining_value(), total);
            m_chunk = Chunk { iv, total };
        }
        // Whole chunks straight from the input, when the current chunk is empty
        // and more than those chunks remains (so none is the root): no copying
        // through the block buffer, four at a time while there are enough.
        while (m_chunk.len() == 0 && remaining > lanes * chunk_len) {
            auto cvs = hash_chunks(input, m_chunk.counter, chunk_len, block_len);
            for (auto const& cv : cvs) {
                std::uint64_t total = m_chunk.counter + 1;
                add_chunk_cv(cv, total);
                m_chunk = Chunk { iv, total };
            }
            input += lanes * chunk_len;
            remaining -= lanes * chunk_len;
        }
        while (m_chunk.len() == 0 && remaining > chunk_len) {
            Words cv = iv;
            for (std::size_t b = 0; b < chunk_len / block_len; ++b) {
                std::uint32_t flags = (b == 0 ? chunk_start : 0) | (b + 1 == chunk_len / block_len ? chunk_end : 0);
                cv = first_eight(compress(cv, words_of(input + b * block_len), m_chunk.counter, block_len, flags));
            }
            std::uint64_t total = m_chunk.counter + 1;
            add_chunk_cv(cv, total);
            m_chunk = Chunk { iv, total };
            input += chunk_len;
            remaining -= chunk_len;
        }
        if (remaining == 0)
            break;
        if (m_chunk.buffered == block_len) {
            // A full block with more input after it: compress it now.
            std::uint32_t flags = m_chunk.blocks_compressed == 0 ? chunk_start : 0;
            m_chunk.cv = first_eight(compress(m_chunk.cv, words_of(m_chunk.block.data()), m_chunk.counter, block_len, flags));
            ++m_chunk.blocks_compressed;
            m_chunk.block = {};
            m_chunk.buffered = 0;
        }
        std::size_t take = std::min(std::size_t(block_len - m_chunk.buffered), remaining);
        if (m_chunk.len() + take > chunk_len)
            take = chunk_len - m_chunk.len();
        std::memcpy(m_chunk.block.data() + m_chunk.buffered, input, take);
        m_chunk.buffered = std::uint8_t(m_chunk.buffered + take);
        input += take;
        remaining -= take;
    }
}

Blake3::Digest Blake3::finalize() const
{
    Output out { m_chunk.cv, words_of(m_chunk.block.data()), m_chunk.counter, m_chunk.buffered,
        chunk_end | (m_chunk.blocks_compressed == 0 ? chunk_start : 0) };
    for (std::size_t i = m_stack_len; i > 0; --i)
        out = parent_output(m_stack[i - 1], out.chaining_value());
    auto words = compress(out.cv, out.block, 0, out.len, out.flags | root);
    Digest digest;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t b = 0; b < 4; ++b)
            digest[4 * i + b] = std::uint8_t(words[i] >> (8 * b));
    return digest;
}

std::string to_hex(std::span<std::uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string blake3_hex(std::string_view text)
{
    auto digest = Blake3::hash(text);
    return to_hex(digest);
}

}
