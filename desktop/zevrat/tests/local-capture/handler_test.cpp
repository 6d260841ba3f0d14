#include "fixture.hpp"

#include "service/services/local_capture/record/session.hpp"

#include <zevrat/cursor/track.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/time/time.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zevrat::service::services::local_capture::testing {
namespace {

namespace out_msg = local_capture_service;

// The microphones' room, two seconds of sound each, is the same in every
// configuration.
TEST(QueueCapacities, GrowWithEachKindCountedAsAtLeastOne)
{
    struct Case {
        char const* name;
        LocalCaptureQueueConfiguration configuration;
        std::size_t microphones, cameras, screens;
        QueueCapacities expected;
    };
    Case const cases[] = {
        { "no sources", queue_configuration::HighQuality {}, 0, 0, 0, { 800, 8, 6 } },
        { "two microphones, a screen", queue_configuration::Balanced {}, 2, 0, 1, { 1600, 6, 4 } },
        { "low memory", queue_configuration::LowMemory {}, 1, 2, 3, { 800, 6, 6 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(queue_capacities(c.configuration, c.microphones, c.cameras, c.screens), c.expected);
    }
}

TEST(ResolveRecordingSources, KeepsTheRequestOrderAndNamesTheFirstMissingId)
{
    std::vector<CapturedSource> captured { { microphone("mic"), std::nullopt, true },
        { screen("screen"), std::nullopt, false } };
    auto resolved = resolve_recording_sources({ "screen", "mic", "screen" }, captured);
    ASSERT_TRUE(resolved);
    ASSERT_EQ(resolved.value().size(), 3u);
    EXPECT_EQ(resolved.value()[0]->id(), "screen");
    EXPECT_EQ(resolved.value()[1]->id(), "mic");

    auto missing = resolve_recording_sources({ "mic", "other", "gone" }, captured);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Source not found: other");
}

// Missing sources are reported once per request, unauthorized ones are kept
// but not captured, and each kind gets only the configuration of its kind.
TEST_F(HandlerTest, StartUpBuildsTheCaptureFromWhatWasFound)
{
    m_listed = { { microphone("mic") }, { microphone("mic-2") }, { camera("cam") }, { camera("locked"), false },
        { screen("screen") } };
    auto args = args_for({ "mic", "missing", "cam", "missing", "locked", "screen", "mic-2" });
    args.sources[2].configuration = source_configuration::Screen { capture::ScreenCaptureRegion { 1, 2, 3, 4 } };
    args.sources[5].configuration = source_configuration::Camera { { 640, 480 }, 30.0f };

    auto ended = run(args, [&](Driver&) -> asio::awaitable<void> { co_return; });
    ASSERT_TRUE(ended) << ended.error().to_string();

    auto errors = m_out->all<out_msg::ErrorPacket>();
    ASSERT_EQ(errors.size(), 2u);
    for (auto const& error : errors)
        EXPECT_EQ(error, (out_msg::ErrorPacket { "missing", capture_error::SourceNotFound {} }));
    EXPECT_EQ(m_log.count("Source not found: missing"), 2u);
    EXPECT_EQ(m_log.count("Source not authorized, skipping it: locked"), 1u);

    ASSERT_TRUE(m_capture->options);
    auto const& options = *m_capture->options;
    ASSERT_EQ(options.cameras.size(), 1u);
    EXPECT_EQ(options.cameras[0].source->id(), "cam");
    EXPECT_FALSE(options.cameras[0].resolution);
    ASSERT_EQ(options.screens.size(), 1u);
    EXPECT_FALSE(options.screens[0].region);
    EXPECT_EQ(options.screens[0].framerate, 60u);
    EXPECT_TRUE(options.screens[0].use_modern_capture);
    EXPECT_EQ(options.microphones.size(), 2u);
    EXPECT_EQ(options.high_priority_capacity, 1600u);
    EXPECT_EQ(options.normal_priority_capacity, 6u);
    EXPECT_EQ(options.low_priority_capacity, 4u);
    EXPECT_EQ(options.pool_drop_delay_ms, 100u);
    EXPECT_EQ(options.video_formats.size(), 3u);
    // Started, then stopped on the clean exit of a cancellation.
    EXPECT_EQ(m_capture->journal.front(), "start microphones");
    EXPECT_EQ(m_capture->journal.back(), "stop cursor");
    EXPECT_TRUE(m_log.contains("Local capture handler cancelled"));
}

// The first packet of each requested source makes it ready; the last one
// makes the service ready. A lag report counts its lost packets and one
// packet, which the status line shows.
TEST_F(HandlerTest, ReadinessAndLagAccounting)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver&) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(1.0));
        co_await settle();
        EXPECT_EQ(m_out->all<out_msg::SourceReady>(), (std::vector { out_msg::SourceReady { "mic" } }));
        EXPECT_FALSE(m_log.contains("All sources are ready!"));

        // Ten frames on a screen queue of four: six are lost.
        for (int i = 0; i < 10; ++i)
            packet(m_capture->low, display, frame_at(1.0 + i * 0.016));
        co_await settle();
        EXPECT_EQ(m_log.count("Lagged 6 packets from low-priority capture"), 1u);
        EXPECT_EQ(m_log.count("All sources are ready!"), 1u);
        auto statuses = m_out->all<out_msg::StatusUpdate>();
        ZV_CO_ASSERT(!statuses.empty());
        EXPECT_EQ(statuses.back().status, LocalCaptureStatus { capture_status::Ready {} });
        // One preview for the first frame only: the others came within 66 ms.
        EXPECT_EQ(m_out->all<out_msg::PreviewVideoPacket>().size(), 1u);
        EXPECT_EQ(m_out->all<out_msg::PreviewAudioPacket>().size(), 1u);

        // The status line comes at most every 3 s: next at the tick of 4 s.
        co_await settle(4100ms);
        EXPECT_TRUE(m_log.contains("Local capture status: Ready, lagged packets: 100.00% (lagged: 6, total: 6)"));
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
}

