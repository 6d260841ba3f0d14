#include <zevrat/playback/session.hpp>

#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace zevrat;
using namespace std::chrono_literals;
using playback::AudioSourceMessage;
using playback::PlaybackEvent;
using playback::PlaybackSession;
using playback::VideoSourceMessage;

namespace {

// Times in milliseconds, so every test time is an exact division.
time::Time at_ms(std::int64_t ms)
{
    return time::Time { ms, 1000 };
}

class TestFrame final : public sample::VideoSample {
public:
    explicit TestFrame(std::int64_t ms)
        : m_time(at_ms(ms))
    {
    }
    std::uint32_t width() const override { return 1; }
    std::uint32_t height() const override { return 1; }
    time::Time time() const override { return m_time; }
    sample::VideoSampleView view() const override { return {}; }
    std::optional<sample::VideoSampleSharedData> shared() const override { return std::nullopt; }

private:
    time::Time m_time;
};

class TestChunk final : public sample::AudioSample {
public:
    explicit TestChunk(std::int64_t ms, std::uint64_t samples = 0)
        : m_time(at_ms(ms))
        , m_samples(samples)
    {
    }
    std::uint32_t sample_rate() const override { return 48000; }
    sample::AudioSampleChannelLayout channel_layout() const override { return sample::channel_layout::Mono {}; }
    time::Time time() const override { return m_time; }
    std::uint64_t samples() const override { return m_samples; }
    std::span<float const> values() const override { return {}; }
    std::optional<sample::SharedBufferRef> shared_ref() const override { return std::nullopt; }

private:
    time::Time m_time;
    std::uint64_t m_samples;
};

std::int64_t ms_of(time::Time t)
{
    return t.value * 1000 / t.timescale;
}

// A source the test fills by hand; it records every request the session makes.
class FakeSource final : public playback::VideoPlaybackSource, public playback::AudioPlaybackSource {
public:
    struct Call {
        std::string kind; // "samples" or "more"
        bool audio;
        double time;
        std::uint32_t request_id;
    };

    explicit FakeSource(std::string name = "fake")
        : m_name(std::move(name))
    {
    }

    std::string name() const override { return m_name; }
    asio::awaitable<Result<void>> request_samples(bool audio, double time, std::uint32_t request_id) override
    {
        if (delay > rt::Duration::zero())
            co_await rt::sleep(delay);
        calls.push_back({ "samples", audio, time, request_id });
        if (on_request_samples)
            on_request_samples(audio, time, request_id);
        co_return failure ? Result<void>(*failure) : Result<void> {};
    }
    asio::awaitable<Result<void>> request_more(bool audio, double time) override
    {
        calls.push_back({ "more", audio, time, 0 });
        if (on_request_more)
            on_request_more(audio, time);
        co_return failure ? Result<void>(*failure) : Result<void> {};
    }
    asio::awaitable<Result<void>> register_video(playback::channel::Sender<VideoSourceMessage> samples,
        playback::channel::Sender<VideoSourceMessage> urgent) override
    {
        if (register_failure)
            co_return *register_failure;
        video = std::move(samples);
        this->urgent = std::move(urgent);
        co_return Result<void> {};
    }
    asio::awaitable<Result<void>> register_audio(playback::channel::Sender<AudioSourceMessage> samples) override
    {
        if (register_failure)
            co_return *register_failure;
        audio = std::move(samples);
        co_return Result<void> {};
    }

    void frames(std::uint32_t request_id, std::vector<std::int64_t> const& times_ms)
    {
        for (auto ms : times_ms)
            EXPECT_TRUE(video.try_send(VideoSourceMessage::sample(
                request_id, std::make_shared<TestFrame>(ms), std::make_shared<std::any>(ms))));
    }
    // Chunks of `samples` at 48 kHz each (0: of no length).
    void chunks(std::uint32_t request_id, std::vector<std::int64_t> const& times_ms, std::uint64_t samples = 0)
    {
        for (auto ms : times_ms)
            EXPECT_TRUE(
                audio.try_send(AudioSourceMessage::sample(request_id, std::make_shared<TestChunk>(ms, samples))));
    }
    std::size_t count(std::string_view kind, bool is_audio) const
    {
        std::size_t n = 0;
        for (auto const& call : calls)
            n += call.kind == kind && call.audio == is_audio;
        return n;
    }

    std::string m_name;
    std::vector<Call> calls;
    std::optional<Error> failure;
    std::optional<Error> register_failure;
    std::function<void(bool, double, std::uint32_t)> on_request_samples;
    std::function<void(bool, double)> on_request_more;
    // How long a seek takes the source to take up, as a decoder far away does.
    rt::Duration delay {};
    playback::channel::Sender<VideoSourceMessage> video;
    playback::channel::Sender<VideoSourceMessage> urgent;
    playback::channel::Sender<AudioSourceMessage> audio;
};

// One event as a short text, so a sequence compares as a list.
std::string describe(PlaybackEvent const& event)
{
    auto const& v = event.value;
    if (std::holds_alternative<PlaybackEvent::Playing>(v))
        return "Playing";
    if (std::holds_alternative<PlaybackEvent::Paused>(v))
        return "Paused";
    if (std::holds_alternative<PlaybackEvent::Ended>(v))
        return "Ended";
    if (auto const* a = std::get_if<PlaybackEvent::AudioSample>(&v))
        return fmt::format("Audio {} {}", a->source, ms_of(a->sample->time()));
    if (auto const* f = std::get_if<PlaybackEvent::VideoSample>(&v))
        return fmt::format("Video {} {}", f->source, ms_of(f->sample->time()));
    if (auto const* t = std::get_if<PlaybackEvent::Time>(&v))
        return fmt::format("Time {}", t->time);
    return "Error " + std::get<PlaybackEvent::Error>(v).error.to_string();
}

// Drives one session on a current-thread runtime whose manual clock jumps to
// the next tick whenever the test waits: ticks happen exactly on their
// deadlines, and a wait that never ends shows as a time-out, not a hang.
struct Harness {
    rt::Clock clock = rt::Clock::manual();
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(clock);

