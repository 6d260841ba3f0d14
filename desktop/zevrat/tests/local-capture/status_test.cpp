/*
 * Exercises the functions that track source readiness, pace previews, and report status and
 * silence, all working on a `StatusState`, an `Outgoing` queue and instants passed in by the
 * caller. Packets and ended captures update the state and may send `SourceReady` or `Ready`; the
 * current status is worked out from that state and an optional pause clock. The same record of
 * last packet times serves the silence check. Since no real clock is read here, limits can be
 * tested to the millisecond.
 */
#include "service/services/local_capture/status.hpp"

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

namespace zevrat::service::services::local_capture {
namespace {

using namespace std::chrono_literals;
namespace out_msg = local_capture_service;

// The tests' instants are offsets from this one.
Instant const t0 {};

// Keeps what is sent; can play a full or a closed queue.
class RecordingOutgoing final : public Outgoing {
public:
    enum class Mode { Open, Full, Closed };
    // Gives the three outcomes a sender has to tell apart: an error when closed, `false` when
    // full, with the message dropped, and `true` once it is kept.
    Result<bool> try_send(LocalCaptureServiceMessage message) override
    {
        if (mode == Mode::Closed)
            return Error("Service IPC channel closed");
        if (mode == Mode::Full)
            return false;
        sent.push_back(std::move(message));
        return true;
    }
    // Empties the list as it returns it, so each check sees only what was sent since the one
    // before.
    std::vector<LocalCaptureServiceMessage> take() { return std::exchange(sent, {}); }

