// The `local_capture` service as the main process runs it: the built
// executable started as `service --service local_capture` by a service
// handle, under a private X server and PulseAudio daemon, its files checked
// with ffprobe.

#include "process_fixture.hpp"

#include <zevrat/cursor_analyzer/analyzer.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/recovery/recovery.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>
#include <zevrat/test_support/planted_files.hpp>
#include <zevrat/time/time.hpp>

#include "util/directory.hpp"

#include <zevrat/capture/screen_source.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <fstream>
#include <optional>
#include <thread>
#include <sys/stat.h>

namespace zevrat::service {
namespace {

using namespace local_capture_process;

// Stands in for a full disk: every file of the service may grow this far.
constexpr std::uint64_t file_limit = 1 << 20;

// Readiness of a monitor, the sine source and the microphone, paced screen
// previews that open through a consumer pool, an unknown source reported at
// start-up, and a microphone that falls silent reported.
TEST_F(LocalCaptureProcessTest, PreviewsAndReadiness)
{
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    auto args = args_for({ monitor, media_test_support::PulseServer::sine_source,
        media_test_support::PulseServer::microphone_source, "nope" });
    run([&]() -> asio::awaitable<void> {
        auto handle = co_await spawn(args);
        ZV_CO_ASSERT(handle);
        auto messages = co_await handle->take_receiver();
        ZV_CO_ASSERT(messages);
        std::vector<LocalCaptureServiceMessage> seen;
        // A moving pointer makes the screen deliver frames far faster than
        // previews may go out.
        moving_pointer(2s);
        // Each preview is opened as it comes: its buffer may be handed out
        // again 100 ms after the service let it go.
        shared_pool::ConsumerPool pool;
        std::vector<double> times;
        std::size_t previews = 0;
        std::size_t checked = 0;
        auto enough = [&] {
            for (; checked < seen.size(); ++checked) {
                auto const* preview = std::get_if<out_msg::PreviewVideoPacket>(&seen[checked]);
                if (!preview)
                    continue;
                ++previews;
                EXPECT_EQ(preview->source, monitor);
                auto frame = sample::video::from_packet(preview->packet, pool);
                // A preview this side opens more than 100 ms late (a loaded
                // machine) may find its buffer handed out again; that is the
                // pool's rule, and the only failure allowed.
                if (!frame)
                    EXPECT_EQ(frame.error().to_string(), "Shared buffer not found");
                else
                    times.push_back(time::to_seconds(frame.value()->time()));
            }
            return all<out_msg::SourceReady>(seen).size() >= 3 && previews >= 8;
        };
        bool done = co_await receive_until(messages.value(), seen, enough, 20s);
        EXPECT_TRUE(done);
        EXPECT_GE(times.size(), 4u);
        // Paced on their arrival in the service, at most one every 66 ms; the
        // frames' own times jitter with their delivery, so the pace is taken
        // over the whole run: about 15 a second, against up to 60 captured.
        if (times.size() >= 2) {
            EXPECT_GE((times.back() - times.front()) / static_cast<double>(times.size() - 1), 0.060);
        }
        auto errors = all<out_msg::ErrorPacket>(seen);
        ZV_CO_ASSERT(!errors.empty());
        EXPECT_EQ(errors.front(), (out_msg::ErrorPacket { "nope", capture_error::SourceNotFound {} }));
        auto ready = all<out_msg::SourceReady>(seen);
        std::set<std::string> ready_ids;
        for (auto const& r : ready)
            ready_ids.insert(r.source);
        EXPECT_TRUE(ready_ids.contains(monitor));
        EXPECT_TRUE(ready_ids.contains("sine"));
        EXPECT_TRUE(ready_ids.contains("mic"));
        EXPECT_FALSE(ready_seen(seen)); // "nope" never delivers

        // A ready microphone that stops delivering is reported after 3 s.
        pulse.pactl("suspend-source mic 1");
        auto silent = [&] {
            auto errors = all<out_msg::ErrorPacket>(seen);
            return std::count(errors.begin(), errors.end(),
                       out_msg::ErrorPacket { std::string("mic"), capture_error::ReadySourcePacketTimeout {} })
                > 0;
        };
        bool reported = co_await receive_until(messages.value(), seen, silent, 10s);
        EXPECT_TRUE(reported);
        co_await handle->terminate(std::chrono::seconds(5));
        auto status = co_await handle->status();
        EXPECT_TRUE(status.is_exited() && status.success);
    });
}

}
}