    // The body is a std::function, so that a test passes any lambda that
    // returns an awaitable.
    void run(std::function<asio::awaitable<void>()> body)
    {
        runtime->block_on([](std::function<asio::awaitable<void>()> body) -> asio::awaitable<void> { co_await body(); }(
                                                                              std::move(body)));
    }
};

// A session over at most one video and one audio source (null: none).
asio::awaitable<PlaybackSession> make_session(std::shared_ptr<FakeSource> video, std::shared_ptr<FakeSource> audio,
    std::uint32_t fps = 30, double picture_lead = 0.0)
{
    std::vector<std::shared_ptr<playback::VideoPlaybackSource>> v;
    std::vector<std::shared_ptr<playback::AudioPlaybackSource>> a;
    if (video)
        v.push_back(video);
    if (audio)
        a.push_back(audio);
    auto executor = co_await asio::this_coro::executor;
    auto session = co_await PlaybackSession::create(executor, std::move(v), std::move(a), fps, picture_lead);
    EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().to_string());
    co_return std::move(session).value();
}

// The next event, or "none" when nothing comes within `limit` of clock time.
asio::awaitable<std::string> next(rt::Receiver<PlaybackEvent>& events, rt::Duration limit = 2s)
{
    auto got = co_await rt::select(events, rt::Timeout::after(limit));
    if (got.index() == 1)
        co_return "none";
    auto& event = std::get<0>(got);
    co_return event ? describe(*event) : "closed";
}

// Events until the first that starts with `prefix` (included), at most 200.
asio::awaitable<std::vector<std::string>> until(rt::Receiver<PlaybackEvent>& events, char const* prefix)
{
    std::vector<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto event = co_await next(events);
        seen.push_back(event);
        if (event.starts_with(prefix) || event == "none" || event == "closed")
            break;
    }
    co_return seen;
}

// A session of `video` and `audio` with its events taken, past its first
// tick. The first tick fires at once; a paused session reports its time on
// every tick. Requests sent after it are handled before the next tick is due.
struct Opened {
    PlaybackSession session;
    rt::Receiver<PlaybackEvent> events;
};

asio::awaitable<Opened> open_session(
    std::shared_ptr<FakeSource> video, std::shared_ptr<FakeSource> audio, double picture_lead = 0.0)
{
    auto session = co_await make_session(std::move(video), std::move(audio), 30, picture_lead);
    auto events = session.take_events().value();
    EXPECT_EQ(co_await next(events), "Time 0");
    co_return Opened { std::move(session), std::move(events) };
}

}

TEST(PlaybackSession, RefusesFrameRatesWithoutAPeriod)
{
    Harness h;
    h.run([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (std::uint32_t fps : { 0u, 1001u }) {
            std::vector<std::shared_ptr<playback::VideoPlaybackSource>> none;
            auto session = co_await PlaybackSession::create(executor, none, {}, fps);
            EXPECT_FALSE(session.has_value());
            EXPECT_EQ(session.error().to_string(),
                fmt::format("Playback frame rate must be between 1 and 1000, got {}", fps));
        }
    });
}

// 30 per second ticks every 33 ms (whole milliseconds), 1 per second every
// second; a paused session still reports its time on every tick.
TEST(PlaybackSession, TickPeriodIsWholeMilliseconds)
{
    struct Case {
        std::uint32_t fps;
        rt::Duration period;
    };
    Case const cases[] = { { 30, 33ms }, { 1, 1000ms } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.fps);
        auto const fps = c.fps;
        auto const period = c.period;
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto source = std::make_shared<FakeSource>();
            auto session = co_await make_session(source, nullptr, fps);
            auto events = session.take_events().value();
            source->frames(0, { 0, 33, 66 });
            std::vector<rt::TimePoint> times;
            while (times.size() < 4) {
                auto event = co_await next(events, 5s);
                if (event.starts_with("Time"))
                    times.push_back(h.clock.now());
                else if (!event.starts_with("Video"))
                    ADD_FAILURE() << event;
            }
            for (std::size_t i = 1; i < times.size(); ++i)
                EXPECT_EQ(times[i] - times[i - 1], period);
        });
    }
}

TEST(PlaybackSession, WithoutSourcesTicksDoNothing)
{
    Harness h;
    h.run([]() -> asio::awaitable<void> {
        auto session = co_await make_session(nullptr, nullptr);
        auto events = session.take_events().value();
        EXPECT_EQ(co_await next(events), "none");
        session.play();
        EXPECT_EQ(co_await next(events), "Playing");
        EXPECT_EQ(co_await next(events), "none") << "no time and never an end without sources";
        auto again = session.take_events();
        EXPECT_FALSE(again.has_value());
        EXPECT_EQ(again.error().to_string(), "events already taken");
    });
}

// The clock starts only once every live source has its minimum buffered:
// 3 video frames and 7 audio chunks; then it runs from the position with no
// further state event, and the buffers are refilled below 16 and 8 items.
TEST(PlaybackSession, PlayWaitsForThreeFramesAndSevenChunks)
{
    test_support::CapturedLog log;
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>("renderer");
        auto [session, events] = co_await open_session(source, source);
        session.play();
        EXPECT_EQ(co_await next(events), "Playing");
        source->frames(0, { 0, 33 });
        source->chunks(0, { 0, 20, 40, 60, 80, 100, 120 });
        EXPECT_EQ(co_await next(events, 200ms), "none") << "two frames are not enough";
        EXPECT_GE(log.count("Waiting for samples..."), 5u);
        EXPECT_GE(source->count("more", false), 5u);
        EXPECT_GE(source->count("more", true), 5u);

        source->frames(0, { 66 });
        // The clock starts a tenth of a second on, so that the chunk at 0
        // goes out now, its audio lead before its time, with the next one;
        // the frame at 0 once the clock reaches it.
        EXPECT_EQ(co_await until(events, "Time"),
            (std::vector<std::string> { "Audio renderer 0", "Audio renderer 20", "Time 0" }));
        auto const shown = co_await until(events, "Video");
        EXPECT_EQ(shown.back(), "Video renderer 0");
        auto second = co_await until(events, "Time");
        EXPECT_NE(second.back(), "Time 0") << "the clock runs";
    });
}

