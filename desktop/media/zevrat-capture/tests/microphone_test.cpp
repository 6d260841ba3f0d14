#include <zevrat/capture/microphone.hpp>

#include "fakes.hpp"
#include "microphone/pulse.hpp"
#include "microphone/recordable.hpp"

#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/time/time.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

namespace zevrat::capture {
namespace {

    using media_test_support::PulseServer;
    using namespace std::chrono_literals;

    std::shared_ptr<NativeMicrophoneSource const> find_microphone(std::string const& id)
    {
        auto sources = enumerate_microphone_sources();
        EXPECT_TRUE(sources) << sources.error().to_string();
        for (auto const& source : sources.value())
            if (source->id() == id)
                return std::dynamic_pointer_cast<NativeMicrophoneSource const>(source);
        return nullptr;
    }

    // One microphone's sessions with their own channels and pool.
    struct MicrophoneRun {
        rt::BroadcastSender<CapturePacket> samples { capture_channel<CapturePacket>(64) };
        rt::BroadcastSender<CaptureErrorPacket> errors { capture_channel<CaptureErrorPacket>(8) };
        rt::BroadcastReceiver<CapturePacket> received { samples.subscribe() };
        rt::BroadcastReceiver<CaptureErrorPacket> failures { errors.subscribe() };
        Sessions sessions;

        explicit MicrophoneRun(CaptureSourcePtr source)
        {
            auto pool = shared_pool::ProducerPool::create({ .drop_delay_ms = 100, .scope = "mictest" });
            CaptureOptions options;
            options.microphones.push_back({ std::move(source) });
            auto made = create_microphone_sessions(options, samples, errors, pool.value());
            EXPECT_TRUE(made) << made.error().to_string();
            if (made)
                sessions = std::move(made).value();
        }

        // The samples that arrive within `duration`.
        std::vector<sample::AudioSamplePtr> collect(std::chrono::milliseconds duration)
        {
            std::vector<sample::AudioSamplePtr> out;
            auto const deadline = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < deadline) {
                auto packet = testing::receive_within(received, 10ms);
                if (!packet)
                    continue;
                auto sample = std::get<sample::AudioSamplePtr>(packet->sample);
                // The sample's first frame was captured moments ago on the
                // same clock: the latency the server reports (the test
                // microphone's, a monitor's, is about half a second) ago, plus
                // however long a busy machine took to deliver it.
                auto const age = time::difference(time::now().value(), sample->time()).value().value;
                EXPECT_GE(age, 0);
                EXPECT_LT(age, 3'000'000'000) << "sample time is not near now";
                out.push_back(std::move(sample));
            }
            return out;
        }