// Ticks come every second from the start, also when a branch held the loop
// past several of them; a silent source is reported on every tick.
TEST_F(HandlerTest, TicksSendTheStatusAndReportSilentSources)
{
    auto mic = microphone("mic");
    m_listed = { { mic }, { screen("quiet") } };
    auto ended = run(args_for({ "mic", "quiet" }), [&](Driver&) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(1.0));
        co_await settle(10500ms);
        // Ticks at 0 .. 10 s.
        EXPECT_EQ(m_out->all<out_msg::StatusUpdate>().size(), 11u);
        // Initializing for every tick: "quiet" never delivered.
        for (auto const& status : m_out->all<out_msg::StatusUpdate>())
            EXPECT_EQ(status.status, LocalCaptureStatus { capture_status::Initializing {} });
        auto errors = m_out->all<out_msg::ErrorPacket>();
        // The microphone went silent after 3 s: ticks 4 .. 10.
        EXPECT_EQ(std::count(errors.begin(), errors.end(),
                      out_msg::ErrorPacket { "mic", capture_error::ReadySourcePacketTimeout {} }),
            7);
        EXPECT_EQ(std::count(errors.begin(), errors.end(),
                      out_msg::ErrorPacket { "quiet", capture_error::InitializationSourceTimeout {} }),
            0);
        co_await settle(1000ms);
        errors = m_out->all<out_msg::ErrorPacket>();
        EXPECT_EQ(std::count(errors.begin(), errors.end(),
                      out_msg::ErrorPacket { "quiet", capture_error::InitializationSourceTimeout {} }),
            1);

        // A capture error is passed on with its source, or none.
        ZV_CO_ASSERT(m_capture->errors.send({ std::make_shared<Error>("device gone"), nullptr }));
        co_await settle();
        EXPECT_EQ(m_out->all<out_msg::ErrorPacket>().back(),
            (out_msg::ErrorPacket { std::nullopt, capture_error::Other { "device gone" } }));
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
}


// Where the handler stands still during a take: waiting for its next event,
// taking a packet, or ticking before it judges the sources; and for how long:
// a little less than the sources' silence limit (3 s), just that limit (so a
// tick falls due during the stop of a waiting handler), a little more, or
// 10 s.
enum class StoodStill { Waiting, TakingAPacket, Ticking };
struct Stop {
    StoodStill moment;
    std::chrono::milliseconds length;
};

class HandlerStallTest : public HandlerTest, public ::testing::WithParamInterface<Stop> { };

// The handler's clock jumps at one of those moments, as when the process is
// stopped and goes on: from 3 s that is told once, as a stall of that length
// of no source, and below it not at all; the take records on. A source that
// then stays silent while the handler runs is reported as ever, once silent
// for 3 s of the handler's own running since its last picture; the other is
// not.
TEST_P(HandlerStallTest, IsToldOnceAsAStallOfNoSource)
{
    auto const length = GetParam().length;
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    out_msg::ErrorPacket const silent_screen { "screen", capture_error::ReadySourcePacketTimeout {} };
    Instant last_picture {};
    std::optional<Instant> first_silence;
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        // The take's start sends the screen's one picture at once.
        last_picture = m_clock.now();
        ZV_CO_ASSERT(co_await started_take(driver, mic, display));
        bool jumped = false;
        auto jump = [&] {
            if (!std::exchange(jumped, true))
                m_clock.advance(length);
        };
        auto sound = 0.6;
        auto more_sound = [&] {
            packet(m_capture->high, mic, chunk_at(sound));
            sound += 0.1;
        };
        switch (GetParam().moment) {
        case StoodStill::Waiting:
            jump();
            break;
        case StoodStill::TakingAPacket:
            m_out->on_try_send = [&](LocalCaptureServiceMessage const& message) {
                if (std::holds_alternative<out_msg::PreviewAudioPacket>(message))
                    jump();
            };
            more_sound();
            break;
        case StoodStill::Ticking:
            m_out->on_try_send = [&](LocalCaptureServiceMessage const& message) {
                if (std::holds_alternative<out_msg::StatusUpdate>(message))
                    jump();
            };
            break;
        }
        ZV_CO_ASSERT(co_await eventually([&] { return jumped; }));
        m_out->on_try_send = [&](LocalCaptureServiceMessage const& message) {
            auto const* error = std::get_if<out_msg::ErrorPacket>(&message);
            if (!first_silence && error && *error == silent_screen)
                first_silence = m_clock.now();
        };
        // 5 s of sound, and no more pictures.
        for (int i = 0; i < 50; ++i) {
            more_sound();
            co_await settle(100ms);
        }
        EXPECT_TRUE(recording());
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    m_out->on_try_send = nullptr;
    std::vector<double> stalls;
    std::size_t screen_silent = 0;
    for (auto const& error : m_out->all<out_msg::ErrorPacket>()) {
        auto const* stalled = std::get_if<capture_error::Stalled>(&error.error);
        if (stalled && !error.source)
            stalls.push_back(stalled->seconds);
        else if (error == silent_screen)
            ++screen_silent;
        else
            ADD_FAILURE() << "error of kind " << error.error.index() << " of " << error.source.value_or("no source");
    }
    double const seconds = std::chrono::duration<double>(length).count();
    if (length < 3s) {
        EXPECT_TRUE(stalls.empty()) << stalls.front();
    } else {
        ASSERT_EQ(stalls.size(), 1u);
        EXPECT_GE(stalls[0], seconds);
        EXPECT_LT(stalls[0], seconds + 1.0);
    }
    // Silent from the stall on: told on the ticks past its 3 s, and not
    // for the stall's own time.
    EXPECT_GE(screen_silent, 1u);
    ASSERT_TRUE(first_silence);
    EXPECT_GE(*first_silence - last_picture - length, 3000ms);
}

std::string stop_name(Stop const& stop)
{
    static constexpr char const* names[] = { "Waiting", "TakingAPacket", "Ticking" };
    return fmt::format("{}{}ms", names[static_cast<int>(stop.moment)], stop.length.count());
}

void PrintTo(Stop const& stop, std::ostream* out)
{
    *out << stop_name(stop);
}

std::string moment_name(::testing::TestParamInfo<Stop> const& info)
{
    return stop_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Moments, HandlerStallTest,
    ::testing::Values(Stop { StoodStill::Waiting, 2500ms }, Stop { StoodStill::Waiting, 2900ms },
        Stop { StoodStill::Waiting, 3000ms }, Stop { StoodStill::Waiting, 3500ms },
        Stop { StoodStill::Waiting, 10000ms }, Stop { StoodStill::TakingAPacket, 2900ms },
        Stop { StoodStill::TakingAPacket, 3000ms }, Stop { StoodStill::TakingAPacket, 10000ms },
        Stop { StoodStill::Ticking, 2900ms }, Stop { StoodStill::Ticking, 3000ms },
        Stop { StoodStill::Ticking, 10000ms }),
    moment_name);

