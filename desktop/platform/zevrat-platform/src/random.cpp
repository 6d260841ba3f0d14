/*
 * Turns raw bytes into integers, bounded integers and UUID text, with every draw going through the
 * source's fill. One process-wide atomic pointer names the current source, the system's at first;
 * a ScopedRandomSource swaps it and puts the former one back, so nested scopes must end in reverse
 * order.
 */
#include <zevrat/platform/random.hpp>

#include <array>
#include <atomic>
#include <cstring>

namespace zevrat::platform {

namespace {

    SystemRandom system_random;
    std::atomic<RandomSource*> current_source { &system_random };

    // splitmix64: a full-period generator whose every output is well mixed,
    // good enough for reproducible test values.
    std::uint64_t splitmix64(std::uint64_t& state)
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

}

std::uint64_t RandomSource::next_u64()
{
    std::uint64_t value = 0;
    fill(std::as_writable_bytes(std::span(&value, 1)));
    return value;
}

std::uint32_t RandomSource::below(std::uint32_t bound)
{
    std::uint32_t value = 0;
    fill_below(std::span(&value, 1), bound);
    return value;
}

// The bound must not be zero, since the threshold is a remainder by it.
void RandomSource::fill_below(std::span<std::uint32_t> values, std::uint32_t bound)
{
    // Multiply-and-shift; raw values whose product lands in the short first
    // stretch of the 32-bit range would favour some results and are drawn again.
    std::uint32_t const threshold = static_cast<std::uint32_t>(-bound) % bound;
    fill(std::as_writable_bytes(values));
    for (auto& value : values) {
        for (;;) {
            auto product = static_cast<std::uint64_t>(value) * bound;
            // The threshold is 2^32 mod bound. For a bound of 10 it is 6, so a low half of 0 to 5
            // is redrawn and each result keeps exactly 429496729 raw values.
            if (static_cast<std::uint32_t>(product) >= threshold) {
                value = static_cast<std::uint32_t>(product >> 32);
                break;
            }
            fill(std::as_writable_bytes(std::span(&value, 1)));
        }
    }
}

void SeededRandom::fill(std::span<std::byte> bytes)
{
    std::lock_guard lock(m_mutex);
    while (!bytes.empty()) {
        std::uint64_t word = splitmix64(m_state);
        // A short tail takes part of a word and drops the rest, so two fills of 4 bytes differ
        // from one fill of 8.
        std::size_t step = std::min(bytes.size(), sizeof(word));
        std::memcpy(bytes.data(), &word, step);
        bytes = bytes.subspan(step);
    }
}

RandomSource& random_source()
{
    return *current_source.load(std::memory_order_acquire);
}

ScopedRandomSource::ScopedRandomSource(RandomSource& source)
    : m_previous(current_source.exchange(&source, std::memory_order_acq_rel))
{
}

ScopedRandomSource::~ScopedRandomSource()
{
    current_source.store(m_previous, std::memory_order_release);
}

std::string random_uuid(RandomSource& source)
{
    std::array<std::uint8_t, 16> bytes;
    source.fill(std::as_writable_bytes(std::span(bytes)));
    // Sets version 4 and the standard variant: 0xff becomes 0x4f in byte 6 and 0xbf in byte 8,
    // leaving 122 random bits.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Gives the 8-4-4-4-12 grouping: 32 digits and 4 hyphens, the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}