namespace zevrat::service {
namespace {

using namespace local_capture_process;

// A take of a monitor and a microphone with a pause in the middle, the
// pointer moved and clicked through XTest: each file as long as reported,
// video times increasing with the pause taken out, a cursor track that
// analyzes; then a clean exit asked right after the take's result.
// Made beforehand by another user (uid 65534): the first names of the
// capture pool's buffers for a screen of `width` x `height` and for sound
// fragments of up to 100 ms at 48 kHz, each empty and open to all, as anyone
// who knew the session could make them. Gives the names made, which the
// other user removes again once `files` goes.
struct PlantedCaptureNames {
    std::vector<std::string> names;
    std::optional<test_support::PlantedFiles> files;
};

PlantedCaptureNames plant_capture_names(int width, int height)
{
    if (!test_support::PlantedFiles::possible())
        return {};
    // The session's runtime folder keeps the key its names are derived from.
    auto const runtime = util::directory::runtime_dir();
    EXPECT_TRUE(runtime) << runtime.error().to_string();
    auto const session = shared_pool::session_identity();
    PlantedCaptureNames planted;
    for (int index = 0; index < 4; ++index)
        planted.names.push_back(shared_pool::mapping_name(
            shared_pool::buffer_name("capture-sidekick", std::uint64_t(width) * std::uint64_t(height) * 4, index), session));
    for (std::uint64_t size = 4; size <= 4 * 4800; size += 4)
        planted.names.push_back(shared_pool::mapping_name(shared_pool::buffer_name("capture-sidekick", size, 0), session));
    std::vector<std::filesystem::path> paths;
    for (auto const& name : planted.names)
        paths.push_back("/dev/shm/" + name);
    std::string error;
    planted.files = test_support::PlantedFiles::plant(paths, &error);
    EXPECT_TRUE(planted.files) << error;
    if (!planted.files)
        planted.names.clear();
    return planted;
}

TEST_F(LocalCaptureProcessTest, RecordsATakeWithAPause)
{
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    // Another user took the capture's first buffer names before the take:
    // the names are passed over and the take records all the same. The
    // take's files are the owner's alone under a umask that leaves new
    // files readable to all.
    PlantedCaptureNames planted_names;
    auto const& planted = planted_names.names;
    capture::SourceBounds screen {};
    {
        auto sources = capture::list_screen_sources();
        ASSERT_TRUE(sources && !sources.value().empty());
        auto native = capture::NativeScreenSource::from_source(sources.value().front());
        ASSERT_TRUE(native) << native.error().to_string();
        auto bounds = native.value().bounds();
        ASSERT_TRUE(bounds) << bounds.error().to_string();
        screen = bounds.value();
        planted_names = plant_capture_names(int(screen.width), int(screen.height));
        if (::geteuid() == 0)
            EXPECT_FALSE(planted.empty());
    }
    struct Restore {
        mode_t umask;
        ~Restore() { ::umask(umask); }
    } restore { ::umask(022) };
    test_support::TempDir out { "local-capture-take" };
    auto args = args_for({ monitor, media_test_support::PulseServer::microphone_source });
    auto options = take_options(monitor, out.path());
    LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor, "mic" }, options };

