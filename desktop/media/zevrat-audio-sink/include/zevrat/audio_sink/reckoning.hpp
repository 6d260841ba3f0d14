#pragma once

// The device's latency as the sink follows it. A back-end's reckoning of its
// latency wanders from what the device plays: PulseAudio's, on a server
// starved of its cores, crept by 5 to 25 milliseconds a second, up in one
// play and down in another, and jumped back now and then, while the
// sound came out on time. The device's position cannot: once anchored on one
// reckoning, the latency is that reckoning plus what the device was given
// since (its silence included) less the time gone by. So the sink anchors on
// the first reckoning and then counts, and a later reckoning only moves it by
// as much as the device's clock may drift from ours (`clock_drift` of the
// time since). A sooner one is taken only when every reckoning for
// `sooner_span` has been sooner (the device's latency really fell), and then
// the least sooner of them: a reckoning creeping down in that span moves the
// count by no more than its first step. An underflow the device tells starts
// over from its next reckoning, and for `settle_span` after it a later one is
// taken outright: a device that ran dry stood still until it started again,
// and its first reckonings after may still be of the time it stood. Until its
// first reckoning after an underflow, the device holds what it was given
// since the call before (it plays nothing while dry), at most the largest
// latency it told, counted on from there, and that first reckoning is taken
// as it is. While the device cannot tell,
// the count goes on alone.
//
// Not thread-safe: the sink calls it under its own lock.

#include <chrono>
#include <cstdint>
#include <optional>

namespace zevrat::audio_sink {

class Reckoning {
public:
    using Clock = std::chrono::steady_clock;

    // How far the device's clock may run from ours: twice what a cheap
    // crystal is made to. A reckoning that runs late of the sound, as a
    // starved server's does and whose jitter a faster follow would ratchet
    // up, moves the count no more than that.
    static constexpr double clock_drift = 0.0002;
    // How long every reckoning must have been sooner than the count for the
    // sink to take one: longer than a starved server's creep lasts.
    static constexpr std::chrono::seconds sooner_span { 3 };
    // How long after an underflow a later reckoning is taken outright:
    // PulseAudio's first reckonings after its stream starts again are of
    // before it started, for a quarter of a second.
    static constexpr std::chrono::seconds settle_span { 1 };

    explicit Reckoning(std::uint32_t rate)
        : m_rate(rate)
    {
    }

    // The latency at `now`, given `given` frames so far in all, the device's
    // own reckoning if it has one and its count of underflows; none before
    // the device first told one.
    std::optional<double> at(
        Clock::time_point now, std::int64_t given, std::optional<double> told, std::uint64_t underflows);

private:
    struct Anchor {
        Clock::time_point at;
        std::int64_t given;
        double latency;
    };

    double counted(Anchor const& anchor, Clock::time_point now, std::int64_t given) const;

    std::uint32_t m_rate;
    std::optional<Anchor> m_anchor;
    // While every reckoning has been sooner than the count: the least sooner
    // of them, and when the first came.
    std::optional<Anchor> m_sooner;
    Clock::time_point m_sooner_since {};
    std::uint64_t m_underflows = 0;
    // Until when a later reckoning is taken outright.
    Clock::time_point m_settling_until {};
    // What the device had been given at the call before, and the largest
    // latency it told.
    std::optional<std::int64_t> m_given_seen;
    std::optional<double> m_largest_told;
    // The anchor is of what the device was given since an underflow, not of
    // its own reckoning.
    bool m_untold = false;
};

}