// A start that finds the sources not ready is retried every 10 ms until 5
// whole seconds have passed, then dropped.
TEST_F(HandlerTest, StartWaitsForReadinessThenTimesOut)
{
    m_listed = { { microphone("mic") } };
    auto ended = run(args_for({ "mic" }), [&](Driver& driver) -> asio::awaitable<void> {
        auto start = start_message({ "mic" }, { { "mic", "m1" } }, { { "m1", m_dir / "m1.wav" } });
        (void)co_await driver.main.send(std::move(start));
        bool timed_out = co_await eventually(
            [&] { return m_log.contains("Cannot start recording session, status is not ready. Timeout reached"); });
        EXPECT_TRUE(timed_out);
        auto retries = m_log.count("Cannot start recording session, status is not ready. Trying to delay it...");
        EXPECT_GE(retries, 450u);
        EXPECT_LE(retries, 501u);
        EXPECT_FALSE(m_log.contains("Starting recording session"));
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
}

// A stop taken in while a start is being retried drops that start: it must
// not begin the take the user already stopped once the sources get ready.
TEST_F(HandlerTest, StopDropsTheStartItFollows)
{
    auto mic = microphone("mic");
    m_listed = { { mic } };
    auto ended = run(args_for({ "mic" }), [&](Driver& driver) -> asio::awaitable<void> {
        auto start = start_message({ "mic" }, { { "mic", "m1" } }, { { "m1", m_dir / "m1.wav" } });
        (void)co_await driver.main.send(std::move(start));
        co_await settle(50ms);
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        co_await settle(500ms);
        packet(m_capture->high, mic, chunk_at(1.0));
        co_await settle(100ms);
        EXPECT_TRUE(m_log.contains("Requested to stop recording, but no recording session is active"));
        EXPECT_TRUE(m_log.contains("Dropping start recording request, a stop recording request came after it"));
        EXPECT_FALSE(m_log.contains("Starting recording session"));
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
}

// A take of a screen with a cursor track and a microphone: offsets once the
// last source started, a 2 s pause taken out of every later time, durations
// from the re-based times, and a cursor track of 4 + 34 bytes per event.
TEST_F(HandlerTest, RecordingSessionFromStartToMediaUpdates)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    auto track_path = m_dir / "screen.cursor";
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(0.5));
        packet(m_capture->low, display, frame_at(0.5));
        co_await settle();
        auto start = start_message({ "screen", "mic" }, { { "mic", "m-mic" }, { "screen", "m-screen" } },
            { { "m-mic", m_dir / "mic.wav" }, { "m-screen", m_dir / "screen.mp4" } },
            { { "m-screen", track_path } });
        (void)co_await driver.main.send(std::move(start));
        bool started = co_await eventually([&] { return recording(); });
        ZV_CO_ASSERT(started);

        packet(m_capture->low, display, frame_at(10.0));
        co_await settle(100ms);
        ZV_CO_ASSERT(m_capture->extras.send(
            { { cursor::CursorEventKind::ButtonDown, 5.0f, 6.0f, 100.0f, 50.0f, at_seconds(10.2), cursor::CursorShape::IBeam },
                display }));
        co_await settle();
        packet(m_capture->high, mic, chunk_at(10.4));
        co_await settle();
        auto offsets = m_out->all<out_msg::MediaUpdates>();
        ZV_CO_ASSERT(offsets.size() == 2u);
        EXPECT_EQ(offsets[0].updates, (std::vector { MediaUpdate { "mic", "m-mic", 0.0, std::nullopt } }));
        EXPECT_EQ(offsets[1].context, (LocalCaptureRecordingContext { "project", "scene", "take" }));
        ZV_CO_ASSERT(offsets[1].updates.size() == 1u);
        EXPECT_NEAR(*offsets[1].updates[0].offset, 0.4, 1e-9);

        place_capture_time(10.25); // the pause covers what is captured from here to 12.25
        LocalCaptureMainMessage pause = local_capture_main::PauseRecording {};
        (void)co_await driver.main.send(std::move(pause));
        co_await settle(1999ms);
        packet(m_capture->low, display, frame_at(11.0)); // captured while paused: dropped
        co_await settle(); // a pause of 2 s in all
        LocalCaptureMainMessage resume = local_capture_main::ResumeRecording {};
        (void)co_await driver.main.send(std::move(resume));
        co_await settle();
        packet(m_capture->low, display, frame_at(12.3));
        co_await settle(60ms); // the stop at 12.31
        bool finished = co_await stop_and_finish(driver);
        ZV_CO_ASSERT(finished);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();

    // The last frame is repeated halfway to the stop, less than a frame
    // after it, so the file neither runs on for the 0.3 s step before it nor
    // past the stop.
    auto const screen_calls = m_encoders->calls_of("screen.mp4");
    ASSERT_EQ(screen_calls.size(), 4u);
    EXPECT_EQ(screen_calls[0], "video 10.000");
    EXPECT_EQ(screen_calls[1], "video 10.300");
    ASSERT_EQ(screen_calls[2].rfind("video ", 0), 0u) << screen_calls[2];
    EXPECT_NEAR(std::stod(screen_calls[2].substr(6)), 10.305, 0.0015);
    EXPECT_EQ(screen_calls[3], "finalize");
    EXPECT_EQ(m_encoders->calls_of("mic.wav"), (std::vector<std::string> { "audio 10.400", "finalize" }));
    ASSERT_EQ(m_encoders->created.size(), 2u);
    EXPECT_TRUE(m_encoders->created[0].prefer_hardware);
    EXPECT_TRUE(m_encoders->created[0].fragmented);
    EXPECT_FALSE(m_encoders->created[1].has_video);
    EXPECT_EQ(m_encoders->created[1].audio_format, encode::EncoderAudioFormat::Wav);

    auto durations = m_out->all<out_msg::MediaUpdates>().back();
    ASSERT_EQ(durations.updates.size(), 2u);
    EXPECT_EQ(durations.updates[0].source_id, "screen");
    EXPECT_FALSE(durations.updates[0].offset);
    EXPECT_NEAR(*durations.updates[0].duration, 0.31, 0.002);
    EXPECT_NEAR(*durations.updates[1].duration, 0.1, 1e-9);

    auto statuses = m_out->all<out_msg::StatusUpdate>();
    EXPECT_EQ(statuses.back().status, LocalCaptureStatus { capture_status::Ready {} });
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
        [](auto const& s) { return std::holds_alternative<capture_status::Paused>(s.status); }));

    EXPECT_EQ(std::filesystem::file_size(track_path), 4u + 34u);
    auto file = cursor::open_track(track_path);
    ASSERT_TRUE(file);
    auto reader = cursor::CursorTrackReader::read_version(std::move(file).value());
    ASSERT_TRUE(reader);
    auto event = reader.value().read_event();
    ASSERT_TRUE(event && event.value());
    EXPECT_NEAR(time::to_seconds(event.value()->time), 0.2, 1e-9);
    EXPECT_EQ(event.value()->kind, cursor::CursorEventKind::ButtonDown);
    EXPECT_EQ(event.value()->shape, cursor::CursorShape::IBeam);
}