    std::vector<LocalCaptureServiceMessage> seen;
    // The seconds recorded as the service reports them: when the session
    // had started (its first `Recording` status) and when it was paused.
    std::optional<double> started;
    std::optional<double> paused;
    // The stretch from the resume to the stop, from just before the one was
    // sent to just after the other: the service takes either in as it comes.
    double second = 0;
    run([&]() -> asio::awaitable<void> {
        auto handle = co_await spawn(args);
        ZV_CO_ASSERT(handle);
        auto messages = co_await handle->take_receiver();
        ZV_CO_ASSERT(messages);
        bool ready = co_await receive_until(messages.value(), seen, [&] { return ready_seen(seen); }, 15s);
        ZV_CO_ASSERT(ready);

        auto send = [&](LocalCaptureMainMessage message) -> asio::awaitable<bool> {
            auto sent = co_await handle->send(std::move(message));
            co_return sent.has_value();
        };
        auto wait = [&](std::chrono::milliseconds length) -> asio::awaitable<void> {
            co_await receive_for(messages.value(), seen, length);
        };
        // The first status of `Status` from the message `from` on; a status
        // sent at once may find the queue full, the next second's comes.
        auto status_time = [&]<typename Status>(Status, std::size_t from) -> asio::awaitable<std::optional<double>> {
            std::optional<double> found;
            auto seen_status = [&] {
                for (std::size_t i = from; i < seen.size() && !found; ++i)
                    if (auto const* update = std::get_if<out_msg::StatusUpdate>(&seen[i]))
                        if (auto const* status = std::get_if<Status>(&update->status))
                            found = status->time;
                return found.has_value();
            };
            (void)co_await receive_until(messages.value(), seen, seen_status, 15s);
            co_return found;
        };
        auto copy = start;
        ZV_CO_ASSERT(co_await send(std::move(copy)));
        started = co_await status_time(capture_status::Recording {}, seen.size());
        ZV_CO_ASSERT(started);
        moving_pointer(900ms);
        co_await wait(500ms);
        xdotool("click 1");
        co_await wait(500ms);
        auto const pausing = seen.size();
        ZV_CO_ASSERT(co_await send(local_capture_main::PauseRecording {}));
        paused = co_await status_time(capture_status::Paused {}, pausing);
        ZV_CO_ASSERT(paused);
        co_await wait(1000ms);
        auto const resumed = std::chrono::steady_clock::now();
        ZV_CO_ASSERT(co_await send(local_capture_main::ResumeRecording {}));
        moving_pointer(900ms);
        co_await wait(500ms);
        xdotool("click 1");
        co_await wait(500ms);
        ZV_CO_ASSERT(co_await send(local_capture_main::StopRecording {}));
        second = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
        auto finished = [&] { return !harness::durations(seen).empty(); };
        // Finishing a 1080p file can take seconds on a loaded machine.
        bool stopped = co_await receive_until(messages.value(), seen, finished, 60s);
        EXPECT_TRUE(stopped);

        // Exit at once: the take's files are finished and the loop serves
        // again, so the child ends well before the limit kills it.
        auto exit_asked = std::chrono::steady_clock::now();
        co_await handle->terminate(std::chrono::seconds(10));
        auto status = co_await handle->status();
        EXPECT_TRUE(status.is_exited() && status.success && status.terminated);
        std::cout << "exit took " << std::chrono::duration<double>(std::chrono::steady_clock::now() - exit_asked).count()
                  << " s\n";
    });
    if (HasFatalFailure())
        return;

    auto durations = harness::durations(seen);
    ASSERT_EQ(durations.size(), 2u);
    // The recorded seconds before the pause, as the service counted them,
    // and the stretch after it: the session's clock runs from the start
    // request, the media from the first frame once the encoders are open
    // (the first `Recording` status). A pause left in would add its whole
    // second, a stop lost every second until the take's result.
    std::cout << "screen: reported " << durations[monitor] << " s; started at " << *started << " s, paused at "
              << *paused << " s, then " << second << " s\n";
    EXPECT_GT(durations[monitor], *paused - *started + second - 0.4);
    EXPECT_LT(durations[monitor], *paused + second + 0.6);

    // The video stream from its first frame to the end of its last, as the
    // file's samples give it: within a frame of the reported duration; times
    // increasing; the paused second taken out. (ffprobe gives each frame of
    // these fragmented files the stream's smallest tick as its length, not
    // the sample's, so the last frame's own length says nothing.)
    auto frames = media_test_support::probe(out / "screen.mp4", "-select_streams v -show_frames -show_streams");
    double previous = -1;
    double widest = 0;
    for (auto const& frame : frames["frames"]) {
        double time = std::stod(frame["pts_time"].get<std::string>());
        EXPECT_GT(time, previous);
        if (previous >= 0)
            widest = std::max(widest, time - previous);
        previous = time;
    }
    auto const& stream = frames["streams"][0];
    // The frames are of the size whose first buffer names were taken.
    EXPECT_EQ(stream["width"].get<int>(), int(screen.width));
    EXPECT_EQ(stream["height"].get<int>(), int(screen.height));
    double const span
        = std::stod(stream["duration"].get<std::string>()) - std::stod(stream["start_time"].get<std::string>());
    EXPECT_NEAR(span, durations[monitor], 1.0 / 30.0);
    // A still screen gives a frame a second (later on a loaded machine); a
    // pause left in would add its whole second to one of the gaps.
    EXPECT_LT(widest, 1.5);

    // The sound file's samples span the reported duration, within a frame of
    // the take: the pause is decided by when each fragment was captured, and
    // fragments dropped on the way (a full queue while the file opens under
    // the sanitizers) are written as silence.
    auto sound = media_test_support::probe(out / "mic.wav");
    double sound_duration = std::stod(sound["format"]["duration"].get<std::string>());
    EXPECT_NEAR(sound_duration, durations["mic"], 1.0 / 30.0);
    std::cout << "microphone: reported " << durations["mic"] << " s, file " << sound_duration << " s\n";