    Mode mode { Mode::Open };
    std::vector<LocalCaptureServiceMessage> sent;
};

using Messages = std::vector<LocalCaptureServiceMessage>;

// GoogleTest builds a new fixture for each test, so state, queue and log counts start afresh.
class StatusTest : public ::testing::Test {
protected:
    StatusState m_state { .requested_sources = { "mic", "screen" } };
    RecordingOutgoing m_out;
    test_support::CapturedLog m_log;
};

// Each source is ready at its first packet; the service at the last
// requested source's, and then it reports `Ready`.
TEST_F(StatusTest, ReadyOnceEveryRequestedSourceSentAPacket)
{
    ASSERT_TRUE(note_packet(m_state, m_out, "mic", t0, nullptr));
    // A repeated packet from a ready source sends nothing.
    ASSERT_TRUE(note_packet(m_state, m_out, "mic", t0 + 10ms, nullptr));
    EXPECT_EQ(m_out.take(), (Messages { out_msg::SourceReady { "mic" } }));
    EXPECT_EQ(current_status(m_state, nullptr, t0), LocalCaptureStatus { capture_status::Initializing {} });

    ASSERT_TRUE(note_packet(m_state, m_out, "screen", t0 + 20ms, nullptr));
    ASSERT_TRUE(note_packet(m_state, m_out, "screen", t0 + 30ms, nullptr));
    EXPECT_EQ(m_out.take(),
        (Messages { out_msg::SourceReady { "screen" }, out_msg::StatusUpdate { capture_status::Ready {} } }));
    EXPECT_EQ(m_log.count("All sources are ready!"), 1u);
    // The time moves on even for a packet that sends no message; the silence check depends on
    // that.
    EXPECT_EQ(m_state.last_packet_times.at("screen"), t0 + 30ms);
}

// A source whose capture ended is not waited for, whether it ends before
// the other sources' first packets or after: the service is `Ready` once
// every other source is, and says so once.
TEST_F(StatusTest, ASourceWhoseCaptureEndedIsNotWaitedFor)
{
    for (bool ended_first : { true, false }) {
        SCOPED_TRACE(ended_first ? "ended first" : "ended last");
        // A fresh state for each pass, as readiness from the first order would carry over into the
        // second.
        StatusState state { .requested_sources = { "mic", "screen", "camera" } };
        RecordingOutgoing out;
        if (ended_first)
            ASSERT_TRUE(note_capture_ended(state, out, "screen", t0, nullptr));
        ASSERT_TRUE(note_packet(state, out, "mic", t0 + 1ms, nullptr));
        ASSERT_TRUE(note_packet(state, out, "camera", t0 + 2ms, nullptr));
        if (!ended_first) {
            EXPECT_EQ(current_status(state, nullptr, t0), LocalCaptureStatus { capture_status::Initializing {} });
            // Nothing but the screen was still awaited, so here the end of its capture, not a
            // packet, is what makes the service `Ready`.
            ASSERT_TRUE(note_capture_ended(state, out, "screen", t0 + 3ms, nullptr));
        }
        // Noting the same end again must not send a second `Ready`.
        ASSERT_TRUE(note_capture_ended(state, out, "screen", t0 + 4ms, nullptr));
        // Both orders give the same messages, and there is no `SourceReady` for the screen, which
        // never sent a packet.
        EXPECT_EQ(out.take(),
            (Messages { out_msg::SourceReady { "mic" }, out_msg::SourceReady { "camera" },
                out_msg::StatusUpdate { capture_status::Ready {} } }));
        EXPECT_EQ(current_status(state, nullptr, t0), LocalCaptureStatus { capture_status::Ready {} });
    }
}

// A full queue costs one message and a log line but still counts as success; a closed one hands
// its error back to the caller.
TEST_F(StatusTest, ReadinessOnAFullOrClosedQueue)
{
    // A `SourceReady` lost to a full queue is not sent again.
    m_out.mode = RecordingOutgoing::Mode::Full;
    ASSERT_TRUE(note_packet(m_state, m_out, "mic", t0, nullptr));
    m_out.mode = RecordingOutgoing::Mode::Open;
    ASSERT_TRUE(note_packet(m_state, m_out, "mic", t0 + 1ms, nullptr));
    EXPECT_TRUE(m_out.take().empty());
    EXPECT_EQ(m_log.count("Failed to send source ready message to main thread"), 1u);

    m_out.mode = RecordingOutgoing::Mode::Closed;
    // This has to be a source not seen before: a further packet from `mic` would have nothing to
    // send and would not meet the closed queue.
    auto closed = note_packet(m_state, m_out, "screen", t0 + 2ms, nullptr);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().to_string(), "Service IPC channel closed");
}

// The interval runs from the last previewed frame, not along a fixed grid. At 66 ms, frame 4 (64
// ms) is too early and frame 5 (80 ms) is taken; the next is due from 146 ms, so frame 9 (144 ms)
// is skipped and frame 10 (160 ms) taken. A grid would have let frame 9 through at 132 ms.
TEST_F(StatusTest, PreviewPacing)
{
    struct Case {
        char const* name;
        std::chrono::milliseconds interval;
        std::vector<int> previewed_frames; // of 12 frames 16 ms apart
    };
    Case const cases[] = {
        { "screen every fifth frame", 66ms, { 0, 5, 10 } },
        { "camera every third frame", 33ms, { 0, 3, 6, 9 } },
        { "microphone unpaced", 0ms, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StatusState state;
        std::vector<int> previewed;
        for (int frame = 0; frame < 12; ++frame)
            if (take_preview_slot(state, "s", c.interval, t0 + frame * 16ms))
                previewed.push_back(frame);
        EXPECT_EQ(previewed, c.previewed_frames);
    }
}

// The status goes out on every call; its log line at most once per 3 s.
TEST_F(StatusTest, StatusAndItsThrottledLogLine)
{
    m_state.lagged_packets = 5;
    m_state.total_packets = 200;
    record::PauseClock session(t0);
    session.pause(t0 + 1500ms);
    // Pausing again while paused changes nothing: the recorded time stays at 1.5 s, though the
    // status is asked for at 2 s.
    session.pause(t0 + 1700ms);
    auto paused = current_status(m_state, &session, t0 + 2s);
    EXPECT_EQ(paused, LocalCaptureStatus { capture_status::Paused { 1.5 } });
    // The call at 2 s logs, and the two that come 3 s and 3.001 s after it add one line between
    // them, hence three messages but two lines. The share in the line is 5 / 200 = 2.50%.
    for (std::chrono::milliseconds at : { 2000ms, 5000ms, 5001ms })
        ASSERT_TRUE(send_status(m_state, m_out, paused, t0 + at));
    EXPECT_EQ(m_out.take().size(), 3u);
    EXPECT_EQ(m_log.count("Local capture status: Paused { time: 1.5 }, lagged packets: 2.50% (lagged: 5, total: 200)"),
        2u);

    EXPECT_EQ(status_debug_form(capture_status::Recording { 2.0 }), "Recording { time: 2.0 }");
    EXPECT_EQ(status_debug_form(capture_status::Initializing {}), "Initializing");
}

TEST_F(StatusTest, SilentSourcesAreReportedOnEveryCheck)
{
    // Set directly rather than through `note_packet`, so that no `SourceReady` gets into the
    // queue. Having an entry makes the screen a ready source; `mic` has none and is timed from the
    // start instant.
    m_state.last_packet_times["screen"] = t0 + 1s;
    std::vector<std::string> const captured { "mic", "screen" };
    ASSERT_TRUE(check_packet_timeouts(captured, m_state, m_out, t0, t0 + 4s)); // exactly 3 s: not yet
    EXPECT_TRUE(m_out.take().empty());
    // The screen has now been silent for 3.5 s and then 4.5 s, and is reported both times. `mic`
    // has been awaited for up to 5.5 s and is not reported yet, as a source still initializing is
    // given longer.
    for (std::chrono::milliseconds at : { 4500ms, 5500ms })
        ASSERT_TRUE(check_packet_timeouts(captured, m_state, m_out, t0, t0 + at));
    out_msg::ErrorPacket const silent { "screen", capture_error::ReadySourcePacketTimeout {} };
    EXPECT_EQ(m_out.take(), (Messages { silent, silent }));
    EXPECT_EQ(m_log.count("ready source screen did not send any packet for 3.5 seconds"), 1u);

    // Now `mic` has been awaited for 10.5 s, so both are reported, each with its own kind of error
    // and in the order of `captured`.
    ASSERT_TRUE(check_packet_timeouts(captured, m_state, m_out, t0, t0 + 10500ms));
    EXPECT_EQ(m_out.take(),
        (Messages { out_msg::ErrorPacket { "mic", capture_error::InitializationSourceTimeout {} }, silent }));
    EXPECT_EQ(m_log.count("initializing source mic did not send any packet for 10.5 seconds"), 1u);

    m_out.mode = RecordingOutgoing::Mode::Closed;
    EXPECT_FALSE(check_packet_timeouts(captured, m_state, m_out, t0, t0 + 11s));
}

TEST_F(StatusTest, CaptureErrorWithoutSource)
{
    // With no source to name, the field stays empty and the text travels as `Other`.
    ASSERT_TRUE(send_error_packet(m_out, std::nullopt, "Display went away"));
    EXPECT_EQ(m_out.take(), (Messages { out_msg::ErrorPacket { std::nullopt, capture_error::Other { "Display went away" } } }));
}

}
}