// The clock's state table, through the events each request and tick gives.
TEST(PlaybackSession, ClockStates)
{
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>();
        auto [session, events] = co_await open_session(source, nullptr);

        // Waiting: a second play announces itself again, a pause holds the
        // clock and a play after it sets it to run again.
        session.play();
        session.play();
        session.pause();
        session.play();
        EXPECT_EQ(co_await next(events), "Playing");
        EXPECT_EQ(co_await next(events), "Playing");
        EXPECT_EQ(co_await next(events), "Paused");
        EXPECT_EQ(co_await next(events), "Playing");
        std::vector<std::int64_t> times;
        for (std::int64_t ms = 0; ms < 1000; ms += 33)
            times.push_back(ms);
        source->frames(0, { times.begin(), times.begin() + 30 });
        auto started = co_await until(events, "Time");
        EXPECT_EQ(started, (std::vector<std::string> { "Video fake 0", "Time 0" }));

        // Running: play sends nothing; pause stops the clock where it is.
        session.play();
        auto running = co_await until(events, "Time");
        EXPECT_EQ(running.back(), "Time 0.033");
        session.pause();
        auto paused = co_await until(events, "Paused");
        EXPECT_EQ(paused.back(), "Paused");
        for (auto const& event : paused)
            EXPECT_NE(event, "Playing");
        auto still = co_await until(events, "Time");
        auto position = still.back();
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { position })) << "the paused clock stands";
        }

        // Seek while paused: waits, then stays paused; the frame at the seek
        // time is still shown.
        source->on_request_samples = [&](bool, double, std::uint32_t id) { source->frames(id, { 500, 533, 566 }); };
        session.seek(0.5);
        auto sought = co_await until(events, "Time 0.5");
        EXPECT_EQ(sought.back(), "Time 0.5");
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { "Video fake 500", "Time 0.5" }));
        }
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { "Time 0.5" }));
        }

        // Seek while running: the seek time, a wait, then running again
        // without a Playing.
        session.play();
        EXPECT_EQ(co_await next(events), "Playing");
        co_await until(events, "Time 0.533");
        source->on_request_samples = [&](bool, double, std::uint32_t id) {
            source->frames(id, { 200, 233, 266, 300 });
        };
        session.seek(0.2);
        auto resumed = co_await until(events, "Time 0.233");
        EXPECT_EQ(std::count(resumed.begin(), resumed.end(), "Time 0.2"), 2) << "the seek's and the first tick's";
        for (auto const& event : resumed)
            EXPECT_NE(event, "Playing");
    });
}

// The frame shown is the one on the screen at the clock time: the latest at
// or before it (one exactly at it included); the ones it replaces are
// dropped, and one a hair later stays held.
TEST(PlaybackSession, ShowsTheLatestFrameAtOrBeforeTheClock)
{
    struct Case {
        char const* name;
        std::vector<std::int64_t> frames_ms;
        std::string shown;
    };
    Case const cases[] = {
        { "exactly now", { 1000, 1033, 1066 }, "Video fake 1000" },
        { "the one before the clock", { 990, 1033, 1066 }, "Video fake 990" },
        { "older ones are dropped", { 900, 950, 990, 1033 }, "Video fake 990" },
        { "a hair later is held", { 1001, 1033, 1066 }, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto source = std::make_shared<FakeSource>();
            auto [session, events] = co_await open_session(source, nullptr);
            source->on_request_samples = [&](bool, double, std::uint32_t id) { source->frames(id, c.frames_ms); };
            session.seek(1.0);
            EXPECT_EQ(co_await next(events), "Time 1");
            auto tick = co_await until(events, "Time");
            if (c.shown.empty())
                EXPECT_EQ(tick, (std::vector<std::string> { "Time 1" }));
            else
                EXPECT_EQ(tick, (std::vector<std::string> { c.shown, "Time 1" }));
        });
    }
}

std::optional<double> time_of(std::string const& event)
{
    if (!event.starts_with("Time "))
        return std::nullopt;
    return std::stod(event.substr(5));
}

// Each event with the instant it came, in seconds of the manual clock.
struct Timed {
    double at;
    std::string event;
};

asio::awaitable<std::vector<Timed>> timed(rt::Receiver<PlaybackEvent>& events, rt::Duration span)
{
    auto const origin = rt::TimePoint {};
    auto const deadline = co_await rt::now() + span;
    std::vector<Timed> seen;
    for (;;) {
        auto got = co_await rt::select(events, rt::Timeout::at(deadline));
        if (got.index() == 1 || !std::get<0>(got))
            co_return seen;
        seen.push_back(
            { std::chrono::duration<double>(co_await rt::now() - origin).count(), describe(*std::get<0>(got)) });
    }
}

std::optional<std::int64_t> ms_after(std::string const& event, std::string_view prefix)
{
    if (!event.starts_with(prefix))
        return std::nullopt;
    return std::stoll(event.substr(prefix.size()));
}