    auto track = std::filesystem::file_size(out / "screen.cursor");
    EXPECT_GT(track, 4u);
    EXPECT_EQ((track - 4) % 34, 0u);
    auto analysis = cursor_analyzer::analyze(out / "screen.cursor");
    ASSERT_TRUE(analysis) << analysis.error().to_string();
    EXPECT_FALSE(analysis.value().positions.empty());

    for (char const* file : { "screen.mp4", "mic.wav", "screen.cursor" }) {
        SCOPED_TRACE(file);
        EXPECT_EQ(std::filesystem::status(out / file).permissions(), std::filesystem::perms(0600));
    }
    for (auto const& name : planted) {
        // Left as the other user made them.
        struct stat planted_object { };
        EXPECT_EQ(::stat(("/dev/shm/" + name).c_str(), &planted_object), 0) << name;
        EXPECT_EQ(planted_object.st_uid, 65534u) << name;
    }
}

}
}

namespace zevrat::service {
namespace {

using namespace local_capture_process;

// A take the main process never stops: the service killed 3 s in, its
// connection closed by the main side 3 s in (its files in a folder deeper
// than 600 bytes), or its files limited in size (a full disk). Each leaves at least 2 s of decodable video and 2.5 s of sound,
// and the video's recovery is a whole file of the same length; the service
// that is still alive finishes its files and ends by itself.
TEST_F(LocalCaptureProcessTest, ATakeCutShortKeepsWhatItRecorded)
{
    enum class Ending { Killed, ConnectionClosed, FileSizeLimit };
    struct Case {
        char const* name;
        Ending ending;
        // The take's files go into a folder deeper than 600 bytes.
        bool deep = false;
    };
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    for (auto const& c : {
             Case { "killed", Ending::Killed },
             Case { "connection closed", Ending::ConnectionClosed, true },
             Case { "file size limit", Ending::FileSizeLimit },
         }) {
        SCOPED_TRACE(c.name);
        test_support::TempDir out { "local-capture-cut" };
        auto folder = out.path();
        while (c.deep && folder.native().size() <= 600)
            folder /= std::string(100, 'd');
        std::filesystem::create_directories(folder);
        std::vector<LocalCaptureServiceMessage> seen;
        std::optional<ipc::ExitStatus> ended;
        double held_video = 0;
        auto args = args_for({ monitor, "mic" });
        // The limit counts the capture's shared frame buffers too: a part of
        // the screen keeps each of them below it.
        if (c.ending == Ending::FileSizeLimit)
            args.sources[0].configuration = source_configuration::Screen { capture::ScreenCaptureRegion { 0, 0, 480, 270 } };
        run([&]() -> asio::awaitable<void> {
            auto spawned = co_await harness::BareLocalCapture::spawn(args);
            ZV_CO_ASSERT(spawned);
            auto& child = spawned.value();
            bool ready = co_await receive_until(child.messages(), seen, [&] { return ready_seen(seen); }, 15s);
            ZV_CO_ASSERT(ready);
            if (c.ending == Ending::FileSizeLimit) {
                auto limit = "prlimit --pid " + std::to_string(child.pid()) + " --fsize=" + std::to_string(file_limit)
                    + ":" + std::to_string(file_limit);
                ZV_CO_ASSERT(std::system(limit.c_str()) == 0);
            }
            LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor, "mic" },
                take_options(monitor, folder) };
            ZV_CO_ASSERT(co_await child.send(std::move(start)));
            // A screen that changes gives frames all the time, not one a second.
            moving_pointer(8s);
            bool recording = co_await receive_until(child.messages(), seen, [&] { return recording_seen(seen); }, 15s);
            ZV_CO_ASSERT(recording);
            if (c.ending != Ending::FileSizeLimit) {
                co_await receive_for(child.messages(), seen, 3s);
                // What a kill keeps is what the file held: the kill waits
                // until a copy of the file decodes to 1.5 s, however slowly
                // a loaded machine encodes.
                if (c.ending == Ending::Killed) {
                    for (int look = 0; look < 60 && held_video < 1.5; ++look) {
                        co_await receive_for(child.messages(), seen, 500ms);
                        std::filesystem::copy_file(folder / "screen.mp4", folder / "held.mp4",
                            std::filesystem::copy_options::overwrite_existing);
                        held_video = decoded_video(folder / "held.mp4");
                    }
                    ZV_CO_ASSERT(held_video >= 1.5);
                    ZV_CO_ASSERT(child.kill());
                }
                if (c.ending == Ending::ConnectionClosed)
                    child.close_connection();
            }
            // A failed write ends its source only: the take goes on until
            // the main process goes, which then ends the service.
            if (c.ending == Ending::FileSizeLimit) {
                (void)co_await receive_until(
                    child.messages(), seen, [&] { return !all<out_msg::ErrorPacket>(seen).empty(); }, 60s);
                child.close_connection();
            }
            ended = co_await child.exited_within(20s);
        });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ended) << "the service did not end";
        switch (c.ending) {
        case Ending::Killed:
            EXPECT_EQ(ended->signal, SIGKILL);
            break;
        case Ending::ConnectionClosed:
            EXPECT_TRUE(ended->success()) << ended->describe();
            break;
        case Ending::FileSizeLimit: {
            // The main process was told which source could not be written:
            // the sound, the larger file, reaches the limit first.
            EXPECT_TRUE(ended->success()) << ended->describe();
            auto errors = all<out_msg::ErrorPacket>(seen);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.front().source, std::optional<std::string>("mic"));
            auto const* other = std::get_if<capture_error::Other>(&errors.front().error);
            ASSERT_TRUE(other);
            EXPECT_NE(other->message.find("File too large"), std::string::npos) << other->message;
            break;
        }
        }

        // The take ends 3 s after its start was asked for; the screen's first
        // frame can take most of a second to come under the sanitizers, and
        // the last half second may be lost. Under TSan, beside the other
        // tests on a busy machine, the screen also drops frames on the way
        // (1.45 s seen), so there only a second is asked for. A killed take
        // keeps at least what its file held just before the kill.