        std::optional<CaptureErrorPacket> next_error(std::chrono::milliseconds timeout)
        {
            return testing::receive_within(failures, timeout);
        }
    };

}

// The server's capture sources are listed with their own names; monitors of
// sinks are not microphones.
TEST(MicrophoneSources, ListsSourcesButNotMonitors)
{
    PulseServer server;
    auto sources = enumerate_microphone_sources();
    ASSERT_TRUE(sources) << sources.error().to_string();
    std::vector<std::string> ids;
    for (auto const& source : sources.value()) {
        ids.push_back(source->id());
        EXPECT_EQ(source->kind(), SourceKind(source_kind::Microphone {}));
        EXPECT_TRUE(source->supported_configurations().empty());
        EXPECT_EQ(source->id().find(".monitor"), std::string::npos) << source->id();
    }
    for (char const* wanted : { PulseServer::sine_source, PulseServer::silent_source, PulseServer::microphone_source })
        EXPECT_NE(std::find(ids.begin(), ids.end(), wanted), ids.end()) << wanted;

    auto microphone = find_microphone(PulseServer::microphone_source);
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(microphone->supported_configs(), (std::vector { SupportedConfig { 1, 48000 } }));
    auto sine = find_microphone(PulseServer::sine_source);
    ASSERT_NE(sine, nullptr);
    EXPECT_FALSE(sine->name().empty());
    EXPECT_NE(sine->name(), sine->id()) << "the name is the description, not the source name";
}

// A source is listed while a user can record from it: a source whose every
// port is unplugged is left out, and listed again once one is plugged in. No
// module of the private daemon has ports whose availability can be changed,
// so the ports are laid over the source's real description as the server
// gives it.
TEST(MicrophoneSources, LeavesOutSourcesWhosePortsAreAllUnplugged)
{
    PulseServer server;
    auto connection = pulse::Connection::connect("zevrat-ports-test");
    ASSERT_TRUE(connection) << connection.error().to_string();
    auto const& pulse = *connection.value();

    struct Case {
        char const* name;
        std::vector<pa_port_available> ports;
        bool listed;
    };
    Case const cases[] = {
        { "no ports", {}, true },
        { "plugged in", { PA_PORT_AVAILABLE_YES }, true },
        { "unplugged", { PA_PORT_AVAILABLE_NO }, false },
        { "plugged in again", { PA_PORT_AVAILABLE_YES }, true },
        { "availability unknown", { PA_PORT_AVAILABLE_UNKNOWN }, true },
        { "one of two plugged in", { PA_PORT_AVAILABLE_NO, PA_PORT_AVAILABLE_YES }, true },
        { "both unplugged", { PA_PORT_AVAILABLE_NO, PA_PORT_AVAILABLE_NO }, false },
    };
    struct Read {
        Case const* cases;
        std::size_t count;
        int seen = 0;
        bool monitor_with_port_listed = true;
    } read { cases, std::size(cases) };
    auto const check = [](pa_context*, pa_source_info const* info, int end, void* data) {
        auto& read = *static_cast<Read*>(data);
        if (end || !info)
            return;
        ++read.seen;
        pa_source_info copy = *info;
        if (copy.monitor_of_sink != PA_INVALID_INDEX) {
            pa_source_port_info plugged {};
            plugged.available = PA_PORT_AVAILABLE_YES;
            pa_source_port_info* ports[] = { &plugged };
            copy.n_ports = 1;
            copy.ports = ports;
            read.monitor_with_port_listed = pulse::recordable(copy);
            return;
        }
        EXPECT_EQ(info->n_ports, 0u) << "a null source has no ports";
        for (std::size_t i = 0; i < read.count; ++i) {
            auto const& c = read.cases[i];
            SCOPED_TRACE(c.name);
            std::vector<pa_source_port_info> ports(c.ports.size());
            std::vector<pa_source_port_info*> pointers;
            for (std::size_t p = 0; p < ports.size(); ++p) {
                ports[p].available = c.ports[p];
                pointers.push_back(&ports[p]);
            }
            copy.n_ports = static_cast<std::uint32_t>(ports.size());
            copy.ports = pointers.empty() ? nullptr : pointers.data();
            EXPECT_EQ(pulse::recordable(copy), c.listed);
        }
    };
    ASSERT_TRUE(pulse.wait(pa_context_get_source_info_by_name(pulse.context(), PulseServer::silent_source, check, &read)));
    ASSERT_TRUE(pulse.wait(pa_context_get_source_info_by_name(
        pulse.context(), (std::string(PulseServer::sink_name) + ".monitor").c_str(), check, &read)));
    EXPECT_EQ(read.seen, 2);
    EXPECT_FALSE(read.monitor_with_port_listed) << "a monitor is never a microphone";
}

// A machine without a reachable server has no microphones, which is no error.
TEST(MicrophoneSources, NoServerListsNothing)
{
    media_test_support::NoPulseServer no_server;
    auto sources = enumerate_microphone_sources();
    ASSERT_TRUE(sources) << sources.error().to_string();
    EXPECT_TRUE(sources.value().empty());
}

TEST(MicrophoneSession, ConfigChoice)
{
    struct Case {
        char const* name;
        std::vector<SupportedConfig> configs;
        std::optional<SupportedConfig> expected;
    };
    Case const cases[] = {
        { "48000 stereo beats a higher rate", { { 2, 96000 }, { 1, 48000 }, { 2, 48000 }, { 2, 44100 } },
            SupportedConfig { 2, 48000 } },
        { "without 48000 or 44100 the highest rate", { { 2, 96000 }, { 1, 22050 } }, SupportedConfig { 2, 96000 } },
        { "more channels at equal rate", { { 1, 44100 }, { 2, 44100 } }, SupportedConfig { 2, 44100 } },
        { "44100 beats 96000", { { 2, 96000 }, { 1, 44100 } }, SupportedConfig { 1, 44100 } },
        { "empty", {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choose_microphone_config(c.configs);
        if (c.expected) {
            ASSERT_TRUE(chosen);
            EXPECT_EQ(chosen.value(), *c.expected);
        } else {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().to_string(),
                "Failed to get the best supported configuration for the microphone source: No supported configs found");
        }
    }
    EXPECT_EQ((SupportedConfig { 2, 48000 }).debug(), "SupportedConfig { channels: 2, sample_rate: 48000 }");
}

TEST(MicrophoneSession, WrongSourceType)
{
    CaptureOptions options;
    options.microphones.push_back({ testing::microphone("not-native") });
    auto pool = shared_pool::ProducerPool::create({ .scope = "mictest" });
    auto made = create_microphone_sessions(
        options, capture_channel<CapturePacket>(4), capture_channel<CaptureErrorPacket>(4), pool.value());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "Failed to downcast source to NativeMicrophoneSource");
}

// The stream's times come from a settled reading of the server's latency:
// a stream whose first reading is half a second off (or that has none yet)
// holds its first fragments until the readings agree, then stamps them all
// from there, so a take begun at once starts at its true time. A stream
// whose readings never agree is stamped from its last one after a second of
// sound. Either way the times follow the frames without a gap.
TEST(FragmentClock, StampsFromASettledReading)
{
    struct Case {
        char const* name;
        std::vector<std::optional<std::int64_t>> first_latencies;
        std::int64_t held_at_most; // sound held before the first stamp, ns
        std::int64_t first_off_at_most; // how far the first stamp may be off, ns
    };
    std::vector<std::optional<std::int64_t>> unsettled;
    for (int i = 0; i < 200; ++i)
        unsettled.push_back(i % 2 ? 20'000'000 : 500'000'000);
    Case const cases[] = {
        { "first reading 0.5 s, then 20 ms", { 500'000'000 }, 120'000'000, 20'000'000 },
        { "no reading yet, then 20 ms", { std::nullopt, std::nullopt }, 130'000'000, 1000 },
        { "readings right from the start", {}, 110'000'000, 1000 },
        { "readings that never settle", unsettled, 1'010'000'000, 500'000'000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeMicrophoneTiming stream;
        stream.first_latencies = c.first_latencies;
        FragmentClock clock(stream.rate);
        std::vector<std::pair<std::uint64_t, std::int64_t>> held; // position, true time
        std::vector<std::pair<time::Time, std::int64_t>> stamped; // stamp, true time
        for (int i = 0; i < 300; ++i) {
            auto fragment = stream.next();
            held.emplace_back(clock.position(), fragment.captured);
            clock.read(fragment.measured, fragment.now, stream.frames);
            if (!clock.settled())
                continue;
            if (stamped.empty())
                EXPECT_LE(fragment.captured + static_cast<std::int64_t>(stream.frames * 1'000'000'000 / stream.rate)
                        - stream.start,
                    c.held_at_most);
            for (auto [position, captured] : held)
                stamped.emplace_back(clock.time_of(position), captured);
            held.clear();
        }
        ASSERT_EQ(stamped.size(), 300u);
        EXPECT_LE(std::abs(stamped.front().first.value - stamped.front().second), c.first_off_at_most);
        for (std::size_t i = 1; i < stamped.size(); ++i)
            EXPECT_NEAR(stamped[i].first.value - stamped[i - 1].first.value, 10'000'000, 1) << "fragment " << i;
    }
}

// Once settled, a reading off by a part of the tolerance the clock settled
// within keeps the count: the fragment's stamp is where the one before it
// ended. A reading is never later than the fragment's length before it was
// read. A count that would stamp the fragment after it was read (a source
// that reported less latency than it held), or a reading far from the
// count, moves the anchor to the reading: no stamp is later than its read.
TEST(FragmentClock, MovesItsAnchorOnlyForMoreThanItCanBeOff)
{
    struct Case {
        char const* name;
        std::int64_t now_after_count; // when the fragment is read, from its count, ns
        std::optional<std::int64_t> reading_off; // the reading, from the count, ns
        std::int64_t stamp_off; // the fragment's stamp, from its count, ns
    };
    Case const cases[] = {
        { "read 5 ms after the count, a reading 5 ms early", 5'000'000, -5'000'000, 0 },
        { "read 12 ms after the count, a reading 8 ms late", 12'000'000, 8'000'000, 0 },
        { "read 0.1 ms before the count", -100'000, -100'000, -10'100'000 },
        { "read 0.1 ms before the count, no reading", -100'000, std::nullopt, -10'100'000 },
        { "read 50 ms before the count", -50'000'000, -50'000'000, -60'000'000 },
        { "a reading 1.5 s late", 2'000'000'000, 1'500'000'000, 1'500'000'000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentClock clock(48000);
        std::int64_t const start = 5'000'000'000;
        std::int64_t const fragment = 10'000'000;
        for (int i = 0; i < 20; ++i) {
            auto const captured = start + i * fragment;
            clock.read(time::Time { captured, time::nanos_per_second },
                time::Time { captured + fragment, time::nanos_per_second }, 480);
        }
        ASSERT_TRUE(clock.settled());
        auto const counted = clock.time_of(clock.position());
        ASSERT_EQ(counted.value, start + 20 * fragment);
        auto const position = clock.position();
        auto const now = counted.value + c.now_after_count;
        clock.read(c.reading_off ? std::optional(time::Time { counted.value + *c.reading_off, time::nanos_per_second })
                                 : std::nullopt,
            time::Time { now, time::nanos_per_second }, 480);
        EXPECT_EQ(clock.time_of(position).value, counted.value + c.stamp_off);
        EXPECT_LE(clock.time_of(position).value, now);
    }
}

// Wherever the count moves back (a fragment read before its count, a short
// one read in the same pass right after a full one, a backlog's chunk whose
// count is after its fragment was read), the stamps sent go on from where
// the last one ended: no sound is laid over the sound before it. A reading
// far from the count still moves the stamps forward.
TEST(FragmentClock, NeverStampsOverTheSoundBefore)
{
    struct Read {
        std::uint64_t frames;
        std::int64_t now_after_count; // when read, from the count of its first frame, ns
        std::optional<std::int64_t> reading_off; // the reading, from the count, ns
        std::uint64_t chunk = 0; // sent in chunks of this many frames (0: whole)
    };
    struct Case {
        char const* name;
        std::vector<Read> reads;
        std::int64_t moved_at_least; // how far the count moved back (negative: forward), ns
    };
    Case const cases[] = {
        { "read 0.1 ms before the count", { { 480, -100'000, std::nullopt } }, 10'000'000 },
        { "3.75 ms read right after 10 ms, in one pass",
            { { 480, 9'990'000, std::nullopt }, { 180, -10'000, std::nullopt } }, 3'760'000 },
        { "read 50 ms before the count, a reading with it", { { 480, -50'000'000, -50'000'000 } }, 60'000'000 },
        { "a 1 s backlog read 0.3 s after its count", { { 48000, 300'000'000, std::nullopt, 24000 } },
            200'000'000 },
        { "a reading 1.5 s late", { { 480, 2'000'000'000, 1'500'000'000 } }, -1'500'000'000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentClock clock(48000);
        std::int64_t const start = 5'000'000'000;
        std::int64_t const fragment = 10'000'000;
        std::vector<std::pair<time::Time, std::uint64_t>> sent; // stamp, frames
        for (int i = 0; i < 20; ++i) {
            auto const position = clock.position();
            auto const captured = start + i * fragment;
            time::Time const now { captured + fragment, time::nanos_per_second };
            clock.read(time::Time { captured, time::nanos_per_second }, now, 480);
            if (clock.settled())
                sent.emplace_back(clock.stamp(position, position + 480, now), 480);
        }
        ASSERT_TRUE(clock.settled());
        std::int64_t moved = 0; // back, the furthest
        for (auto const& read : c.reads) {
            auto const position = clock.position();
            auto const counted = clock.time_of(position).value;
            time::Time const now { counted + read.now_after_count, time::nanos_per_second };
            clock.read(read.reading_off ? std::optional(time::Time { counted + *read.reading_off, now.timescale })
                                        : std::nullopt,
                now, read.frames);
            moved = std::max(moved, counted - clock.time_of(position).value);
            auto const chunk = read.chunk ? read.chunk : read.frames;
            for (auto at = position; at < position + read.frames; at += chunk) {
                moved = std::max(moved, clock.time_of(at).value - now.value);
                sent.emplace_back(clock.stamp(at, at + chunk, now), chunk);
            }
        }
        if (c.moved_at_least >= 0)
            EXPECT_GE(moved, c.moved_at_least) << "the count did not move back";
        auto const jump = std::min<std::int64_t>(0, c.moved_at_least);
        for (std::size_t i = 1; i < sent.size(); ++i) {
            auto const end = sent[i - 1].first.value + static_cast<std::int64_t>(sent[i - 1].second * 1'000'000'000 / 48000);
            auto const expected = i + 1 == sent.size() ? end - jump : end;
            EXPECT_NEAR(sent[i].first.value, expected, 1) << "chunk " << i << " of " << sent.size();
        }
    }
}

// A reader that stood still: the server queued what it could hold and threw
// the rest away until the reader went on. The frames read after the stall
// are stamped only once a report made since has come (whether during the
// backlog or after it), and each frame then has its true time: those queued
// before the loss keep the count, those captured after it their own, the
// loss between them at the frame captured when the reader went on. A stall
// the queue held loses nothing and moves nothing.
TEST(FragmentClock, PlacesSoundLostInAStallWhereItWasLost)
{
    struct Case {
        char const* name;
        int queued; // fragments the server held through the stall
        int stalled; // fragments' worth of time the reader stood still
        int reported_from; // fragments read after the stall before the report
    };
    Case const cases[] = {
        { "0.75 s lost, reported within the backlog", 50, 125, 10 },
        { "1.74 s lost, reported after the backlog", 50, 224, 80 },
        { "30 ms lost, reported at once", 40, 43, 0 },
        { "nothing lost", 60, 50, 5 },
    };
    std::int64_t const start = 5'000'000'000;
    std::int64_t const fragment = 10'000'000;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentClock clock(48000);
        std::vector<std::int64_t> truth; // each fragment's capture time, by position / 480
        auto read = [&](std::int64_t captured, std::optional<std::int64_t> measured, std::int64_t now) {
            truth.push_back(captured);
            clock.read(measured ? std::optional(time::Time { *measured, time::nanos_per_second }) : std::nullopt,
                time::Time { now, time::nanos_per_second }, 480);
        };
        for (int i = 0; i < 20; ++i)
            read(start + i * fragment, start + i * fragment, start + (i + 1) * fragment);
        ASSERT_TRUE(clock.settled());
        std::int64_t const stalled_at = start + 20 * fragment;
        std::int64_t const resumed = stalled_at + c.stalled * fragment;
        clock.resumed(time::Time { resumed, time::nanos_per_second });
        EXPECT_FALSE(clock.settled());
        // What the server kept: the queue's worth from the stall on, then
        // what it captured from the resume.
        int const kept = std::min(c.queued, c.stalled);
        std::int64_t const lost = (c.stalled - kept) * fragment;
        for (int k = 0; k < kept + 100; ++k) {
            std::int64_t const captured
                = k < kept ? stalled_at + k * fragment : resumed + (k - kept) * fragment;
            // A report counts the frames the server queued, not the time
            // that passed: before the loss, a reading is late by the loss.
            std::int64_t const reading = captured + (k < kept ? lost : 0);
            std::int64_t const now = std::max(resumed, captured + fragment) + k * 100'000;
            read(captured, k >= c.reported_from ? std::optional(reading) : std::nullopt, now);
            EXPECT_EQ(clock.settled(), k >= c.reported_from) << "fragment " << k;
        }
        for (std::size_t i = 0; i < truth.size(); ++i)
            ASSERT_NEAR(clock.time_of(i * 480).value, truth[i], 1000) << "fragment " << i;
        if (lost > 0)
            EXPECT_EQ(clock.loss_position(), std::optional<std::uint64_t>((20 + kept) * 480u));
        else
            EXPECT_FALSE(clock.loss_position());
    }
}

// A real-time microphone delivers 10 ms fragments of the sine it plays, in
// pool buffers, stamped on the monotonic clock; nothing comes before start
// or after stop.
TEST(MicrophoneSession, CapturesThePacedMicrophone)
{
    PulseServer server;
    server.feed_microphone();
    auto source = find_microphone(PulseServer::microphone_source);
    ASSERT_NE(source, nullptr);
    MicrophoneRun run(source);
    ASSERT_EQ(run.sessions.size(), 1u);

    EXPECT_TRUE(run.collect(200ms).empty()) << "samples before start";
    ASSERT_TRUE(run.sessions[0]->start());
    auto samples = run.collect(3000ms);
    // The monitor behind the test microphone takes up to a second to start.
    ASSERT_GT(samples.size(), 100u);
    float peak = 0;
    std::uint64_t frames = 0;
    for (auto const& sample : samples) {
        EXPECT_EQ(sample->sample_rate(), 48000u);
        EXPECT_EQ(sample->channel_layout(), sample::AudioSampleChannelLayout(sample::channel_layout::Mono {}));
        EXPECT_EQ(sample->values().size(), sample->samples());
        ASSERT_TRUE(sample->shared_ref());
        EXPECT_EQ(static_cast<std::uint64_t>(sample->shared_ref()->size), sample->samples() * 4);
        peak = std::max(peak, sample->peak());
        frames += sample->samples();
    }
    EXPECT_NEAR(peak, 0.5f, 0.02f);
    EXPECT_LE(frames / samples.size(), 960u) << "fragments are about 10 ms";
    // Each fragment starts where the one before ends, to the nanosecond's
    // rounding, however the server's latency moves while the stream settles:
    // the times span exactly the frames delivered.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        auto const end = samples[i - 1]->time().value
            + static_cast<std::int64_t>(samples[i - 1]->samples() * 1'000'000'000 / 48000);
        EXPECT_NEAR(samples[i]->time().value, end, 2) << "fragment " << i;
    }

    ASSERT_TRUE(run.sessions[0]->stop());
    ASSERT_TRUE(testing::wait_until_ended(*run.sessions[0]));
    run.collect(50ms); // what was sent before the stop was seen
    EXPECT_TRUE(run.collect(200ms).empty()) << "samples after stop";
    EXPECT_FALSE(run.next_error(0ms));
    auto again = run.sessions[0]->start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "sending on a closed channel");
}

// Taking the source away fails the stream: one error packet with the
// server's text, and the session is over.
TEST(MicrophoneSession, UnloadedSourceGivesOneErrorPacket)
{
    PulseServer server;
    auto source = find_microphone(PulseServer::silent_source);
    ASSERT_NE(source, nullptr);
    MicrophoneRun run(source);
    ASSERT_TRUE(run.sessions[0]->start());
    run.collect(200ms);

    std::smatch module;
    std::string const modules = server.pactl("list short modules");
    ASSERT_TRUE(std::regex_search(modules, module, std::regex(R"((\d+)\s+module-null-source)"))) << modules;
    server.pactl("unload-module " + module[1].str());

    auto error = run.next_error(3000ms);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->source, source);
    EXPECT_EQ(error->error->to_string().rfind("Error getting buffer for microphone capture: ", 0), 0u)
        << error->error->to_string();
    EXPECT_FALSE(run.next_error(300ms)) << "a second error packet";
    EXPECT_FALSE(run.sessions[0]->start());
}

}