// A running clock hands every frame out the picture lead before its time
// and every sound chunk the audio lead (0.1 s and its own length) before
// it, from the first after a start on: the clock starts late enough for
// both, and after a seek while playing no sooner than the old sound has
// played. A frame goes out at its own due instant, a chunk at the first
// tick at which it is due (a frame every 10 ms, chunks of 20 ms).
TEST(PlaybackSession, FromTheStartEveryFrameAndChunkGoesOutItsLeadAhead)
{
    struct Case {
        char const* name;
        double lead;
        bool playing; // the seek is made while playing
    };
    Case const cases[] = {
        { "no lead, paused seek", 0.0, false },
        { "lead, paused seek", 0.09, false },
        { "lead, seek while playing", 0.09, true },
        { "lead shorter than the sound's", 0.03, true },
    };
    double const tick = 1.0 / 30 + 1e-6;
    double const chunk = 0.02;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto source = std::make_shared<FakeSource>();
            auto [session, events] = co_await open_session(source, source, c.lead);
            auto fill = [&](bool audio, std::int64_t from_ms, std::uint32_t id) {
                std::vector<std::int64_t> times;
                for (std::int64_t ms = from_ms; ms < from_ms + (audio ? 280 : 250); ms += audio ? 20 : 10)
                    times.push_back(ms);
                if (audio)
                    source->chunks(id, times, 960);
                else
                    source->frames(id, times);
            };
            if (c.playing) {
                fill(false, 0, 0);
                fill(true, 0, 0);
                session.play();
                (void)co_await timed(events, 150ms);
            }
            source->on_request_samples = [&](bool audio, double, std::uint32_t id) { fill(audio, 1000, id); };
            session.seek(1.0);
            if (!c.playing) {
                (void)co_await timed(events, 100ms);
                session.play();
            }
            double const asked = std::chrono::duration<double>(co_await rt::now() - rt::TimePoint {}).count();
            auto const seen = co_await timed(events, 300ms);

            // The clock's start, from a time it gave after it.
            std::optional<double> since;
            for (auto const& event : seen)
                if (auto t = time_of(event.event); t && *t > 1.0 + 1e-9) {
                    since = event.at - (*t - 1.0);
                    break;
                }
            EXPECT_TRUE(since);
            if (!since)
                co_return;
            EXPECT_LT(*since - asked, 0.2) << "the clock waits no longer than its leads and the old sound";
            int frames = 0;
            int chunks = 0;
            for (auto const& event : seen) {
                if (auto ms = ms_after(event.event, "Video fake ")) {
                    // Each at its own instant, between ticks as on them.
                    double const ahead = *since + (static_cast<double>(*ms) / 1000 - 1.0) - event.at;
                    EXPECT_NEAR(ahead, c.lead, 1e-5) << event.event;
                    ++frames;
                } else if (auto ms = ms_after(event.event, "Audio fake ")) {
                    double const ahead = *since + (static_cast<double>(*ms) / 1000 - 1.0) - event.at;
                    EXPECT_LE(ahead, 0.1 + chunk + 1e-6) << event.event << " early";
                    EXPECT_GT(ahead, 0.1 + chunk - tick) << event.event << " late";
                    ++chunks;
                }
            }
            EXPECT_GE(frames, 5);
            EXPECT_GE(chunks, 5);
        });
    }
}

// A clock about to run waits for the frames it hands out within its first
// lead (0.2 s: six at 30 fps), however early its first three and its sound
// are there; a renderer that gives no more within the lead leaves it to run
// with what there is.
TEST(PlaybackSession, AClockAboutToRunWaitsForTheFramesOfItsLead)
{
    struct Case {
        char const* name;
        bool rest_comes; // the other three frames, 0.1 s after the seek
        double from; // the first frame goes out no sooner, after the seek
        double by; // and no later
    };
    double const tick = 1.0 / 30;
    Case const cases[] = {
        { "the rest comes", true, 0.1, 0.1 + 2 * tick },
        { "no more comes", false, 0.2, 0.2 + 2 * tick },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto source = std::make_shared<FakeSource>();
            auto [session, events] = co_await open_session(source, source, 0.2);
            std::uint32_t sought = 0;
            source->on_request_samples = [&](bool audio, double, std::uint32_t id) {
                sought = id;
                if (audio)
                    source->chunks(id, { 1000, 1020, 1040, 1060, 1080, 1100, 1120, 1140, 1160, 1180 }, 960);
                else
                    source->frames(id, { 1000, 1033, 1067 });
            };
            session.seek(1.0);
            session.play();
            double const asked = std::chrono::duration<double>(co_await rt::now() - rt::TimePoint {}).count();
            auto seen = co_await timed(events, 100ms);
            if (c.rest_comes)
                source->frames(sought, { 1100, 1133, 1167 });
            auto const later = co_await timed(events, 300ms);
            seen.insert(seen.end(), later.begin(), later.end());
            auto const first = std::find_if(
                seen.begin(), seen.end(), [](Timed const& event) { return event.event == "Video fake 1000"; });
            EXPECT_NE(first, seen.end());
            if (first == seen.end())
                co_return;
            EXPECT_GE(first->at - asked, c.from - 1e-6);
            EXPECT_LE(first->at - asked, c.by + 1e-6);
        });
    }
}

// A frame carries the tick it was due at, where its way to the screen
// starts: the tick that hands it out when on time, an earlier one when that
// tick came late (a busy machine). Frames on the ticks' own grid, no lead.
TEST(PlaybackSession, AFrameCarriesTheTickItWasDueAt)
{
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>();
        auto [session, events] = co_await open_session(source, nullptr);
        source->on_request_samples = [&](bool, double, std::uint32_t id) {
            std::vector<std::int64_t> times;
            for (std::int64_t i = 0; i < 25; ++i)
                times.push_back(1000 + 33 * i);
            source->frames(id, times);
        };
        session.seek(1.0);
        EXPECT_EQ(co_await next(events), "Time 1");
        (void)co_await until(events, "Time");
        session.play();
        EXPECT_EQ(co_await next(events), "Playing");
        // How long before it came each frame was due.
        auto late_of_next_frame = [&]() -> asio::awaitable<std::optional<double>> {
            for (int i = 0; i < 20; ++i) {
                auto got = co_await rt::select(events, rt::Timeout::after(1s));
                if (got.index() == 1 || !std::get<0>(got))
                    co_return std::nullopt;
                if (auto const* frame = std::get_if<PlaybackEvent::VideoSample>(&std::get<0>(got)->value)) {
                    if (!frame->due)
                        co_return -1.0;
                    co_return std::chrono::duration<double>(co_await rt::now() - *frame->due).count();
                }
            }
            co_return std::nullopt;
        };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(co_await late_of_next_frame(), 0.0) << "on time";
        (void)co_await until(events, "Time");
        h.clock.advance(50ms);
        auto const late = co_await late_of_next_frame();
        EXPECT_NEAR(late.value_or(1.0), 0.017, 0.002) << "the tick 33 ms after the last came 17 ms late";
        EXPECT_EQ(co_await late_of_next_frame(), 0.0) << "on time again";
    });
}