#if defined(ZEVRAT_SANITIZE_THREAD)
        double const least_video = c.ending == Ending::Killed ? held_video : 1.0;
#else
        double const least_video = c.ending == Ending::Killed ? held_video : 1.5;
#endif
        double const video = decoded_video(folder / "screen.mp4");
        EXPECT_GE(video, least_video);
        EXPECT_GE(media_test_support::sound_seconds(folder / "mic.wav"), 2.5);
        auto const recovered = folder / "recovered.mp4";
        auto repaired = recovery::recover({ folder / "screen.mp4", recovered, std::nullopt });
        ASSERT_TRUE(repaired) << repaired.error().to_string();
        auto const whole = media_test_support::probe(recovered);
        EXPECT_NEAR(std::stod(whole["format"]["duration"].get<std::string>()), video, 0.1);
        EXPECT_EQ(test_support::read_file(recovered).find("moof"), std::string::npos);
        std::cout << c.name << ": video " << video << " s, sound " << media_test_support::sound_seconds(folder / "mic.wav")
                  << " s, screen file " << std::filesystem::file_size(folder / "screen.mp4") << " bytes, folder of "
                  << folder.native().size() << " bytes\n";
    }
}

// Destinations that cannot be written are refused at once, each reported as
// an error of its source; a FIFO nobody reads holds nothing up, and the
// service still ends at once when asked.
TEST_F(LocalCaptureProcessTest, BadDestinationsAreReportedAndHoldNothingUp)
{
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    test_support::TempDir out { "local-capture-bad" };
    ASSERT_EQ(std::system(("mkfifo '" + (out / "unread.mp4").string() + "'").c_str()), 0);
    struct Case {
        char const* name;
        bool screen;
        std::filesystem::path path;
        std::string error;
    };
    auto const not_regular
        = [](std::filesystem::path const& path) { return "Recording destination is not a regular file: " + path.string(); };
    std::vector<Case> const cases {
        { "a FIFO nobody reads", true, out / "unread.mp4", not_regular(out / "unread.mp4") },
        { "a missing folder", false, out / "gone" / "mic.wav",
            "Cannot open recording destination " + (out / "gone" / "mic.wav").string() + ": No such file or directory" },
        { "a folder", false, out.path(), not_regular(out.path()) },
        { "a full device", false, "/dev/full", not_regular("/dev/full") },
    };
    run([&]() -> asio::awaitable<void> {
        auto args = args_for({ monitor, "mic" });
        auto spawned = co_await harness::BareLocalCapture::spawn(std::move(args));
        ZV_CO_ASSERT(spawned);
        auto& child = spawned.value();
        std::vector<LocalCaptureServiceMessage> seen;
        bool ready = co_await receive_until(child.messages(), seen, [&] { return ready_seen(seen); }, 15s);
        ZV_CO_ASSERT(ready);
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto options = take_options(monitor, out.path());
            options.destination_paths[c.screen ? "m-screen" : "m-mic"] = c.path;
            LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor, "mic" }, options };
            ZV_CO_ASSERT(co_await child.send(std::move(start)));
            out_msg::ErrorPacket const expected { c.screen ? monitor : "mic", capture_error::StartRefused { "take", c.error } };
            auto reported = [&] {
                auto errors = all<out_msg::ErrorPacket>(seen);
                return std::find(errors.begin(), errors.end(), expected) != errors.end();
            };
            EXPECT_TRUE(co_await receive_until(child.messages(), seen, reported, 15s));
            EXPECT_FALSE(recording_seen(seen));
        }
        ZV_CO_ASSERT(co_await child.ask_exit());
        auto exit = co_await child.exited_within(10s);
        ZV_CO_ASSERT(exit);
        EXPECT_TRUE(exit->success()) << exit->describe();
    });
}

}
}

