#pragma once

// The one source of randomness of the process. Everything random (ids,
// sequence keys, temporary names, seeds of small local generators) is drawn
// from `random_source()`, so a test can install a seeded source and get the
// same values on every run.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace zevrat::platform {

class RandomSource {
public:
    virtual ~RandomSource() = default;

    // Fills `bytes`. Callable from any thread at once.
    virtual void fill(std::span<std::byte> bytes) = 0;

    std::uint64_t next_u64();
    // A value in [0, bound) with every value equally likely; `bound` > 0.
    std::uint32_t below(std::uint32_t bound);
    // Fills `values` as `below(bound)` would, value by value, but with one
    // draw from the source for all of them in the usual case.
    void fill_below(std::span<std::uint32_t> values, std::uint32_t bound);
};

// The operating system's random source. It cannot fail once the system has
// been seeded; if it ever does, the process ends, as no id could then be
// trusted to be unique.
class SystemRandom final : public RandomSource {
public:
    void fill(std::span<std::byte> bytes) override;
};

// A deterministic source for tests: the same seed gives the same bytes, in
// the order they are asked for.
class SeededRandom final : public RandomSource {
public:
    explicit SeededRandom(std::uint64_t seed)
        : m_state(seed)
    {
    }
    void fill(std::span<std::byte> bytes) override;

private:
    std::mutex m_mutex;
    std::uint64_t m_state;
};

// The current source: the system's, unless a `ScopedRandomSource` is alive.
RandomSource& random_source();

// Makes `source` the process's source for its lifetime, then restores the
// previous one. Meant for tests; install it before starting the threads that
// draw, and keep `source` alive longer than this object.
class ScopedRandomSource {
public:
    explicit ScopedRandomSource(RandomSource& source);
    ~ScopedRandomSource();
    ScopedRandomSource(ScopedRandomSource const&) = delete;
    ScopedRandomSource& operator=(ScopedRandomSource const&) = delete;

private:
    RandomSource* m_previous;
};

// A version-4 UUID (RFC 4122 variant) from `source`, as 36 lowercase
// hexadecimal characters grouped 8-4-4-4-12.
std::string random_uuid(RandomSource& source = random_source());

}