// The picture on the screen at a seek's time may be far older than it (a
// still screen's recording holds a picture only when the screen changes): it
// goes out as the clock starts to run and is due then, not at its own time,
// so that its way to the screen is not counted from before the seek. The
// frames after it are due at their own times.
TEST(PlaybackSession, APictureFromBeforeASeeksTimeIsDueWhenTheClockRuns)
{
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>();
        auto [session, events] = co_await open_session(source, nullptr, 0.05);
        source->on_request_samples = [&](bool, double, std::uint32_t id) { source->frames(id, { 400, 1100, 1200 }); };
        session.seek(1.0);
        session.play();
        std::vector<std::pair<std::int64_t, double>> late;
        for (int i = 0; i < 50 && late.size() < 2; ++i) {
            auto got = co_await rt::select(events, rt::Timeout::after(1s));
            if (got.index() == 1 || !std::get<0>(got))
                break;
            if (auto const* frame = std::get_if<PlaybackEvent::VideoSample>(&std::get<0>(got)->value)) {
                EXPECT_TRUE(frame->due);
                if (frame->due)
                    late.emplace_back(ms_of(frame->sample->time()),
                        std::chrono::duration<double>(co_await rt::now() - *frame->due).count());
            }
        }
        EXPECT_EQ(late.size(), 2u);
        if (late.size() != 2)
            co_return;
        EXPECT_EQ(late[0].first, 400);
        EXPECT_NEAR(late[0].second, 0.0, 1e-6) << "due when the clock began to run";
        EXPECT_EQ(late[1].first, 1100);
        EXPECT_NEAR(late[1].second, 0.0, 1e-6) << "on time";
    });
}

// A seek while the clock runs leaves the sound handed out before it playing
// (about 0.1 s of it): the clock runs on from the seek's time once that sound
// has played, so that the new sound and the new pictures start together.
TEST(PlaybackSession, ASeekWhilePlayingRunsOnOnceTheOldSoundHasPlayed)
{
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>("renderer");
        auto [session, events] = co_await open_session(source, source);
        source->frames(0, { 0, 33, 66, 100, 133, 166, 200 });
        std::vector<std::int64_t> chunks;
        for (std::int64_t ms = 0; ms < 300; ms += 20)
            chunks.push_back(ms);
        source->chunks(0, chunks);
        session.play();
        EXPECT_EQ(co_await next(events), "Playing");
        co_await until(events, "Time 0.066");

        source->on_request_samples = [&](bool audio, double, std::uint32_t id) {
            if (audio)
                source->chunks(id, { 1000, 1020, 1040, 1060, 1080, 1100, 1120, 1140, 1160, 1180 });
            else
                source->frames(id, { 1000, 1033, 1066, 1100, 1133, 1166, 1200 });
        };
        session.seek(1.0);
        std::vector<std::string> after;
        for (int i = 0; i < 200 && (after.empty() || after.back() != "Video renderer 1066"); ++i)
            after.push_back(co_await next(events));
        // The seek's time, then the clock standing at it for the ticks the
        // old sound takes (its 0.1 s and more), then running on.
        auto const standing = std::count(after.begin(), after.end(), "Time 1");
        EXPECT_GE(standing, 4) << "the clock ran on over the old sound";
        EXPECT_LE(standing, 6);
        EXPECT_EQ(after.back(), "Video renderer 1066");
    });
}

// The session's task stands still (its process stopped, or starved of the
// machine): a running clock stands with it and goes on where it stood, with
// what its sources buffered before, so that no frame is passed over, and the
// ticks missed meanwhile are not made up back to back; a play asked after a
// stand-still while paused runs at once. A wake late by less than a
// stand-still lets the clock run on (the frames it made late are dropped).
TEST(PlaybackSession, AfterAStandStillThePlayGoesOnWhereItStood)
{
    struct Case {
        char const* name;
        rt::Duration stood;
        bool playing;
        bool stands; // the clock stood with the task
    };
    Case const cases[] = {
        { "5 s while playing", 5s, true, true },
        { "0.3 s while playing", 300ms, true, true },
        { "0.2 s while playing", 200ms, true, false },
        { "3 s while paused", 3s, false, true },
    };
    auto const seconds = [](rt::Duration d) { return std::chrono::duration<double>(d).count(); };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::CapturedLog log;
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto source = std::make_shared<FakeSource>("renderer");
            auto [session, events] = co_await open_session(source, source);
            // Frames every 33 ms and chunks of 20 ms, more as asked for.
            std::int64_t next_frame = 0;
            std::int64_t next_chunk = 0;
            auto give = [&](bool audio, int count) {
                for (int i = 0; i < count; ++i) {
                    if (audio)
                        source->chunks(0, { std::exchange(next_chunk, next_chunk + 20) }, 960);
                    else
                        source->frames(0, { std::exchange(next_frame, next_frame + 33) });
                }
            };
            give(false, 20);
            give(true, 15);
            source->on_request_more = [&](bool audio, double) { give(audio, audio ? 8 : 10); };
            std::vector<Timed> before;
            if (c.playing) {
                session.play();
                before = co_await timed(events, 500ms);
            } else {
                before = co_await timed(events, 100ms);
            }
            double last_time = 0;
            for (auto const& event : before)
                last_time = time_of(event.event).value_or(last_time);
            h.clock.advance(c.stood);
            double const went_on = seconds(co_await rt::now() - rt::TimePoint {});
            if (!c.playing)
                session.play();
            auto const after = co_await timed(events, 300ms);

            std::optional<Timed> first_time;
            int soon = 0;
            for (auto const& event : after) {
                if (auto t = time_of(event.event)) {
                    if (!first_time && (c.playing || *t > 0))
                        first_time = event;
                    soon += event.at < went_on + 0.1;
                }
            }
            EXPECT_TRUE(first_time);
            if (!first_time)
                co_return;
            double const time = *time_of(first_time->event);
            if (!c.playing) {
                EXPECT_LE(first_time->at - went_on, 0.2) << "the play runs at once";
            } else if (c.stands) {
                EXPECT_GE(time, last_time);
                EXPECT_LE(time, last_time + 0.07) << "the clock stood with the task";
            } else {
                EXPECT_NEAR(time, last_time + seconds(c.stood), 0.07) << "the clock ran on";
            }
            if (c.stands)
                EXPECT_LE(soon, 5) << "the ticks missed are not made up";
            // Every frame after another, none passed over, when it stood.
            std::vector<std::int64_t> shown;
            for (auto const* list : { &std::as_const(before), &after })
                for (auto const& event : *list)
                    if (auto ms = ms_after(event.event, "Video renderer "))
                        shown.push_back(*ms);
            EXPECT_GE(shown.size(), c.playing ? 20u : 5u);
            bool every = true;
            for (std::size_t i = 1; i < shown.size(); ++i)
                every = every && shown[i] - shown[i - 1] == 33;
            EXPECT_EQ(every, c.stands) << fmt::format("{}", fmt::join(shown, " "));
            EXPECT_EQ(log.contains("The playback stood still"), c.stands && c.playing);
        });
    }
}