namespace zevrat::service {
namespace {

using namespace local_capture_process;
namespace fs = std::filesystem;

// Two starts of a session, as two runs of the main process make them (each
// begins its session, and its service inherits the key): during the first,
// another user (uid 65534) watches /dev/shm and makes, for every name of
// the session it sees, the names of the first 70 slots of that buffer size.
// The second start's take of the screen and the microphone records all the
// same, both medias with their durations; so it does where the data folder
// cannot be used at all, and where it cannot keep the key.
TEST_F(LocalCaptureProcessTest, NamesSeenInOneStartAreNoUseToTheNext)
{
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null && test -x /usr/bin/python3") != 0)
        GTEST_SKIP() << "needs root, setpriv and python3 to act as another user";
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    test_support::TempDir home { "local-capture-starts" };
    std::filesystem::permissions(home.path(), std::filesystem::perms::all);
    std::ofstream(home.path() / "a-file") << "not a folder";
    fs::create_directories(home.path() / "keyless" / "zevrat" / "shared-pool-key");
    std::ofstream(home.path() / "keyless" / "zevrat" / "shared-pool-key" / "in-the-way") << "";

    // One take of about a second and a half: the durations the service
    // reported for its sources. `while_recording` runs in the take, before
    // its stop.
    auto record = [&](fs::path const& folder, auto while_recording) {
        std::vector<LocalCaptureServiceMessage> seen;
        auto args = args_for({ monitor, media_test_support::PulseServer::microphone_source });
        LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor, "mic" }, take_options(monitor, folder) };
        run([&]() -> asio::awaitable<void> {
            auto handle = co_await spawn(args);
            ZV_CO_ASSERT(handle);
            auto messages = co_await handle->take_receiver();
            ZV_CO_ASSERT(messages);
            ZV_CO_ASSERT(co_await receive_until(messages.value(), seen, [&] { return ready_seen(seen); }, 15s));
            ZV_CO_ASSERT((co_await handle->send(std::move(start))).has_value());
            ZV_CO_ASSERT(co_await receive_until(messages.value(), seen, [&] { return recording_seen(seen); }, 15s));
            moving_pointer(1500ms);
            co_await receive_for(messages.value(), seen, 1500ms);
            co_await while_recording(messages.value(), seen);
            ZV_CO_ASSERT((co_await handle->send(local_capture_main::StopRecording {})).has_value());
            EXPECT_TRUE(co_await receive_until(
                messages.value(), seen, [&] { return !harness::durations(seen).empty(); }, 60s));
            co_await handle->terminate(std::chrono::seconds(10));
        });
        return harness::durations(seen);
    };