// One worker that fails to finalize costs only its own media its duration.
// A pause takes effect when it reached the service, not when the loop came
// to it: here the screen's encoder takes 3 s to open, holding the loop, while
// the pause and the resume are asked. The frame captured in the pause is
// dropped, the one after it lands a second earlier.
TEST_F(HandlerTest, APauseAskedDuringTheStartTakesEffectWhenAsked)
{
    auto display = screen("screen");
    m_listed = { { display } };
    m_encoders->hold_create = "screen.mp4";
    auto ended = run(args_for({ "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        packet(m_capture->low, display, frame_at(0.5));
        co_await settle();
        place_capture_time(10.0);
        auto start = start_message({ "screen" }, { { "screen", "m-screen" } }, { { "m-screen", m_dir / "screen.mp4" } });
        (void)co_await driver.main.send(std::move(start));
        co_await settle(500ms);
        LocalCaptureMainMessage pause = local_capture_main::PauseRecording {};
        (void)co_await driver.main.send(std::move(pause)); // at 10.5
        co_await settle(1000ms);
        LocalCaptureMainMessage resume = local_capture_main::ResumeRecording {};
        (void)co_await driver.main.send(std::move(resume)); // at 11.5
        co_await settle(1500ms);
        m_encoders->release_create();
        bool started = co_await eventually([&] { return recording(); });
        ZV_CO_ASSERT(started);
        for (double captured : { 10.2, 11.0, 12.0 })
            packet(m_capture->low, display, frame_at(captured));
        // The stop comes once the encoder has the frames it is to keep: what
        // is asked here is the pause, not a stop racing the last frame.
        bool encoded = co_await eventually([&] { return m_encoders->calls_of("screen.mp4").size() >= 2; });
        ZV_CO_ASSERT(encoded);
        // The last frame is repeated at the stop, a frame before it: half a
        // second on, its repeat cannot fall at 12.0, where the frame captured
        // then would land if the pause were lost.
        co_await settle(500ms);
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        // The durations, after the start's offset.
        bool finished = co_await eventually([&] { return m_out->all<out_msg::MediaUpdates>().size() == 2; });
        ZV_CO_ASSERT(finished);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    auto calls = m_encoders->calls_of("screen.mp4");
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "video 10.200");
    EXPECT_EQ(calls[1], "video 11.000");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "video 12.000"), 0);
    EXPECT_EQ(calls.back(), "finalize");
}

// A stop asked while the take's start holds the loop (a click on the stop as
// the take starts), before any source has recorded: the take ends as soon as
// each source has, so each file holds its source's first samples and gets
// its duration; none is finished empty, none is reported failed.
TEST_F(HandlerTest, AStopAskedDuringTheStartEndsTheTakeOnceEachSourceRecorded)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    m_encoders->hold_create = "screen.mp4";
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(0.5));
        packet(m_capture->low, display, frame_at(0.5));
        co_await settle();
        place_capture_time(10.0);
        auto start = start_message({ "screen", "mic" }, { { "mic", "m-mic" }, { "screen", "m-screen" } },
            { { "m-mic", m_dir / "mic.wav" }, { "m-screen", m_dir / "screen.mp4" } });
        (void)co_await driver.main.send(std::move(start));
        co_await settle(5ms);
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        co_await settle(200ms);
        m_encoders->release_create();
        bool started = co_await eventually([&] { return recording(); });
        ZV_CO_ASSERT(started);
        // Nothing recorded yet: the take waits for its sources.
        co_await settle(100ms);
        EXPECT_EQ(m_out->all<out_msg::MediaUpdates>().size(), 0u);
        packet(m_capture->low, display, frame_at(10.3));
        co_await settle();
        packet(m_capture->high, mic, chunk_at(10.3, 480));
        bool finished = co_await eventually([&] {
            auto updates = m_out->all<out_msg::MediaUpdates>();
            return !updates.empty() && std::all_of(updates.back().updates.begin(), updates.back().updates.end(),
                [](auto const& update) { return update.duration.has_value(); }) && updates.back().updates.size() == 2;
        });
        ZV_CO_ASSERT(finished);
        // A later frame is not the take's.
        packet(m_capture->low, display, frame_at(11.0));
        co_await settle();
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    auto screen_calls = m_encoders->calls_of("screen.mp4");
    ASSERT_GE(screen_calls.size(), 2u);
    EXPECT_EQ(screen_calls.front(), "video 10.300");
    EXPECT_EQ(std::count(screen_calls.begin(), screen_calls.end(), "video 11.000"), 0);
    EXPECT_EQ(screen_calls.back(), "finalize");
    EXPECT_EQ(m_encoders->calls_of("mic.wav"), (std::vector<std::string> { "audio 10.300", "finalize" }));
    auto const last = m_out->all<out_msg::MediaUpdates>().back();
    for (auto const& update : last.updates)
        EXPECT_GT(*update.duration, 0.0) << update.source_id;
    EXPECT_TRUE(m_out->all<out_msg::ErrorPacket>().empty());
    EXPECT_EQ(m_out->all<out_msg::StatusUpdate>().back().status, LocalCaptureStatus { capture_status::Ready {} });
}

