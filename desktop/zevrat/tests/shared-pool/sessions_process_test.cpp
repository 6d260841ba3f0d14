// Two sessions of one user side by side, each with its own HOME and runtime
// folders, X server and PulseAudio daemon, recording at once through real
// `local_capture` services in the same execution scope: every frame of each
// screen file is its own display's, each microphone file holds its own tone,
// while one of them also plays a flashing clip through a real `player`
// service, and a third main process that starts and ends meanwhile, round
// after round, in a PID namespace of its own, leaves both takes, the play
// and their shared memory alone and removes what a killed session left.

#include "../main/fixture.hpp"

#include "local_capture_child.hpp"
#include "util/directory.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>
#include <zevrat/test_support/helper_process.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <iostream>
#include <filesystem>
#include <numbers>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <signal.h>
#include <unistd.h>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;
    namespace ts = test_support;
    namespace harness = service::harness;

    constexpr int screen_width = 640;
    constexpr int screen_height = 360;
    constexpr char const* scope = "dev";

    bool recording_seen(harness::Messages const& seen)
    {
        for (auto const& status : harness::all<service::local_capture_service::StatusUpdate>(seen))
            if (std::holds_alternative<service::capture_status::Recording>(status.status))
                return true;
        return false;
    }

    // Whether the take still runs: no source has its duration yet (a take
    // that ended has them) and the latest status says Recording.
    bool still_recording(harness::Messages const& seen)
    {
        auto statuses = harness::all<service::local_capture_service::StatusUpdate>(seen);
        return harness::durations(seen).empty() && !statuses.empty()
            && std::holds_alternative<service::capture_status::Recording>(statuses.back().status);
    }

    // A real service of `Kind` spawned with `args` through `manager`, and
    // the receiver of its messages; none where either fails, said as
    // "failed: ...".
    template<typename Kind> struct Spawned {
        service::ServiceHandle<Kind> handle;
        rt::Receiver<typename Kind::Service> messages;
    };
    template<typename Kind>
    asio::awaitable<std::optional<Spawned<Kind>>> spawn_service(ipc::IpcManager manager, typename Kind::Args args)
    {
        auto handle = co_await service::ServiceHandle<Kind>::spawn(std::move(manager), std::move(args));
        if (!handle) {
            ts::helper_say("failed: " + handle.error().to_string());
            co_return std::nullopt;
        }
        auto messages = co_await handle->take_receiver();
        if (!messages) {
            ts::helper_say("failed: no messages");
            co_return std::nullopt;
        }
        co_return Spawned<Kind> { std::move(handle).value(), std::move(messages).value() };
    }

    // The session's recorder, run as a helper process in the session's
    // environment: what the main process does for a take, through the real
    // service. It says "recording" once the take runs, records until the
    // file `stop` appears in its folder, and says the durations it was told
    // and whether the take still ran when its stop came (1) or had ended
    // before (0).
    asio::awaitable<void> record_session(ipc::IpcManager manager, fs::path folder)
    {
        auto sources = capture::list_screen_sources();
        if (!sources || sources.value().empty()) {
            ts::helper_say("failed: no screen");
            co_return;
        }
        auto const monitor = sources.value().front()->id();
        auto spawned = co_await spawn_service<service::LocalCaptureKind>(
            std::move(manager), harness::args_for({ monitor, "mic" }));
        if (!spawned)
            co_return;
        auto& handle = spawned->handle;
        auto& messages = spawned->messages;
        harness::Messages seen;
        auto ready = [&] { return harness::ready_seen(seen); };
        bool const was_ready = co_await harness::receive_until(messages, seen, ready, 60s);
        if (!was_ready) {
            ts::helper_say("failed: never ready");
            co_return;
        }
        service::LocalCaptureRecordingOptions options;
        options.context = { "project", "scene", "take" };
        options.destination_ids[monitor] = "m-screen";
        options.destination_ids["mic"] = "m-mic";
        options.destination_paths["m-screen"] = folder / "screen.mp4";
        options.destination_paths["m-mic"] = folder / "mic.wav";
        options.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
        service::LocalCaptureMainMessage start = service::local_capture_main::StartRecording { { monitor, "mic" }, options };
        auto started = co_await handle.send(std::move(start));
        auto recording = [&] { return recording_seen(seen); };
        bool was_recording = false;
        if (started)
            was_recording = co_await harness::receive_until(messages, seen, recording, 60s);
        if (!was_recording) {
            ts::helper_say("failed: never recording");
            co_return;
        }
        ts::helper_say("recording");
        // The status comes every second, so the stop file is seen soon.
        auto stop_asked = [&] { return fs::exists(folder / "stop"); };
        (void)co_await harness::receive_until(messages, seen, stop_asked, std::chrono::minutes(5));
        bool const ran_to_its_stop = still_recording(seen);
        service::LocalCaptureMainMessage stop = service::local_capture_main::StopRecording {};
        auto stopped = co_await handle.send(std::move(stop));
        if (!stopped) {
            ts::helper_say("failed: stop not sent");
            co_return;
        }
        auto finished = [&] { return !harness::durations(seen).empty(); };
        (void)co_await harness::receive_until(messages, seen, finished, 90s);
        auto durations = harness::durations(seen);
        ts::helper_say(fmt::format("durations {} {} {}", durations[monitor], durations["mic"], ran_to_its_stop ? 1 : 0));
        co_await handle.terminate(std::chrono::seconds(10));
    }

    // The session's play, run as a helper process in the session's
    // environment: a real `player` service plays `media` (`duration` seconds
    // that flash white at the start of every second) from its start again
    // each time it ends, and every frame is read from its shared memory as
    // the window reads it. It says "playing" once frames come and, once the
    // file `stop` appears in `folder`, what it saw: "frames <read> <unread>
    // <seconds> <flashed> <after>": the frames read, those whose buffer could
    // not be read, the seconds of the clip it played through (counted again
    // each time over) and those of them it saw flash, and the frames read
    // after the file `mark` appeared there.
    asio::awaitable<void> play_session(ipc::IpcManager manager, fs::path media, double duration, fs::path folder)
    {
        service::PlayerArgs args { { service::PlayerMedia { "clip", store::MediaKind::Video, 0.0 } } };
        auto spawned = co_await spawn_service<service::PlayerKind>(std::move(manager), std::move(args));
        if (!spawned)
            co_return;
        auto& handle = spawned->handle;
        auto& messages = spawned->messages;
        auto put = [&](service::PlayerMainMessage message) -> asio::awaitable<bool> {
            co_return (co_await handle.send(std::move(message))).has_value();
        };
        if (!co_await put(service::player_main::MediaUpdate { "clip", media, 0.0, duration })
            || !co_await put(service::player_main::Play {})) {
            ts::helper_say("failed: not played");
            co_return;
        }
        shared_pool::ConsumerPool pool;
        std::size_t read = 0, unread = 0, after = 0;
        int loop = 0;
        std::set<std::pair<int, int>> seconds, flashed;
        bool marked = false;
        auto looked = std::chrono::steady_clock::now();
        for (;;) {
            // The files are looked for every tenth of a second, frames or not.
            if (auto now = std::chrono::steady_clock::now(); now - looked >= 100ms) {
                looked = now;
                marked = marked || fs::exists(folder / "mark");
                if (fs::exists(folder / "stop"))
                    break;
            }
            auto event = co_await rt::select(messages, rt::Timeout::after(std::chrono::milliseconds(100)));
            if (event.index() == 1)
                continue;
            auto& message = std::get<0>(event);
            if (!message) {
                ts::helper_say("failed: the service ended");
                co_return;
            }
            if (auto* update = std::get_if<service::player_service::UpdatePlayer>(&*message)) {
                // Played out: again from its start.
                if (update->status == store::PlayerStatus::End) {
                    ++loop;
                    if (!co_await put(service::player_main::Seek { 0.0 }) || !co_await put(service::player_main::Play {})) {
                        ts::helper_say("failed: not played again");
                        co_return;
                    }
                }
                continue;
            }
            auto* packet = std::get_if<service::player_service::VideoPacket>(&*message);
            if (!packet)
                continue;
            auto frame = sample::video::from_packet(std::move(packet->packet), pool);
            if (!frame || !*frame) {
                ++unread;
                continue;
            }
            auto const view = (*frame)->view();
            if (view.planes.empty() || view.planes.front().data.empty()) {
                ++unread;
                continue;
            }
            auto const& plane = view.planes.front();
            auto const middle = plane.data[plane.data.size() / 2 / plane.bytes_per_row * plane.bytes_per_row
                + (*frame)->width() / 2 * 4];
            auto const second = std::make_pair(loop, static_cast<int>(std::floor(time::to_seconds((*frame)->time()))));
            seconds.insert(second);
            if (std::to_integer<int>(middle) > 128)
                flashed.insert(second);
            if (read++ == 0)
                ts::helper_say("playing");
            after += marked;
        }
        ts::helper_say(fmt::format("frames {} {} {} {} {}", read, unread, seconds.size(), flashed.size(), after));
        co_await handle.terminate(std::chrono::seconds(10));
    }

    // The session's program: it records into `args[0]` and, given a clip
    // (`args[1]`, its length `args[2]`, its folder `args[3]`), plays it
    // meanwhile, both through one IPC manager as the main process does.
    TEST(SessionRecorderHelper, Role)
    {
        if (ts::helper_role() != "record-session")
            GTEST_SKIP() << "runs only as a helper process";
        service::set_service_executable(ts::zevrat_binary());
        harness::make_runtime_folder();
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 2, "session" });
        ASSERT_TRUE(runtime.has_value());
        auto const args = ts::helper_args();
        runtime.value()->block_on([&]() -> asio::awaitable<void> {
            auto folder = util::directory::ipc_dir();
            auto manager = folder ? co_await ipc::IpcManager::start(*folder) : Result<ipc::IpcManager>(folder.error());
            if (!manager) {
                ts::helper_say("failed: " + manager.error().to_string());
                co_return;
            }
            rt::CancellationToken played;
            if (args.size() == 4) {
                auto executor = co_await asio::this_coro::executor;
                rt::spawn(executor, "session-play",
                    [](ipc::IpcManager manager, std::vector<std::string> args, rt::CancellationToken played)
                        -> asio::awaitable<void> {
                        co_await play_session(std::move(manager), args.at(1), std::stod(args.at(2)), args.at(3));
                        played.cancel();
                    }(*manager, args, played));
            } else {
                played.cancel();
            }
            co_await record_session(*manager, args.at(0));
            co_await played.cancelled();
        }());
    }

    // A process of the session `args[0]` that holds its lock and says "held".
    TEST(SessionLockHelper, Role)
    {
        if (ts::helper_role() != "hold-session")
            GTEST_SKIP() << "runs only as a helper process";
        auto hold = shared_pool::hold_session(ts::helper_args().at(0));
        ASSERT_TRUE(hold);
        ts::helper_say("held");
        ts::helper_park();
    }

    struct Colour {
        int r, g, b;
    };

    // The session of a process run with `home`'s variables: its runtime
    // folder is `zevrat` in the home's data folder.
    std::string identity_of(ts::TempHome const& home)
    {
        // Made first, as the session's first process makes it: the folder
        // keeps the key its identity is derived from.
        fs::create_directories(home.path() / "data" / "zevrat");
        return shared_pool::session_identity_of(static_cast<std::uint32_t>(::geteuid()), home.path() / "data" / "zevrat");
    }

    std::set<std::string> shm_names(std::string const& prefix)
    {
        std::set<std::string> names;
        for (auto const& entry : fs::directory_iterator("/dev/shm"))
            if (auto name = entry.path().filename().string(); name.starts_with(prefix))
                names.insert(name);
        return names;
    }

    std::string hex(Colour colour) { return fmt::format("#{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b); }

    // One session: its home (with the runtime folder), X server whose screen
    // flickers between two shades of its colour (so frames keep coming and
    // buffers keep being reused), PulseAudio daemon playing its tone into
    // `mic`, and the folder its take goes to. The flicker runs until the
    // file `painted` in the take's folder goes.
    struct Session {
        Session(Colour colour, double tone)
            : colour(colour)
            , tone(tone)
        {
            pulse.feed_microphone(tone);
            // The pointer in the corner, out of the frames' measured part.
            EXPECT_EQ(ts::run_child("/usr/bin/xdotool",
                          { "mousemove", std::to_string(screen_width - 1), std::to_string(screen_height - 1) },
                          environment())
                          .status,
                0);
            ts::write_file(painting(), "");
            Colour darker { colour.r * 3 / 4, colour.g * 3 / 4, colour.b * 3 / 4 };
            // It ends too once the server is gone (xsetroot fails).
            auto command = fmt::format("DISPLAY={} sh -c 'while [ -e {} ] && xsetroot -solid \"{}\" && sleep 0.02 "
                                       "&& xsetroot -solid \"{}\"; do sleep 0.02; done' >/dev/null 2>&1 &",
                display.name(), painting().string(), hex(colour), hex(darker));
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        // No main process of this session clears what its services left.
        ~Session()
        {
            fs::remove(painting());
            for (auto const& name : shm_names(object_prefix()))
                fs::remove(fs::path("/dev/shm") / name);
        }

        fs::path painting() const { return take.path() / "painted"; }

        std::map<std::string, std::string> environment() const
        {
            auto env = home.environment({ { "PULSE_SERVER", pulse.server() }, { "ZEVRAT_EXECUTION_SCOPE", scope } });
            for (auto const& [key, value] : display.environment())
                env[key] = value;
            return env;
        }

        // Between its two shades, near enough to both.
        Colour measured() const { return { colour.r * 7 / 8, colour.g * 7 / 8, colour.b * 7 / 8 }; }

        // The names this session's objects begin with in /dev/shm.
        std::string object_prefix() const { return shared_pool::mapping_name("", identity_of(home)); }

        Colour colour;
        double tone;
        ts::TempHome home;
        ts::VirtualDisplay display { { screen_width, screen_height } };
        media_test_support::PulseServer pulse;
        ts::TempDir take { "zevrat-session-take" };
    };

    // Every frame of `file` scaled down to cells of 16x12 pixels (each the
    // mean of its pixels, so a stripe of another picture shows in its
    // cell); how many frames there were, and the cells (bottom-right corner
    // left out: the pointer) that are not `colour`.
    struct FrameCheck {
        std::size_t frames { 0 };
        std::size_t foreign_cells { 0 };
        std::size_t foreign_frames { 0 };
    };
    FrameCheck check_frames(fs::path const& file, Colour colour, fs::path const& scratch)
    {
        constexpr int w = screen_width / 16, h = screen_height / 12;
        auto raw = scratch / (file.stem().string() + ".rgb");
        auto decoded = ts::run_child("/usr/bin/ffmpeg",
            { "-v", "error", "-i", file.string(), "-fps_mode", "passthrough", "-vf",
                fmt::format("scale={}:{}:flags=area", w, h), "-f", "rawvideo",
                "-pix_fmt", "rgb24", "-y", raw.string() },
            {});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        auto bytes = ts::read_file(raw);
        FrameCheck check;
        std::size_t const frame_size = static_cast<std::size_t>(w) * h * 3;
        check.frames = bytes.size() / frame_size;
        for (std::size_t frame = 0; frame < check.frames; ++frame) {
            std::size_t foreign = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (x >= w - 2 && y >= h - 2)
                        continue;
                    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data()) + frame * frame_size
                        + (static_cast<std::size_t>(y) * w + x) * 3;
                    bool near = std::abs(p[0] - colour.r) <= 40 && std::abs(p[1] - colour.g) <= 40
                        && std::abs(p[2] - colour.b) <= 40;
                    foreign += !near;
                }
            check.foreign_cells += foreign;
            check.foreign_frames += foreign > 0;
        }
        return check;
    }

    // The power of `frequency` in `samples` (the Goertzel filter's last
    // state): what a window holds of one tone, whatever else it holds.
    double power_at(std::span<float const> samples, double frequency)
    {
        double const k = 2 * std::cos(2 * std::numbers::pi * frequency / 48000);
        double s1 = 0, s2 = 0;
        for (float sample : samples) {
            double s0 = sample + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    }

    // The microphone file in windows of a tenth of a second that sound
    // throughout (each of their 10 ms blocks): those where `tone` holds ten
    // times the power of `other`, those where `other` holds a tenth of the
    // power of `tone` or more, and all of them. Power at each tone is not
    // misled by a gap a loaded machine leaves (samples the capture lost,
    // filled with silence), which changes a window's sign changes as much as
    // another tone would. A window that holds only a short piece of its
    // tone between silences (up to about 1.5 ms of it) gives the other tone
    // a tenth of its power or more: it does not sound throughout and is not
    // judged. The other session's sound in a window is sound, not silence:
    // that window is judged.
    struct ToneCheck {
        std::size_t windows { 0 };
        std::size_t own { 0 };
        std::size_t other { 0 };
    };
    ToneCheck check_tone(fs::path const& file, double tone, double other, fs::path const& scratch)
    {
        auto raw = scratch / (file.stem().string() + ".f32");
        auto decoded = ts::run_child("/usr/bin/ffmpeg",
            { "-v", "error", "-i", file.string(), "-ac", "1", "-ar", "48000", "-f", "f32le", "-y", raw.string() }, {});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        auto bytes = ts::read_file(raw);
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        ToneCheck check;
        constexpr std::size_t window = 4800;
        for (std::size_t start = 0; start + window <= samples.size(); start += window) {
            std::span<float const> part(samples.data() + start, window);
            bool sounds = true;
            for (std::size_t block = 0; block < window && sounds; block += 480) {
                float peak = 0;
                for (float sample : part.subspan(block, 480))
                    peak = std::max(peak, std::abs(sample));
                sounds = peak > 0.02f;
            }
            if (!sounds)
                continue;
            ++check.windows;
            double own_power = power_at(part, tone);
            double other_power = power_at(part, other);
            check.own += own_power > 10 * other_power;
            check.other += other_power >= own_power / 10;
        }
        return check;
    }

    TEST(SessionsSideBySide, EachTakeHoldsOnlyItsOwnScreenAndSound)
    {
        Session red({ 200, 30, 30 }, 440);
        Session blue({ 30, 60, 200 }, 880);
        Session* sessions[] = { &red, &blue };
        ASSERT_NE(red.object_prefix(), blue.object_prefix());

        // The red session's program also plays a clip that flashes white at
        // the start of every second.
        ts::TempDir play("zevrat-session-play");
        constexpr double clip_seconds = 4;
        auto const clip = play.path() / "clip.mp4";
        auto made = ts::run_child("/usr/bin/ffmpeg",
            { "-v", "error", "-f", "lavfi", "-i",
                fmt::format("color=c=black:s=160x120:r=30:d={},drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                            "enable='lt(mod(t,1),0.2)'",
                    clip_seconds),
                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-y", clip.string() },
            {});
        ASSERT_EQ(made.status, 0) << made.err;

        std::vector<std::unique_ptr<ts::HelperProcess>> recorders;
        for (auto* session : sessions) {
            std::vector<std::string> args { session->take.path().string() };
            if (session == &red)
                args.insert(args.end(), { clip.string(), std::to_string(clip_seconds), play.path().string() });
            recorders.push_back(std::make_unique<ts::HelperProcess>(
                "SessionRecorderHelper.Role", "record-session", args, session->environment()));
        }
        for (auto& recorder : recorders)
            ASSERT_EQ(recorder->wait_for_line("recording", 120s).value_or("ended"), "recording")
                << recorder->output();
        auto const recording_since = std::chrono::steady_clock::now();
        auto& player = *recorders[0];
        ASSERT_EQ(player.wait_for_line("playing", 120s).value_or("ended"), "playing") << player.output();

        // Both sessions' capture pools are in /dev/shm under names of their own.
        std::set<std::string> before[2];
        for (int i = 0; i < 2; ++i) {
            before[i] = shm_names(sessions[i]->object_prefix() + "capture-" + scope + "_");
            EXPECT_FALSE(before[i].empty()) << i;
        }

        // Round after round, while both record and the red one plays. CI
        // runs two; ZEVRAT_TEST_SIDE_BY_SIDE_ROUNDS asks for more.
        int rounds = 2;
        if (char const* asked = std::getenv("ZEVRAT_TEST_SIDE_BY_SIDE_ROUNDS"))
            rounds = std::max(1, std::atoi(asked));
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(fmt::format("round {}", round + 1));
            // A session whose processes were killed: its lock free, its objects left.
            auto const killed = shared_pool::session_identity_of(
                static_cast<std::uint32_t>(::geteuid()), "/nowhere/killed-" + std::to_string(round));
            auto const killed_object
                = fs::path("/dev/shm") / shared_pool::mapping_name(std::string("capture-") + scope + "_16_0", killed);
            ts::write_file(killed_object, "left");
            {
                ts::HelperProcess holder("SessionLockHelper.Role", "hold-session", { killed });
                ASSERT_EQ(holder.wait_for_line("held").value_or("ended"), "held");
                holder.kill();
            }
            auto const killed_lock = fs::path("/dev/shm") / shared_pool::session_lock_name(killed);
            EXPECT_TRUE(fs::exists(killed_lock));

            // A third session's main process of the same scope starts, clears its
            // own leftovers and what ended sessions left, and ends while both
            // record. It runs in a PID namespace of its own when the machine lets
            // the test make one (as in a container or a sandbox that shares
            // /dev/shm): its /proc shows none of the recording sessions'
            // processes.
            ts::TempHome third;
            auto const leftover
                = fs::path("/dev/shm") / shared_pool::mapping_name(std::string("capture-") + scope + "_16_0", identity_of(third));
            ts::write_file(leftover, "left");
            {
                bool const namespaced = ::geteuid() == 0 && fs::exists("/usr/bin/unshare");
                auto env = third.environment({ { "ZEVRAT_EXECUTION_SCOPE", scope } });
                auto main = namespaced
                    ? std::make_unique<Child>(std::vector<std::string> { "--pid", "--fork", "--mount-proc",
                                                  ts::zevrat_binary().string(), "main" },
                        env, "/usr/bin/unshare")
                    : std::make_unique<Child>(std::vector<std::string> { "main" }, env);
                ASSERT_TRUE(main->wait_for(listening, 120s)) << main->printed();
                if (namespaced) {
                    // unshare passes no signal on: the program in the namespace
                    // is asked to end itself, and unshare ends with its status.
                    auto children = ts::read_file(fmt::format("/proc/{}/task/{}/children", main->pid(), main->pid()));
                    ASSERT_EQ(::kill(std::stoi(children), SIGTERM), 0) << children;
                } else {
                    main->terminate();
                }
                EXPECT_EQ(main->wait_exit(120s), 0) << main->printed();
                std::cout << "the third program, " << (namespaced ? "in a PID namespace of its own" : "beside them") << ": "
                          << (main->printed().find("of sessions that ended") == std::string::npos ? "removed nothing"
                                                                                                  : "removed what ended sessions left")
                          << "\n";
            }
            EXPECT_FALSE(fs::exists(leftover));
            fs::remove(leftover);
            EXPECT_FALSE(fs::exists(killed_object));
            EXPECT_FALSE(fs::exists(killed_lock));
            fs::remove(killed_object);
            for (int i = 0; i < 2; ++i)
                for (auto const& name : before[i])
                    EXPECT_TRUE(fs::exists(fs::path("/dev/shm") / name)) << name;
        }
        // The play goes on after the last round.
        ts::write_file(play.path() / "mark", "");

        // The takes last a length of their own, three times the second of
        // sound checked below, however soon the third process was done; each
        // is stopped only after the third process ended.
        std::this_thread::sleep_until(std::max(recording_since + 3s, std::chrono::steady_clock::now() + 1s));
        for (auto* session : sessions)
            ts::write_file(session->take.path() / "stop", "");
        ts::write_file(play.path() / "stop", "");
        {
            // Every frame of the play was read from its shared memory, and
            // frames still came after the last round.
            auto said = player.wait_for_line("frames", 60s);
            ASSERT_TRUE(said);
            std::size_t read = 0, unread = 0, seconds = 0, flashed = 0, after = 0;
            ASSERT_EQ(std::sscanf(said->c_str(), "frames %zu %zu %zu %zu %zu", &read, &unread, &seconds, &flashed, &after),
                5)
                << *said;
            std::cout << "the play: " << read << " frames read, " << unread << " not; " << flashed << " of " << seconds
                      << " seconds flashed; " << after << " frames after the last round\n";
            EXPECT_EQ(unread, 0u);
            EXPECT_GT(after, 0u);
            EXPECT_EQ(flashed, seconds);
        }
        double durations[2][2] {};
        int ran_to_its_stop[2] {};
        for (int i = 0; i < 2; ++i) {
            auto said = recorders[i]->wait_for_line("durations", 180s);
            ASSERT_TRUE(said) << i;
            ASSERT_EQ(std::sscanf(said->c_str(), "durations %lf %lf %d", &durations[i][0], &durations[i][1],
                          &ran_to_its_stop[i]),
                3)
                << *said;
            recorders[i]->wait();
        }

        for (int i = 0; i < 2; ++i) {
            auto& session = *sessions[i];
            auto& other = *sessions[1 - i];
            SCOPED_TRACE(session.tone);
            // The takes ran through the third process's whole life: each
            // still recorded when its stop came, after the third had ended.
            EXPECT_EQ(ran_to_its_stop[i], 1);
            EXPECT_GT(durations[i][0], 0.0);
            EXPECT_GT(durations[i][1], 0.0);

            auto frames = check_frames(session.take.path() / "screen.mp4", session.measured(), session.take.path());
            EXPECT_GE(frames.frames, 20u);
            EXPECT_EQ(frames.foreign_frames, 0u) << frames.foreign_cells << " cells of " << frames.frames << " frames";
            // A frame of the other session's screen would be all its colour.
            auto theirs = check_frames(session.take.path() / "screen.mp4", other.measured(), session.take.path());
            EXPECT_EQ(theirs.foreign_frames, theirs.frames);

            auto sound = check_tone(session.take.path() / "mic.wav", session.tone, other.tone, session.take.path());
            EXPECT_GE(sound.windows, 10u);
            EXPECT_EQ(sound.other, 0u) << sound.own << " own of " << sound.windows;
            EXPECT_GE(sound.own, sound.windows / 2) << sound.windows;
        }
    }

}
}