// Audio is taken from exactly 0.1 s behind the clock; an older chunk is
// skipped with its delta logged. While the clock stands the chunks taken are
// dropped unplayed; a running clock plays them, stopping after the first
// chunk more than 0.1 s ahead (one exactly 0.1 s ahead lets it go on).
TEST(PlaybackSession, AudioWindowIsNowMinusOneTenth)
{
    test_support::CapturedLog log;
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>();
        auto [session, events] = co_await open_session(nullptr, source);
        source->on_request_samples = [&](bool, double, std::uint32_t id) {
            source->chunks(id, { 750, 900, 1000, 1100, 1150, 1200, 1300, 1400, 1500, 1600, 1700, 1800 });
        };
        session.seek(1.0);
        EXPECT_EQ(co_await next(events), "Time 1");
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { "Time 1" })) << "paused: nothing plays";
        }
        EXPECT_EQ(log.count("Skipping old audio sample, delta = 0.25"), 1u);

        session.play();
        EXPECT_EQ(co_await next(events), "Playing");
        // Chunks up to 1.15 were taken while paused; the clock runs from 1.0
        // and hands out 1.2 once it is within 0.1 s of the clock.
        auto played = co_await until(events, "Audio");
        EXPECT_EQ(played.back(), "Audio fake 1200");
        EXPECT_EQ(played.size(), 3u) << "two ticks' times first";
    });
}

// After a seek, items tagged with the older request never reach an event,
// on the sample channels; urgent frames are shown whatever their tag, the
// newest only, and an urgent end is ignored.
TEST(PlaybackSession, StaleItemsDroppedAndNewestUrgentFrameOnly)
{
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>();
        auto [session, events] = co_await open_session(source, nullptr);
        source->frames(0, { 0, 33, 66 });
        source->on_request_samples = [&](bool audio, double time, std::uint32_t id) {
            EXPECT_FALSE(audio);
            EXPECT_EQ(time, 2.0);
            EXPECT_EQ(id, 1u);
            source->frames(0, { 2000, 2033 }); // late items of the old request
            source->frames(id, { 2000, 2033, 2066 });
        };
        session.seek(2.0);
        EXPECT_EQ(co_await next(events), "Time 2");
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { "Video fake 2000", "Time 2" }));
        }

        for (std::int64_t ms : { 7000, 8000 })
            EXPECT_TRUE(source->urgent.try_send(VideoSourceMessage::sample(0, std::make_shared<TestFrame>(ms))));
        EXPECT_TRUE(source->urgent.try_send(VideoSourceMessage::end(1)));
        EXPECT_TRUE(source->urgent.try_send(VideoSourceMessage::sample(0, std::make_shared<TestFrame>(9000))));
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { "Video fake 9000", "Time 2" }));
        }
        EXPECT_TRUE(source->urgent.try_send(VideoSourceMessage::end(1)));
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { "Time 2" }));
        }
    });
}

// A source that ends is no longer refilled or waited for; Ended comes once,
// right after the time of the tick in which the last source ends, and a seek
// after it states the clock first. A play after the end starts again from
// the beginning, unless a seek was put down after the end: then it plays
// from there, whatever its owner was last told.
TEST(PlaybackSession, EndedOnceThenSeekStatesTheClock)
{
    struct Case {
        char const* name;
        std::optional<double> seek; // put down after the end
        bool play;
        std::vector<std::string> then;
    };
    Case const cases[] = {
        { "a seek", 0.0, false, { "Paused", "Time 0" } },
        { "a play", std::nullopt, true, { "Paused", "Time 0", "Playing" } },
        { "a seek, then a play", 1.5, true, { "Paused", "Time 1.5", "Playing" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto video = std::make_shared<FakeSource>("video");
            auto audio = std::make_shared<FakeSource>("audio");
            auto [session, events] = co_await open_session(video, audio);
            session.play();
            EXPECT_EQ(co_await next(events), "Playing");
            // The renderer answers every request at its end with one more end
            // item; three make the source count as ready.
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(video->video.try_send(VideoSourceMessage::end(0)));
            audio->chunks(0, { 0, 20, 40, 60, 80, 100, 120 });
            EXPECT_TRUE(audio->audio.try_send(AudioSourceMessage::end(0)));
            auto more_before = video->count("more", false);
            auto ended = co_await until(events, "Ended");
            EXPECT_EQ(ended.back(), "Ended");
            if (ended.size() >= 2)
                EXPECT_TRUE(ended[ended.size() - 2].starts_with("Time"));
            EXPECT_EQ(std::count(ended.begin(), ended.end(), "Ended"), 1);
            EXPECT_EQ(co_await next(events), "none") << "ticks do nothing after the end";
            EXPECT_LE(video->count("more", false), more_before + 1) << "an ended source is not refilled";

            if (c.seek)
                session.seek(*c.seek);
            if (c.play)
                session.play();
            std::vector<std::string> then;
            while (then.size() < c.then.size()) {
                auto event = co_await next(events);
                if (!event.starts_with("Video") && !event.starts_with("Audio"))
                    then.push_back(event);
                if (event == "none")
                    break;
            }
            EXPECT_EQ(then, c.then) << "the end left the clock paused";
        });
    }
}

