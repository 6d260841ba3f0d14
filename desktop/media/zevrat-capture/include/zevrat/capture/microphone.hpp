#pragma once

// Microphones: the PulseAudio sources of the machine (monitors of sinks left
// out), and their capture sessions. Each session runs on its own thread,
// "microphone-session-<name>", with its own server connection and a 32-bit
// float record stream of about 10 ms fragments; it sleeps until the server
// hands it data or the facade sends it a message, and publishes every
// fragment as an audio sample in a buffer of the capture's pool on the
// high-priority channel. A failed stream ends the session with one error
// packet.

#include <zevrat/capture/capture.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/time/time.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::capture {

// One stream configuration a microphone accepts.
struct SupportedConfig {
    std::uint16_t channels; // 1 or 2
    std::uint32_t sample_rate;
    bool operator==(SupportedConfig const&) const = default;
    // "SupportedConfig { channels: 2, sample_rate: 48000 }"
    std::string debug() const;
};

class NativeMicrophoneSource final : public CaptureSource {
public:
    NativeMicrophoneSource(std::string id, std::string name, std::vector<SupportedConfig> configs)
        : m_id(std::move(id))
        , m_name(std::move(name))
        , m_configs(std::move(configs))
    {
    }
    // The PulseAudio source name.
    std::string id() const override { return m_id; }
    // The source's description.
    std::string name() const override { return m_name; }
    SourceKind kind() const override { return source_kind::Microphone {}; }
    // A microphone's configurations are its session's business: none shown.
    std::vector<SupportedSourceConfiguration> supported_configurations() const override { return {}; }
    std::vector<SupportedConfig> const& supported_configs() const { return m_configs; }

private:
    std::string m_id;
    std::string m_name;
    std::vector<SupportedConfig> m_configs;
};

// The capture sources of the server PulseAudio clients reach here, in the
// server's order; each has one configuration: its own rate and its channels
// capped at 2 (the server converts the rest). No reachable server lists
// nothing (logged once per process), not an error.
Result<std::vector<CaptureSourcePtr>> enumerate_microphone_sources();

// The configuration a session records with: by rate, then channels, the
// highest, except that 48000 and 44100 Hz win over any other rate.
Result<SupportedConfig> choose_microphone_config(std::vector<SupportedConfig> configs);

// Stamps a record stream's fragments by the frames read since an anchor, so
// that the times of a stream advance exactly as its samples do. The server's
// latency reading only places the anchor, and only once it has settled: it
// moves by tens or hundreds of milliseconds while a stream starts (a
// monitor's falls from the sink's whole buffer, half a second, to a few
// milliseconds), and an anchor on such a reading would keep every time of the
// stream early by that much. Until a reading agrees, within
// `settle_tolerance`, with the anchor placed at least `settle_span` of
// frames before it, each reading that does not moves the anchor, and nothing
// is stamped: the session holds the fragments, and stamps them all from the
// settled anchor. A stream whose reading has not settled after `settle_limit`
// of frames is stamped from its latest reading. A reading is never later
// than the fragment's length before it was read, when the fragment's first
// frame had been captured at the latest. Then a reading that strays further
// than `max_drift` from the count (data the server threw away) moves the
// anchor there; within it, the count goes on, as moving the anchor would lay
// a fragment over the last or leave a gap. Only a count that would stamp a
// fragment after it was read moves the anchor back, to the reading.
// `stamp` gives the times sent: never before the end of the sound stamped
// before them, as sound laid over the last is sound the recording leaves
// out, and otherwise no later than the sound was read. Where the count moved
// back (a reading that came before it, a chunk read before its count), the
// stamps go on from the last end, later than the count by what it moved,
// until a loss placed or a reading far from the count moves it forward past
// them.
// A reader that stood still longer than the server's queue holds loses the
// sound the server captured while the queue was full: its reports then
// count fewer frames than time passed, by the length lost. After `resumed`,
// nothing is stamped until a reading made since: one later than the count
// by more than `loss_tolerance` is sound lost right before the frame
// captured when the reader went on; the frames before that keep the count,
// and those from there on their true times, the loss between them.
class FragmentClock {
public:
    static constexpr std::int64_t settle_tolerance_ns = 10'000'000;
    static constexpr std::int64_t settle_span_ns = 100'000'000;
    static constexpr std::int64_t settle_limit_ns = 1'000'000'000;
    static constexpr std::int64_t max_drift_ns = 1'000'000'000;
    static constexpr std::int64_t loss_tolerance_ns = 20'000'000;
    // Sound after `resumed` given up waiting on a reading for: from there it
    // is stamped by the count.
    static constexpr std::int64_t resume_limit_ns = 2'000'000'000;

    explicit FragmentClock(std::uint32_t rate);

    // Takes the next `frames` frames, `measured` the server's reading of when
    // the first of them was captured (none while it has given none), read at
    // `now`.
    void read(std::optional<time::Time> measured, time::Time now, std::uint64_t frames);
    // Frames the server reported as a hole: time passes over them.
    void skip(std::uint64_t frames) { m_position += frames; }
    // The reader went on at `now` after standing still; the next reading
    // must come from a report asked for since.
    void resumed(time::Time now);

    // Frames taken so far: the position of the next one in the stream.
    std::uint64_t position() const { return m_position; }
    // Whether times can be given: the reading has settled, and a reader that
    // went on has had its reading since.
    bool settled() const { return m_settled && !m_resumed; }
    // The time of the frame at `position` (read since the anchor), once
    // settled.
    time::Time time_of(std::uint64_t position) const;
    // The time to send the frames from `start` to `end` with, read at
    // `read`: their count's, no later than the reading, but never earlier
    // than where the frames stamped before them end. Chunks are stamped in
    // order.
    time::Time stamp(std::uint64_t start, std::uint64_t end, time::Time read);
    // Where the last loss placed lies: the first frame after it. A fragment
    // that holds it is sent in two, the loss between them.
    std::optional<std::uint64_t> loss_position() const
    {
        return m_before_loss ? std::optional(m_before_loss->until) : std::nullopt;
    }

private:
    void anchor(time::Time measured);
    // The reading after a resume: places what the server lost, if anything.
    void place_loss(time::Time measured);
    // The time of the frame at `position` by the current anchor alone.
    time::Time anchored(std::uint64_t position) const;

    std::uint32_t m_rate;
    std::optional<time::Time> m_anchor;
    std::uint64_t m_anchor_position { 0 };
    std::uint64_t m_position { 0 };
    bool m_settled { false };
    // When the reader went on, and how far it had read then.
    std::optional<time::Time> m_resumed;
    std::uint64_t m_resumed_position { 0 };
    // The anchor the frames before the last loss keep.
    struct BeforeLoss {
        time::Time anchor;
        std::uint64_t anchor_position;
        std::uint64_t until;
    };
    std::optional<BeforeLoss> m_before_loss;
    // Where the frames stamped so far end, and when.
    struct Stamped {
        std::uint64_t position;
        time::Time end;
    };
    std::optional<Stamped> m_stamped;
};

// One session per entry of `options.microphones`, in list order, each already
// preparing its stream; or "Failed to downcast source to
// NativeMicrophoneSource". A session starts once: after a stop, or after its
// thread ended on an error, `start` fails with "sending on a closed channel".
Result<Sessions> create_microphone_sessions(CaptureOptions const& options, rt::BroadcastSender<CapturePacket> samples,
    rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool);

}