// Frames captured before a stop but still queued when the stop is taken are
// recorded.
TEST_F(HandlerTest, FramesQueuedBeforeAStopAreRecorded)
{
    auto display = screen("screen");
    m_listed = { { display } };
    auto ended = run(args_for({ "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        ZV_CO_ASSERT(co_await started_screen_take(driver, display));
        place_capture_time(20.0);
        // The stop arrives at 20.0, with two frames captured before it still
        // in the queue.
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        for (double captured : { 19.9, 19.95 })
            packet(m_capture->low, display, frame_at(captured));
        bool finished = co_await eventually([&] { return m_out->all<out_msg::MediaUpdates>().size() == 2; });
        ZV_CO_ASSERT(finished);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    auto calls = m_encoders->calls_of("screen.mp4");
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "video 19.900");
    EXPECT_EQ(calls[1], "video 19.950");
    EXPECT_EQ(calls.back(), "finalize");
}

// A stop that reaches the service while what its microphone and camera
// captured before it is still on its way: the take takes it in and every
// file ends at the stop, the sound cut there, the camera's last frame
// ending there instead of a frame later. A source that sends nothing more
// holds the stop only for its wait, and nothing captured after the stop is
// recorded meanwhile.
TEST_F(HandlerTest, AStopWaitsForWhatItsMicrophoneAndCameraCapturedBeforeIt)
{
    struct Case {
        char const* name;
        bool microphone_goes_on;
    };
    auto mic = microphone("mic");
    auto cam = camera("cam");
    m_listed = { { mic }, { cam } };
    for (auto const& c : { Case { "both deliver past the stop", true }, Case { "the microphone falls silent", false } }) {
        SCOPED_TRACE(c.name);
        m_out->sent.clear();
        m_log.clear();
        m_encoders->calls.clear();
        auto ended = run(args_for({ "mic", "cam" }), [&](Driver& driver) -> asio::awaitable<void> {
            packet(m_capture->high, mic, chunk_at(0.5));
            packet(m_capture->normal, cam, frame_at(0.5));
            co_await settle();
            auto start = start_message({ "mic", "cam" }, { { "mic", "m-mic" }, { "cam", "m-cam" } },
                { { "m-mic", m_dir / "mic.wav" }, { "m-cam", m_dir / "cam.mp4" } });
            (void)co_await driver.main.send(std::move(start));
            ZV_CO_ASSERT(co_await eventually([&] { return recording(); }));
            packet(m_capture->high, mic, chunk_at(19.0, 47040)); // up to 19.98
            packet(m_capture->normal, cam, frame_at(19.0));
            co_await settle();
            place_capture_time(20.0);
            LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
            (void)co_await driver.main.send(std::move(stop));
            co_await settle(20ms);
            // Captured before the stop, handed over after it.
            packet(m_capture->normal, cam, frame_at(19.99));
            packet(m_capture->high, mic, chunk_at(19.98, 480)); // up to 19.99
            co_await settle(20ms);
            EXPECT_EQ(m_out->all<out_msg::MediaUpdates>().size(), 2u) << "finished before its sound reached the stop";
            if (c.microphone_goes_on)
                packet(m_capture->high, mic, chunk_at(19.99, 960)); // on past the stop
            packet(m_capture->normal, cam, frame_at(20.02));
            ZV_CO_ASSERT(co_await eventually([&] { return m_out->all<out_msg::MediaUpdates>().size() == 3u; }));
        });
        ASSERT_TRUE(ended) << ended.error().to_string();
        std::vector<std::string> sound { "audio 19.000", "audio 19.980" };
        if (c.microphone_goes_on)
            sound.push_back("audio 19.990");
        sound.push_back("finalize");
        EXPECT_EQ(m_encoders->calls_of("mic.wav"), sound);
        auto const camera_calls = m_encoders->calls_of("cam.mp4");
        ASSERT_GE(camera_calls.size(), 3u);
        EXPECT_EQ(camera_calls[0], "video 19.000");
        EXPECT_EQ(camera_calls[1], "video 19.990");
        EXPECT_EQ(std::count(camera_calls.begin(), camera_calls.end(), "video 20.020"), 0);
        EXPECT_EQ(camera_calls.back(), "finalize");
        auto const durations = m_out->all<out_msg::MediaUpdates>().back();
        ASSERT_EQ(durations.updates.size(), 2u);
        for (auto const& update : durations.updates) {
            ASSERT_TRUE(update.duration) << update.source_id;
            EXPECT_NEAR(*update.duration, update.source_id == "mic" && !c.microphone_goes_on ? 0.99 : 1.0, 1e-6)
                << update.source_id;
        }
        EXPECT_EQ(m_log.contains("Sources mic sent nothing that reached the take's stop"), !c.microphone_goes_on);
        EXPECT_EQ(m_out->all<out_msg::StatusUpdate>().back().status, LocalCaptureStatus { capture_status::Ready {} });
    }
}

TEST_F(HandlerTest, AFailingWorkerCostsOnlyItsOwnUpdate)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    m_encoders->fail_finalize = "screen.mp4";
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        ZV_CO_ASSERT(co_await stopped_take(driver, mic, display));
        (void)co_await eventually([&] { return m_out->all<out_msg::MediaUpdates>().size() == 3; });
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    auto durations = m_out->all<out_msg::MediaUpdates>().back();
    ASSERT_EQ(durations.updates.size(), 1u);
    EXPECT_EQ(durations.updates[0].source_id, "mic");
    EXPECT_TRUE(m_log.contains("Failed to finalize encode worker for source screen: disk full"));
    EXPECT_EQ(m_out->all<out_msg::ErrorPacket>(),
        (std::vector<out_msg::ErrorPacket> { { "screen", capture_error::Other { "disk full" } } }));
}

// The pointer moving over a screen recorded without a cursor track costs the
// take nothing: both files are finished and the service goes on.
TEST_F(HandlerTest, CursorEventsOfATakeWithoutACursorTrackAreLeftOut)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        ZV_CO_ASSERT(co_await started_take(driver, mic, display));
        packet(m_capture->low, display, frame_at(1.0));
        ZV_CO_ASSERT(m_capture->extras.send(
            { { cursor::CursorEventKind::Move, 5.0f, 6.0f, 100.0f, 50.0f, at_seconds(1.01), cursor::CursorShape::Arrow },
                display }));
        packet(m_capture->high, mic, chunk_at(1.0));
        co_await settle();
        bool finished = co_await stop_and_finish(driver);
        ZV_CO_ASSERT(finished);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(m_out->all<out_msg::MediaUpdates>().back().updates.size(), 2u);
    EXPECT_TRUE(m_out->all<out_msg::ErrorPacket>().empty());
}