TEST(PlaybackSession, SourceFailures)
{
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        // A failed registration ends creation; nothing runs.
        auto refusing = std::make_shared<FakeSource>();
        refusing->register_failure = Error("no room for a source");
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::shared_ptr<playback::AudioPlaybackSource>> audio { refusing };
        auto refused = co_await PlaybackSession::create(executor, {}, audio, 30);
        EXPECT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "no room for a source");

        // A failed request is reported and the session goes on.
        auto source = std::make_shared<FakeSource>();
        auto [session, events] = co_await open_session(source, nullptr);
        source->failure = Error("renderer gone");
        EXPECT_EQ(co_await next(events), "Error renderer gone");
        EXPECT_EQ(co_await next(events), "Error renderer gone") << "every tick starts afresh";
        source->failure.reset();
        source->frames(0, { 0 });
        {
            auto got = co_await until(events, "Time");
            EXPECT_EQ(got, (std::vector<std::string> { "Video fake 0", "Time 0" }));
        }

        // A disconnected sample channel fails each refill step.
        {
            auto gone = std::move(source->video);
        }
        (void)co_await until(events, "Time");
        EXPECT_EQ(co_await next(events), "Error channel disconnected");
    });
}

// The events that come within `span` of clock time, added to `seen`.
asio::awaitable<void> collect(rt::Receiver<PlaybackEvent>& events, std::vector<std::string>& seen, rt::Duration span)
{
    auto const deadline = co_await rt::now() + span;
    for (;;) {
        auto got = co_await rt::select(events, rt::Timeout::at(deadline));
        if (got.index() == 1 || !std::get<0>(got))
            co_return;
        seen.push_back(describe(*std::get<0>(got)));
    }
}

// A scrub sends seeks far faster than a source takes them up (40 ms each),
// and the owner may play or pause at its end: no request is lost. The
// playback rests at the last seek's time, within one frame, and the play or
// pause after it takes effect.
TEST(PlaybackSession, TheLastSeekOfABurstAndAPlayOrPauseAfterItTakeEffect)
{
    enum class Then {
        Nothing,
        Play,
        Pause,
    };
    struct Case {
        char const* name;
        bool playing;
        int seeks;
        rt::Duration gap; // between seeks; zero: all at once
        double target;
        Then then = Then::Nothing;
        bool from_thread = false;
    };
    Case const cases[] = {
        { "paused, 60 at 16 ms", false, 60, 16ms, 7.25 },
        { "paused, 100 at 5 ms, then play", false, 100, 5ms, 8.75, Then::Play },
        { "paused, 100 at once", false, 100, 0ms, 1.25 },
        { "paused, 30 at once, then play", false, 30, 0ms, 6.5, Then::Play },
        { "paused, 2000 from another thread", false, 2000, 0ms, 3.5, Then::Nothing, true },
        { "playing, 2000 at once", true, 2000, 0ms, 1.0 },
        { "playing, 2000 at once, then pause", true, 2000, 0ms, 1.0, Then::Pause },
        { "playing, 100 at 5 ms, then pause", true, 100, 5ms, 4.5, Then::Pause },
        { "playing, 60 at 16 ms", true, 60, 16ms, 2.5 },
        { "playing, 2000 from another thread", true, 2000, 0ms, 5.0, Then::Nothing, true },
    };
    double const frame = 1.0 / 30;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::CapturedLog log;
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto source = std::make_shared<FakeSource>();
            auto [session, events] = co_await open_session(source, nullptr);
            // Ten frames from each seek's time on.
            source->on_request_samples = [&](bool, double time, std::uint32_t id) {
                auto const ms = std::llround(time * 1000);
                std::vector<std::int64_t> times;
                for (int i = 0; i < 10; ++i)
                    times.push_back(ms + 33 * i);
                source->frames(id, times);
            };
            std::vector<std::string> seen;
            if (c.playing) {
                source->frames(0, { 0, 33, 66, 99, 132, 165, 198, 231, 264, 297 });
                session.play();
                co_await collect(events, seen, 100ms);
                EXPECT_NE(std::find(seen.begin(), seen.end(), "Time 0.066"), seen.end()) << "the clock ran";
            }
            source->delay = 40ms;
            auto const burst_start = seen.size();
            auto const seek_to = [](int i) { return 0.5 + (i % 17) * 0.5 + 0.125; };
            if (c.from_thread) {
                std::atomic<bool> sent = false;
                std::thread sender([&] {
                    for (int i = 0; i < c.seeks; ++i)
                        session.seek(seek_to(i));
                    session.seek(c.target);
                    sent = true;
                });
                while (!sent)
                    co_await collect(events, seen, 1ms);
                sender.join();
            } else {
                for (int i = 0; i < c.seeks; ++i) {
                    session.seek(seek_to(i));
                    if (c.gap > rt::Duration::zero())
                        co_await collect(events, seen, c.gap);
                }
                session.seek(c.target);
                if (c.then == Then::Play)
                    session.play();
                if (c.then == Then::Pause)
                    session.pause();
            }
            co_await collect(events, seen, 1s);

            // The last seek's own time event (no earlier seek's time is
            // the target), and nothing of an earlier seek after it.
            auto const sought = fmt::format("Time {}", c.target);
            auto last = std::find(seen.begin() + static_cast<std::ptrdiff_t>(burst_start), seen.end(), sought);
            if (last == seen.end()) {
                ADD_FAILURE() << "no " << sought << " in " << fmt::format("{}", fmt::join(seen, ", "));
                co_return;
            }
            std::vector<std::string> after(last + 1, seen.end());
            std::vector<double> times;
            for (auto const& event : after) {
                if (auto t = time_of(event))
                    times.push_back(*t);
                if (event.starts_with("Video")) {
                    auto ms = std::stoll(event.substr(11));
                    EXPECT_GE(ms, std::llround(c.target * 1000)) << event;
                }
            }
            if (times.empty()) {
                ADD_FAILURE() << "no time after the last seek's";
                co_return;
            }
            for (double t : times) {
                EXPECT_GE(t, c.target);
                EXPECT_LE(t, c.target + 1.0);
            }
            auto has = [&](char const* event) { return std::find(after.begin(), after.end(), event) != after.end(); };
            bool const plays_on = c.then == Then::Play || (c.playing && c.then != Then::Pause);
            if (plays_on) {
                EXPECT_GT(times.back(), c.target + frame) << "the clock runs from the last seek";
                EXPECT_EQ(has("Playing"), c.then == Then::Play);
            } else {
                // It rests: the last times stand, within a frame of the target.
                EXPECT_LE(times.back(), c.target + frame);
                EXPECT_EQ(times.back(), times.front());
                EXPECT_TRUE(has(fmt::format("Video fake {}", std::llround(c.target * 1000)).c_str()));
                EXPECT_EQ(has("Paused"), c.then == Then::Pause);
            }
            EXPECT_FALSE(log.contains("cannot seek"));
            EXPECT_FALSE(log.contains("cannot play"));
            EXPECT_FALSE(log.contains("cannot pause"));
        });
    }
}

