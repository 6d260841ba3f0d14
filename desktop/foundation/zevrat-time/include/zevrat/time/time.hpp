#pragma once

// Operations on the media time `Time` {value, timescale}: `value` ticks of
// 1/`timescale` seconds. Every operation is exact integer arithmetic (128-bit
// products) and returns an error instead of a time it cannot represent;
// nothing here allocates on success or blocks. Any thread may call them.

#include <zevrat/time/records.hpp>

#include <zevrat/base/result.hpp>

#include <chrono>
#include <cstdint>

namespace zevrat::time {

inline constexpr std::int32_t nanos_per_second = 1'000'000'000;

// The unsigned duration the operations move a time by: whole seconds plus
// nanoseconds (0 to 999999999).
struct Duration {
    std::uint64_t seconds {};
    std::uint32_t nanos {};

    // A non-negative chrono duration; a negative one is a programmer error.
    template<typename Rep, typename Period> static constexpr Duration from(std::chrono::duration<Rep, Period> d)
    {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        return { static_cast<std::uint64_t>(ns / nanos_per_second), static_cast<std::uint32_t>(ns % nanos_per_second) };
    }
};

// The monotonic clock's reading in nanoseconds (timescale 1000000000). Its
// origin is fixed by the system, not the wall clock; two readings on one
// thread never go backwards.
Result<Time> now();

// The time moved later (`checked_add`) or earlier (`checked_sub`) by
// `duration`, in the time's own timescale. The scaled amount is truncated,
// never rounded. Fails with "out of range integral type conversion attempted"
// when the scaled amount reaches 2^63 (any non-zero duration under a negative
// timescale) or the result leaves the signed 64-bit range.
Result<Time> checked_add(Time time, Duration duration);
Result<Time> checked_sub(Time time, Duration duration);

// a - b when both have the same timescale, else "Timescales do not match".
Result<Time> difference(Time a, Time b);

// A time of `nanos` at timescale 1000000000, or the out-of-range error.
Result<Time> from_nanos(__int128 nanos);

// The time in seconds, for positions, comparisons and logs kept as a double
// (exact below 2^53 ticks). A time whose timescale is not positive (one never
// stamped, as `Time {}`) is 0 s, never an infinity or NaN.
double to_seconds(Time time);

}