// A take nobody stopped is finished when the handler ends, whatever ended
// it: the main process gone, an exit, or an exit after a worker whose file
// could not be written ended mid-take. That worker costs only its source:
// it is reported once (its file then removed too is the same failure), the
// handler and the other sources go on, and every other file is finished.
TEST_F(HandlerTest, ATakeStillRunningIsFinishedWhenTheHandlerEnds)
{
    enum class Ending { MainGone, Exit, WriteFails };
    struct Case {
        char const* name;
        Ending ending;
        bool file_removed = false; // the failing screen's file, after its failure
    };
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    for (auto const& c : {
             Case { "main process gone", Ending::MainGone },
             Case { "exit", Ending::Exit },
             Case { "write fails", Ending::WriteFails },
             Case { "write fails, then its file removed", Ending::WriteFails, true },
         }) {
        SCOPED_TRACE(c.name);
        m_out->sent.clear();
        m_log.clear(); // the worker's end is waited for in this row's log
        m_encoders->calls.clear();
        m_encoders->fail_encode = c.ending == Ending::WriteFails ? "screen.mp4" : "";
        auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
            ZV_CO_ASSERT(co_await started_take(driver, mic, display));
            // A failing screen gets one frame: the next one would find its
            // worker gone before the test is ready for it.
            for (double at : { 1.0, 1.5 }) {
                if (at == 1.0 || c.ending != Ending::WriteFails)
                    packet(m_capture->low, display, frame_at(at));
                packet(m_capture->high, mic, chunk_at(at, 24000));
                co_await settle(500ms);
            }
            // The worker ends on its own thread; the next sample finds it gone.
            if (c.ending == Ending::WriteFails) {
                ZV_CO_ASSERT(co_await eventually(
                    [&] { return m_log.contains("Worker thread 'encode-worker-screen' ended with an error"); }));
                packet(m_capture->low, display, frame_at(2.0));
                ZV_CO_ASSERT(co_await eventually([&] { return !m_out->all<out_msg::ErrorPacket>().empty(); }));
                if (c.file_removed)
                    EXPECT_TRUE(std::filesystem::remove(m_dir / "screen.mp4"));
                packet(m_capture->low, display, frame_at(2.5));
                packet(m_capture->high, mic, chunk_at(2.0, 24000));
                co_await settle(500ms);
                driver.shutdown.cancel();
            }
            if (c.ending == Ending::MainGone)
                driver.main = {};
            if (c.ending == Ending::Exit)
                driver.shutdown.cancel();
            auto finished = [&] {
                for (auto const& message : m_out->all<out_msg::MediaUpdates>())
                    if (!message.updates.empty() && message.updates.front().duration)
                        return true;
                return false;
            };
            ZV_CO_ASSERT(co_await eventually(finished));
        });
        ASSERT_TRUE(ended) << ended.error().to_string();
        if (c.ending == Ending::WriteFails) {
            auto errors = m_out->all<out_msg::ErrorPacket>();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].source, std::optional<std::string>("screen"));
            auto const* other = std::get_if<capture_error::Other>(&errors[0].error);
            ASSERT_TRUE(other);
            EXPECT_NE(other->message.find("File too large"), std::string::npos) << other->message;
        } else {
            // The screen's worker may start late enough on a loaded machine
            // for its queue to refuse the third frame: its pace is then
            // noted, which is no error.
            EXPECT_TRUE(m_out->all<out_msg::ErrorPacket>().empty());
        }
        EXPECT_EQ(m_encoders->calls_of("mic.wav").back(), "finalize");
        auto updates = m_out->all<out_msg::MediaUpdates>();
        ASSERT_FALSE(updates.empty());
        EXPECT_EQ(updates.back().updates.size(), c.ending == Ending::WriteFails ? 1u : 2u);
    }
}

// Destinations that cannot be written refuse the start, each reported as an
// error of its source, and the handler goes on.
TEST_F(HandlerTest, BadDestinationsRefuseTheStart)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(0.5));
        packet(m_capture->low, display, frame_at(0.5));
        co_await settle();
        auto start = start_message({ "screen", "mic" }, { { "mic", "m-mic" }, { "screen", "m-screen" } },
            { { "m-mic", "/dev/full" }, { "m-screen", m_dir / "screen.mp4" } },
            { { "m-screen", m_dir / "missing" / "screen.cursor" } });
        (void)co_await driver.main.send(std::move(start));
        co_await settle(10ms);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(m_out->all<out_msg::ErrorPacket>(),
        (std::vector<out_msg::ErrorPacket> {
            { "screen",
                capture_error::StartRefused { "take",
                    "Cannot open recording destination " + (m_dir / "missing" / "screen.cursor").string()
                    + ": No such file or directory" } },
            { "mic", capture_error::StartRefused { "take", "Recording destination is not a regular file: /dev/full" } },
        }));
    EXPECT_TRUE(m_encoders->created.empty());
    EXPECT_FALSE(recording());
}