    // The other user: for every name of the first start it sees in
    // /dev/shm, it makes the names of the first 70 slots of that buffer
    // size, and writes each name it made to `list` as it makes it. It looks
    // at the names of the start's prefix alone, so a /dev/shm that holds
    // thousands of other programs' names slows each look by little. It ends
    // once `watching` is gone.
    auto const script = home.path() / "watcher.py";
    test_support::write_file(script,
        "import os,re,sys,time\n"
        "prefix,watching,listed=sys.argv[1:4]\n"
        "slot=re.compile(r\"^(.*)_([0-9]+)_([0-9]+)$\")\n"
        "made=set()\n"
        "with open(listed,\"a\") as out:\n"
        " while os.path.exists(watching):\n"
        "  for n in os.listdir(\"/dev/shm\"):\n"
        "   m=n.startswith(prefix) and slot.match(n)\n"
        "   if not m: continue\n"
        "   for i in range(70):\n"
        "    p=\"/dev/shm/%s_%s_%d\"%(m.group(1),m.group(2),i)\n"
        "    if p in made: continue\n"
        "    try: os.close(os.open(p,os.O_CREAT|os.O_EXCL|os.O_RDWR,0o666))\n"
        "    except OSError: continue\n"
        "    made.add(p); out.write(p+\"\\n\"); out.flush()\n"
        "  time.sleep(0.005)\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);

    auto const listed_names = [](fs::path const& list) {
        std::vector<std::string> names;
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);)
            names.push_back(line);
        return names;
    };

    // What the watcher leaves in /dev/shm, removed in every outcome: every
    // name of the first start's prefix (the start's own are gone with its
    // service, so all that is left there is planted).
    struct PlantedNames {
        std::string prefix;
        ~PlantedNames()
        {
            std::error_code ignored;
            for (auto const& entry : fs::directory_iterator("/dev/shm", ignored))
                if (entry.path().filename().native().starts_with(prefix))
                    fs::remove(entry.path(), ignored);
        }
    };

    struct Case {
        char const* what;
        fs::path data;
    };
    for (auto const& c : { Case { "a data folder", home.path() / "data" }, Case { "no usable data folder", home.path() / "a-file" / "data" },
             Case { "a data folder that cannot keep the key", home.path() / "keyless" } }) {
        SCOPED_TRACE(c.what);
        test_support::ScopedEnvironment env;
        env.set("XDG_DATA_HOME", c.data.string());
        env.set("ZEVRAT_SHARED_POOL_KEY", "");
        auto const first = shared_pool::begin_session();
        PlantedNames const cleanup { shared_pool::mapping_name("", first.identity) };
        auto const watching = home.path() / "watching";
        auto const list = home.path() / "planted";
        std::ofstream(watching) << "";
        std::ofstream(list) << "";
        fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
        auto watcher = platform::Process::spawn("/bin/sh",
            { "-c", "cd / && exec setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 \"$@\"", "sh",
                script.string(), cleanup.prefix, watching.string(), list.string() });
        ASSERT_TRUE(watcher) << watcher.error().to_string();

        // The take goes on until the other user has planted the names of
        // both sources, so a watcher slowed by a loaded machine sees them
        // all the same; only a watcher that never gets to run reaches the
        // bound.
        test_support::TempDir out_first { "local-capture-first-start" };
        auto const before = record(out_first.path(), [&](auto& messages, auto& seen) -> asio::awaitable<void> {
            for (int look = 0; look < 600 && listed_names(list).size() < 70u * 2; ++look)
                co_await receive_for(messages, seen, 100ms);
        });
        EXPECT_EQ(before.size(), 2u);
        fs::remove(watching);
        // The watcher ends within one look of /dev/shm once told; 120 s is
        // reached by a hung watcher only.
        ASSERT_TRUE(platform::process_ends_within(static_cast<std::uint32_t>(watcher.value()->pid()), 120s))
            << "set-up failure: the other user's watcher did not end within 120 s";
        auto const status = watcher.value()->wait();
        ASSERT_TRUE(status && status->success())
            << "set-up failure: the other user's watcher failed, " << (status ? status->describe() : "not waited for");
        auto const planted = listed_names(list);
        EXPECT_GE(planted.size(), 70u * 2) << "the other user saw the screen's and the microphone's names";

        auto const second = shared_pool::begin_session();
        EXPECT_NE(second.identity, first.identity);
        test_support::TempDir out_second { "local-capture-second-start" };
        auto const durations = record(out_second.path(), [](auto&, auto&) -> asio::awaitable<void> { co_return; });
        ASSERT_EQ(durations.size(), 2u);
        for (auto const& [source, duration] : durations) {
            EXPECT_GT(duration, 0.8) << source;
            EXPECT_LT(duration, 6.0) << source;
        }
        EXPECT_GT(fs::file_size(out_second.path() / "screen.mp4"), 0u);
        EXPECT_GT(fs::file_size(out_second.path() / "mic.wav"), 44u);
    }
}

// The errors that say the shared memory was too full: a capture that ended
// for it, or a start refused for it.
std::vector<std::string> full_told(harness::Messages const& seen)
{
    std::vector<std::string> told;
    for (auto const& packet : all<out_msg::ErrorPacket>(seen)) {
        std::string text;
        if (auto const* other = std::get_if<capture_error::Other>(&packet.error))
            text = other->message;
        else if (auto const* refused = std::get_if<capture_error::StartRefused>(&packet.error))
            text = "refused: " + refused->reason;
        if (text.find("the shared memory (/dev/shm) is full: ") != std::string::npos)
            told.push_back(text);
    }
    return told;
}