// A refresh asks the sources afresh at the time the session stands at when
// it takes the refresh, not at one its owner was told before: a seek put down
// just before it counts, and a latest bound brings the time back to it. A
// clock that runs goes on untouched.
TEST(PlaybackSession, ARefreshAsksAfreshAtTheSessionsOwnTime)
{
    struct Case {
        char const* name;
        bool playing;
        double latest;
        std::optional<double> asked; // where the refresh asks; none: it asks nothing
    };
    double const unbounded = std::numeric_limits<double>::infinity();
    Case const cases[] = {
        { "paused, after a seek not told yet", false, unbounded, 2.5 },
        { "paused, past its latest", false, 1.5, 1.5 },
        { "paused, a latest below zero", false, -0.1, 0.0 },
        { "playing", true, unbounded, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.run([&]() -> asio::awaitable<void> {
            auto source = std::make_shared<FakeSource>();
            auto [session, events] = co_await open_session(source, nullptr);
            source->on_request_samples = [&](bool, double time, std::uint32_t id) {
                auto const ms = std::llround(time * 1000);
                source->frames(id, { ms, ms + 33, ms + 66, ms + 99 });
            };
            std::vector<std::string> seen;
            if (c.playing) {
                session.play();
                co_await collect(events, seen, 100ms);
            }
            session.seek(2.5);
            session.refresh(c.latest);
            co_await collect(events, seen, 500ms);

            std::vector<double> asked;
            for (auto const& call : source->calls)
                if (call.kind == "samples")
                    asked.push_back(call.time);
            auto const resting = c.asked.value_or(2.5);
            if (c.asked)
                EXPECT_EQ(asked, (std::vector<double> { 2.5, *c.asked }));
            else
                EXPECT_EQ(asked, (std::vector<double> { 2.5 }));
            auto const last_time
                = std::find_if(seen.rbegin(), seen.rend(), [](auto const& e) { return e.starts_with("Time"); });
            if (last_time == seen.rend()) {
                ADD_FAILURE() << "no time reported";
                co_return;
            }
            if (c.playing)
                EXPECT_GT(*time_of(*last_time), 2.5) << "the clock runs on from the seek";
            else
                EXPECT_EQ(*last_time, fmt::format("Time {}", resting));
        });
    }
}

// Dropping the handle ends the session, whose channels then refuse the
// sources' items; a request to a gone session is told.
TEST(PlaybackSession, DroppedHandle)
{
    test_support::CapturedLog log;
    Harness h;
    h.run([&]() -> asio::awaitable<void> {
        auto source = std::make_shared<FakeSource>();
        {
            auto session = co_await make_session(source, nullptr);
            auto moved = std::move(session);
            session.seek(1);
            session.play();
            session.pause();
        }
        EXPECT_EQ(log.count("Playback session closed, cannot seek"), 1u);
        EXPECT_EQ(log.count("Playback session closed, cannot play"), 1u);
        EXPECT_EQ(log.count("Playback session closed, cannot pause"), 1u);
        co_await rt::sleep(100ms);
        EXPECT_TRUE(log.contains("Playback session terminated") || log.contains("Playback request channel closed"));
        auto refused = source->video.try_send(VideoSourceMessage::end(0));
        EXPECT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "failed to send value on channel: channel closed");
    });
}

TEST(PlaybackSession, SecondsTexts)
{
    struct Case {
        double value;
        char const* text;
    };
    Case const cases[] = {
        { 0.25, "0.25" },
        { 1.0, "1.0" },
        { 1e-5, "1e-5" },
        { 0.0001, "0.0001" },
        { 1.5e16, "1.5e16" },
        { 123.456, "123.456" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(playback::shortest_seconds_text(c.value), c.text);
}
