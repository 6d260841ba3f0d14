/*
 * Does media time arithmetic in 128-bit integers and narrows to 64 bits only after a range check.
 * Adding and subtracting first scale the duration to ticks, then combine it with the value. Each
 * function that returns a time builds it through one checked constructor, so overflow becomes an
 * error. Conversion to seconds is the one step in floating point.
 */
#include <zevrat/time/time.hpp>

#include <ctime>
#include <limits>

namespace zevrat::time {

namespace {

    constexpr char const* out_of_range = "out of range integral type conversion attempted";

    bool fits_i64(__int128 value)
    {
        return value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max();
    }

    // The duration in the time's own ticks: nanoseconds x timescale (the
    // timescale widened with its sign, modulo 2^128) / 10^9, as unsigned
    // 128-bit numbers. A negative timescale wraps to a huge factor, so every
    // non-zero duration under it is out of range.
    Result<std::int64_t> scaled_amount(std::int32_t timescale, Duration duration)
    {
        // Widening first keeps this exact: the sum stays below 2^94, and a positive timescale
        // brings the product to less than 2^125.
        auto nanos = static_cast<unsigned __int128>(duration.seconds) * nanos_per_second + duration.nanos;
        auto factor = static_cast<unsigned __int128>(static_cast<__int128>(timescale));
        // Multiplying before dividing loses only the final fraction: 1999999 ns at timescale 1000
        // is 1999999000 / 10^9, so 1 tick.
        unsigned __int128 amount = nanos * factor / static_cast<unsigned __int128>(nanos_per_second);
        if (amount >= (static_cast<unsigned __int128>(1) << 63))
            return Error(out_of_range);
        return static_cast<std::int64_t>(amount);
    }

    Result<Time> make(__int128 value, std::int32_t timescale)
    {
        if (!fits_i64(value))
            return Error(out_of_range);
        return Time { static_cast<std::int64_t>(value), timescale };
    }

}

Result<Time> now()
{
    timespec ts {};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return Error::from_errno("Failed to read the monotonic clock", errno);
    return make(static_cast<__int128>(ts.tv_sec) * nanos_per_second + ts.tv_nsec, nanos_per_second);
}

Result<Time> checked_add(Time time, Duration duration)
{
    ZV_TRY(auto amount, scaled_amount(time.timescale, duration));
    // The sum is formed in 128 bits, so passing the 64-bit limit is caught by `make` instead of
    // being signed overflow.
    return make(static_cast<__int128>(time.value) + amount, time.timescale);
}

Result<Time> checked_sub(Time time, Duration duration)
{
    ZV_TRY(auto amount, scaled_amount(time.timescale, duration));
    return make(static_cast<__int128>(time.value) - amount, time.timescale);
}

Result<Time> difference(Time a, Time b)
{
    // Nothing is rescaled, even when the two times could be converted exactly.
    if (a.timescale != b.timescale)
        return Error("Timescales do not match");
    return make(static_cast<__int128>(a.value) - b.value, a.timescale);
}

Result<Time> from_nanos(__int128 nanos)
{
    return make(nanos, nanos_per_second);
}

double to_seconds(Time time)
{
    // Both operands become doubles before the division; in integers 1001 / 30000 would be 0.
    return time.timescale > 0 ? static_cast<double>(time.value) / static_cast<double>(time.timescale) : 0.0;
}

}