// A /dev/shm of its own (a small tmpfs in a mount namespace of the test's
// own, in which the test runs again): with a few hundred KiB free before
// the take, the screen's capture ends and the take is refused, both in
// words naming the shared memory and how much is free, and the service goes
// on; filled while a take records, the sources that need more buffers end
// saying so, the service goes on, and the take stopped afterwards has both
// files whole up to then.
TEST_F(LocalCaptureProcessTest, AFullSharedMemoryIsToldAndTheServiceGoesOn)
{
    char const* role = std::getenv("ZEVRAT_TEST_SMALL_SHM");
    if (!role) {
        if (::geteuid() != 0 || std::system("command -v unshare >/dev/null") != 0)
            GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
        auto const self = fs::read_symlink("/proc/self/exe");
        for (auto const* size : { "before:512k", "during:160m" }) {
            std::string const mode(size);
            auto command = fmt::format("ZEVRAT_TEST_SMALL_SHM={} unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs "
                                       "-o size={} tmpfs /dev/shm && exec \"$0\" "
                                       "--gtest_filter=LocalCaptureProcessTest.AFullSharedMemoryIsToldAndTheServiceGoesOn' {}",
                mode.substr(0, mode.find(':')), mode.substr(mode.find(':') + 1), self.string());
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        return;
    }
    bool const before = std::string_view(role) == "before";
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    test_support::TempDir out { "local-capture-small-shm" };
    auto args = args_for({ monitor, media_test_support::PulseServer::microphone_source });
    LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor, "mic" }, take_options(monitor, out.path()) };
    std::vector<LocalCaptureServiceMessage> seen;
    run([&]() -> asio::awaitable<void> {
        auto handle = co_await spawn(args);
        ZV_CO_ASSERT(handle);
        auto messages = co_await handle->take_receiver();
        ZV_CO_ASSERT(messages);
        auto told = [&](std::size_t count) { return [&, count] { return full_told(seen).size() >= count; }; };
        if (before) {
            EXPECT_TRUE(co_await receive_until(messages.value(), seen, told(1), 15s));
            ZV_CO_ASSERT((co_await handle->send(std::move(start))).has_value());
            EXPECT_TRUE(co_await receive_until(messages.value(), seen, [&] {
                auto all_told = full_told(seen);
                return std::any_of(all_told.begin(), all_told.end(), [](auto const& t) { return t.starts_with("refused: "); });
            }, 15s));
        } else {
            ZV_CO_ASSERT(co_await receive_until(messages.value(), seen, [&] { return ready_seen(seen); }, 15s));
            ZV_CO_ASSERT((co_await handle->send(std::move(start))).has_value());
            ZV_CO_ASSERT(co_await receive_until(messages.value(), seen, [&] { return recording_seen(seen); }, 15s));
            moving_pointer(3000ms);
            co_await receive_for(messages.value(), seen, 1500ms);
            // Someone else takes what is left.
            int fill = ::open("/dev/shm/someone-else", O_RDWR | O_CREAT, 0600);
            EXPECT_GE(fill, 0);
            for (off_t at = 0; ::posix_fallocate(fill, at, 1 << 20) == 0; at += 1 << 20) {
            }
            ::close(fill);
            // The previews this side holds keep their buffers from reuse:
            // the capture needs new ones.
            shared_pool::ConsumerPool previews;
            std::vector<Result<sample::VideoSamplePtr>> held;
            std::size_t checked = 0;
            auto holding_until_told = [&] {
                for (; checked < seen.size(); ++checked)
                    if (auto const* preview = std::get_if<out_msg::PreviewVideoPacket>(&seen[checked]))
                        held.push_back(sample::video::from_packet(preview->packet, previews));
                return !full_told(seen).empty();
            };
            EXPECT_TRUE(co_await receive_until(messages.value(), seen, holding_until_told, 20s));
            held.clear();
            co_await receive_for(messages.value(), seen, 500ms);
            ZV_CO_ASSERT((co_await handle->send(local_capture_main::StopRecording {})).has_value());
            EXPECT_TRUE(co_await receive_until(
                messages.value(), seen, [&] { return !harness::durations(seen).empty(); }, 60s));
        }
        co_await handle->terminate(std::chrono::seconds(10));
        auto status = co_await handle->status();
        EXPECT_TRUE(status.is_exited() && status.success && status.terminated) << "the service died";
    });
    auto const told = full_told(seen);
    for (auto const& text : told)
        std::cout << "told: " << text << "\n";
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front().find(" free, "), std::string::npos) << told.front();
    if (before)
        return;
    auto durations = harness::durations(seen);
    ASSERT_EQ(durations.size(), 2u);
    auto sound = media_test_support::probe(out.path() / "mic.wav");
    EXPECT_NEAR(std::stod(sound["format"]["duration"].get<std::string>()), durations["mic"], 0.1);
    auto video = media_test_support::probe(out.path() / "screen.mp4", "-select_streams v -show_frames");
    EXPECT_GE(video["frames"].size(), 3u);
    EXPECT_GT(durations[monitor], 1.0);
    std::cout << "screen " << durations[monitor] << " s, microphone " << durations["mic"] << " s\n";
}

}
}