// A stopped take's files are finished beside the loop: while a slow encoder
// flushes, packets, previews and ticks are served and no source looks silent;
// the durations go out once the files are done. An exit asked meanwhile
// stops the capture at once and waits for the files and their durations.
TEST_F(HandlerTest, TakesFinishBesideTheLoop)
{
    auto mic = microphone("mic");
    auto display = screen("screen");
    m_listed = { { mic }, { display } };
    m_encoders->hold_finalize = "screen.mp4";
    auto durations_sent = [&] {
        auto updates = m_out->all<out_msg::MediaUpdates>();
        return std::count_if(updates.begin(), updates.end(), [](auto const& u) {
            return !u.updates.empty() && u.updates.front().duration.has_value();
        });
    };
    // Whatever a body asserts, the held file is let go before the handler is
    // waited for.
    struct Release {
        EncoderJournal& journal;
        ~Release() { journal.release_finalize(); }
    };

    auto ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        Release release { *m_encoders };
        ZV_CO_ASSERT(co_await stopped_take(driver, mic, display));
        ZV_CO_ASSERT(!recording()); // the status says so at once
        // Five seconds of ticks and packets while the screen's file is held.
        for (int second = 0; second < 5; ++second) {
            packet(m_capture->high, mic, chunk_at(2.0 + second));
            packet(m_capture->low, display, frame_at(2.0 + second));
            co_await settle(1000ms);
        }
        EXPECT_EQ(durations_sent(), 0);
        EXPECT_GE(m_out->all<out_msg::PreviewAudioPacket>().size(), 7u);
        EXPECT_FALSE(m_log.contains("did not send any packet"));
        m_encoders->release_finalize();
        bool finished = co_await eventually([&] { return durations_sent() == 1; });
        EXPECT_TRUE(finished);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(m_out->all<out_msg::MediaUpdates>().back().updates.size(), 2u);

    m_encoders->finalize_released = false;
    m_out->sent.clear();
    m_capture->journal.clear();
    ended = run(args_for({ "mic", "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        Release release { *m_encoders };
        ZV_CO_ASSERT(co_await stopped_take(driver, mic, display));
        driver.shutdown.cancel();
        auto& journal = m_capture->journal;
        bool capture_stopped
            = co_await eventually([&] { return std::count(journal.begin(), journal.end(), "stop screens") == 1; });
        EXPECT_TRUE(capture_stopped);
        EXPECT_FALSE(driver.handler.try_join().has_value()); // still waiting for the screen's file
        EXPECT_EQ(durations_sent(), 0);
        m_encoders->release_finalize();
        EXPECT_TRUE(co_await eventually([&] { return durations_sent() == 1; }));
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(durations_sent(), 1);
}

// A start offset that meets a full outgoing queue is sent again from a
// background task once there is room; the loop goes on meanwhile.
TEST_F(HandlerTest, MediaUpdatesMeetingAFullQueueAreSentLater)
{
    auto mic = microphone("mic");
    m_listed = { { mic } };
    auto ended = run(args_for({ "mic" }), [&](Driver& driver) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(0.5));
        co_await settle();
        auto start = start_message({ "mic" }, { { "mic", "m-mic" } }, { { "m-mic", m_dir / "mic.wav" } });
        (void)co_await driver.main.send(std::move(start));
        bool started = co_await eventually([&] { return recording(); });
        ZV_CO_ASSERT(started);
        m_out->full = true;
        packet(m_capture->high, mic, chunk_at(1.0));
        co_await settle(1500ms);
        EXPECT_TRUE(m_log.contains(
            "Failed to send media updates to main thread, trying to reschedule it asynchronously"));
        EXPECT_TRUE(m_out->all<out_msg::MediaUpdates>().empty());
        m_out->full = false;
        co_await settle(5ms);
        EXPECT_EQ(m_out->all<out_msg::MediaUpdates>().size(), 1u);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
}

// 5 ms chunks of a microphone from `seconds` on, `count` of them, each
// sample its own value.
std::vector<sample::AudioSamplePtr> sound_from(double seconds, int count, std::vector<float>& all)
{
    std::vector<sample::AudioSamplePtr> chunks;
    for (int i = 0; i < count; ++i) {
        std::vector<float> values(240);
        for (auto& value : values) {
            value = 0.5f * std::sin(static_cast<float>(all.size()) * 0.01f);
            all.push_back(value);
        }
        chunks.push_back(std::make_shared<sample::OwnedAudioSample>(
            48000, sample::channel_layout::Mono {}, at_seconds(seconds + i * 0.005), std::move(values)));
    }
    return chunks;
}

bool durations_came(FakeOutput const& out)
{
    for (auto const& updates : out.all<out_msg::MediaUpdates>())
        if (!updates.updates.empty() && updates.updates.front().duration)
            return true;
    return false;
}

// The microphone's encoder held up while two seconds of sound come in one
// burst (the handler did not run meanwhile either): every chunk waits on the
// way and reaches the file, which holds the microphone's sound sample for
// sample, without silence and without a word to the main process.
TEST_F(HandlerTest, AMicrophoneHeldUpTwoSecondsLosesNoSound)
{
    auto mic = microphone("mic");
    m_listed = { { mic } };
    m_real_encoders = true;
    m_encoders->hold_encode = "mic.wav";
    std::vector<float> source;
    auto ended
        = run(args_for({ "mic" }, queue_configuration::LowMemory {}), [&](Driver& driver) -> asio::awaitable<void> {
              packet(m_capture->high, mic, chunk_at(0.5));
              co_await settle();
              auto start = start_message({ "mic" }, { { "mic", "m-mic" } }, { { "m-mic", m_dir / "mic.wav" } });
              (void)co_await driver.main.send(std::move(start));
              ZV_CO_ASSERT(co_await eventually([&] { return recording(); }));
              for (auto& chunk : sound_from(1.0, 400, source))
                  packet(m_capture->high, mic, std::move(chunk));
              co_await settle(10ms);
              m_encoders->release_encode();
              LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
              (void)co_await driver.main.send(std::move(stop));
              ZV_CO_ASSERT(co_await eventually([&] { return durations_came(*m_out); }));
          });
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_FALSE(m_log.contains("Lagged"));
    EXPECT_FALSE(m_log.contains("Skipped audio sample"));
    EXPECT_FALSE(m_log.contains("of silence"));
    // (The manual clock may pass the silence limit while the file is being
    // written: a time-out would be the only error.)
    for (auto const& error : m_out->all<out_msg::ErrorPacket>())
        EXPECT_FALSE(std::holds_alternative<capture_error::Other>(error.error))
            << std::get<capture_error::Other>(error.error).message;

    auto const raw = m_dir / "mic.f32";
    media_test_support::make_media(raw, "-i " + (m_dir / "mic.wav").string() + " -f f32le");
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> written(source.size() + 1);
    in.read(reinterpret_cast<char*>(written.data()), static_cast<std::streamsize>(written.size() * sizeof(float)));
    written.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
    EXPECT_EQ(written, source);
}

// Sound that does not fit on the way (the encoder held up past what the
// queues hold, then a stretch that never reached the session) is counted:
// the main process is told once, when the take's first stretch is over, how
// long it was; the later one is logged with the take's total.
TEST_F(HandlerTest, SoundLostOnTheWayIsToldOncePerTakeWithItsLength)
{
    auto mic = microphone("mic");
    m_listed = { { mic } };
    m_encoders->hold_encode = "mic.wav";
    std::vector<float> source;
    auto ended = run(args_for({ "mic" }), [&](Driver& driver) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(0.5));
        co_await settle();
        auto start = start_message({ "mic" }, { { "mic", "m-mic" } }, { { "m-mic", m_dir / "mic.wav" } });
        (void)co_await driver.main.send(std::move(start));
        ZV_CO_ASSERT(co_await eventually([&] { return recording(); }));
        // 1200 chunks, 6 s, in two bursts: the encoder takes one, its queue
        // 800, and the last 399 are refused, 1.995 s of sound.
        auto chunks = sound_from(1.0, 1200, source);
        for (int burst = 0; burst < 2; ++burst) {
            for (int i = 0; i < 600; ++i)
                packet(m_capture->high, mic, chunks[static_cast<std::size_t>(burst * 600 + i)]);
            co_await settle();
            ZV_CO_ASSERT(co_await eventually_by_a_thread([&] {
                std::lock_guard lock(m_encoders->mutex);
                return m_encoders->encode_held;
            }));
        }
        for (auto const& error : m_out->all<out_msg::ErrorPacket>())
            EXPECT_FALSE(std::holds_alternative<capture_error::Other>(error.error))
                << "told before the stretch is over";
        m_encoders->release_encode();
        ZV_CO_ASSERT(co_await eventually_by_a_thread([&] { return m_encoders->calls_of("mic.wav").size() >= 801; }));
        for (auto& chunk : sound_from(7.0, 1, source))
            packet(m_capture->high, mic, std::move(chunk));
        // Then 0.1 s that never came.
        for (auto& chunk : sound_from(7.105, 1, source))
            packet(m_capture->high, mic, std::move(chunk));
        co_await settle();
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        ZV_CO_ASSERT(co_await eventually([&] { return durations_came(*m_out); }));
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    // (A time-out of the silent source, as the manual clock runs ahead
    // while the encoder is held, is no loss.)
    auto errors = m_out->all<out_msg::ErrorPacket>();
    std::erase_if(errors, [](auto const& error) { return !std::holds_alternative<capture_error::Other>(error.error); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].source, std::optional<std::string>("mic"));
    auto const* told = std::get_if<capture_error::Other>(&errors[0].error);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->message,
        "1.995 s of the sound was lost: the recording fell behind the microphone, and the file holds silence there");
    EXPECT_EQ(m_log.count("Skipped audio sample for source mic"), 399u);
    EXPECT_TRUE(m_log.contains("Lost 0.100 s of sound of source mic, 2.095 s in 2 stretches in this take"));
    // The worker filled both stretches with silence: the file keeps its length.
    auto calls = m_encoders->calls_of("mic.wav");
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [](std::string const& call) { return call.starts_with("silence"); }),
        21);
}

// An encoder that falls behind a screen's 60 frames a second (held while its
// queue fills): once half its queue waits, the screen's frames go to it one
// in each 1/30 s of their times, and more than a second into the take that is
// the step down to 30 a second; behind at 30, one in each 1/15 s, until a
// full queue refuses a frame, whose slot is spent. So the file's picture
// stays even, each gap at most two frames of its rate, however long the
// encoder stands still, up to the frames its queue holds. The step is logged
// and told once, as a note the take records on with. What happens in the
// first second (while the encoder opens) changes no rate. The encoder is told
// the screen's rate, by which it budgets the first frame.
TEST_F(HandlerTest, AScreenWhoseEncoderFallsBehindIsKeptAtAnEvenLowerRate)
{
    auto display = screen("screen");
    m_listed = { { display } };
    // Frame k of the screen, half a 60th into its slot: in 1/30 s slot k / 2
    // and 1/15 s slot k / 4 of the second.
    auto const time_of = [](int k) { return 10.0 + (k + 0.5) / 60.0; };
    ASSERT_EQ(local_capture::record::video_queue_capacity, 6u);
    // Held at frames 0, 70 and 150: the worker holds the frame; its queue of
    // six takes three frames, then one a 30th (0, in the first second) or a
    // 15th (70, the step down at 75, and 150), refuses the next, and is let
    // go. Between the holds, every frame (up to 74), then one in two.
    int const refusals[] = { 10, 84, 172 };
    std::vector<int> want;
    for (int k = 0; k < 75; ++k)
        if (k != 5 && k != 7 && k != 9 && k != 10)
            want.push_back(k);
    for (int k : { 76, 80 })
        want.push_back(k);
    for (int k = 86; k <= 156; k += 2)
        want.push_back(k);
    for (int k : { 160, 164, 168 })
        want.push_back(k);
    for (int k = 174; k < 208; k += 2)
        want.push_back(k);
    auto ended = run(args_for({ "screen" }), [&](Driver& driver) -> asio::awaitable<void> {
        ZV_CO_ASSERT(co_await started_screen_take(driver, display));
        place_capture_time(10.0);
        auto const encoded = [&] { return m_encoders->calls_of("screen.mp4").size(); };
        std::size_t expected = 0;
        for (int k = 0; k < 210; ++k) {
            bool const held = k == 0 || k == 70 || k == 150;
            if (held) {
                std::lock_guard lock(m_encoders->mutex);
                m_encoders->hold_encode = "screen.mp4";
                m_encoders->encode_released = false;
                m_encoders->encode_held = false;
            }
            packet(m_capture->low, display, frame_at(time_of(k)));
            co_await settle();
            if (held)
                ZV_CO_ASSERT(co_await eventually_by_a_thread([&] {
                    std::lock_guard lock(m_encoders->mutex);
                    return m_encoders->encode_held;
                }));
            bool const refused = std::ranges::find(refusals, k) != std::end(refusals);
            if (refused)
                m_encoders->release_encode();
            // Between the holds each frame handed on is waited for, so only
            // a hold fills the queue.
            expected = static_cast<std::size_t>(std::count_if(want.begin(), want.end(), [&](int w) { return w <= k; }));
            bool const holding = (k >= 0 && k < refusals[0]) || (k >= 70 && k < refusals[1])
                || (k >= 150 && k < refusals[2]);
            if (!holding)
                ZV_CO_ASSERT(co_await eventually_by_a_thread([&] { return encoded() >= expected; }));
        }
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        ZV_CO_ASSERT(co_await eventually([&] { return durations_came(*m_out); }));
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    ASSERT_FALSE(m_encoders->created.empty());
    EXPECT_EQ(m_encoders->created.front().frame_rate, 60u);

    // The frames' times as encoded, without what the stop may add after the
    // last one captured.
    std::vector<std::string> times, wanted;
    for (auto const& call : m_encoders->calls_of("screen.mp4"))
        if (call.starts_with("video ") && std::stod(call.substr(6)) < time_of(208))
            times.push_back(call);
    for (int k : want)
        wanted.push_back(fmt::format("video {:.3f}", time_of(k)));
    EXPECT_EQ(times, wanted);

    EXPECT_EQ(m_log.count("cannot keep"), 1u);
    EXPECT_TRUE(m_log.contains(fmt::format("The encoder of source screen cannot keep 60 frames a second: its frames are"
                                           " kept at 30 a second, evenly, from {:.3f} s on",
        time_of(75))));
    // A note, not a failure: no error names the screen, and its file is
    // finished with its length.
    for (auto const& error : m_out->all<out_msg::ErrorPacket>())
        EXPECT_FALSE(std::holds_alternative<capture_error::Other>(error.error)) << "told as an error";
    auto notes = m_out->all<out_msg::SourceNote>();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].source, "screen");
    EXPECT_EQ(notes[0].note,
        "30 frames a second: the recording's encoder could not keep up, so its frames are kept evenly at that rate");
    auto const updates = m_out->all<out_msg::MediaUpdates>();
    ASSERT_FALSE(updates.empty());
    ASSERT_EQ(updates.back().updates.size(), 1u);
    EXPECT_TRUE(updates.back().updates[0].duration);
}

// A session that cannot be built (no destination) is logged and dropped; the
// handler goes on.
TEST_F(HandlerTest, AStartWithoutDestinationIsDropped)
{
    auto mic = microphone("mic");
    m_listed = { { mic } };
    auto ended = run(args_for({ "mic" }), [&](Driver& driver) -> asio::awaitable<void> {
        packet(m_capture->high, mic, chunk_at(0.5));
        co_await settle();
        auto start = start_message({ "mic" }, {}, {});
        (void)co_await driver.main.send(std::move(start));
        co_await settle(10ms);
        auto unknown = start_message({ "nope" }, {}, {});
        (void)co_await driver.main.send(std::move(unknown));
        co_await settle(10ms);
    });
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_TRUE(m_log.contains("Failed to start recording session: No destination ID for source mic"));
    EXPECT_TRUE(m_log.contains(
        "Failed to start recording session, unable to find recording sources: Source not found: nope"));
}

// A connection to the main process found closed by a send ends the handler
// as a closed incoming channel does: the normal end of a service.
TEST_F(HandlerTest, AClosedChannelEndsTheHandler)
{
    m_listed = { { microphone("mic") } };
    m_out->closed = true;
    auto ended = run(args_for({ "mic" }), [&](Driver&) -> asio::awaitable<void> { co_await settle(); });
    EXPECT_TRUE(ended) << ended.error().to_string();
}

}
}
