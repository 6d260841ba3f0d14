// The main runtime as `zevrat main` runs it (every start-up row, a fake
// window loop in place of GTK that notes each frame's channel, time and
// arrival) with real `zevrat service` children, under a private PulseAudio
// daemon whose default sink is a null sink, on a project recorded at test
// time: the playback of its timeline paces frames at 30 a second, keeps the
// store's time on the wall clock, plays its sound into the sink and comes
// back at the kept time after a crash; the preview player paces the take's
// raw medias alike. A /dev/shm that fills mid-play stops either, told once;
// either registered while /dev/shm holds nothing waits paused at its start.

#include "../ipc/fixture.hpp"
#include "../projects/file_modes.hpp"
#include "cue_take.hpp"

#include "local_capture_child.hpp"
#include "main_runtime.hpp"
#include "process/main/runtime/actors/window/sample_frame.hpp"

#include <zevrat/decode/decoder.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/media_test_support/screen_pictures.hpp>
#include <zevrat/platform/handle.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::process::main::runtime::playback_process_tests {
namespace {

    using namespace std::chrono_literals;
    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
    using Clock = std::chrono::steady_clock;
    using ::zevrat::testing::playback_cues::screen_project;

    constexpr double media_seconds = 10.0;
    constexpr double played_seconds = 3.0;

    // The real-time bounds below are widened this many times under the
    // sanitizers, where the services run slower beside the other tests on a
    // busy machine and drop frames: two and a half times under ASan (on two
    // cores beside two other tests it drew 78 of the 87 frames, and the
    // service's clock waited once for 0.16-0.19 s for its sources early in
    // the play, as it does when they lag), four times under TSan.
#if defined(ZEVRAT_SANITIZE_THREAD)
    constexpr double slack = 4.0;
#elif defined(ZEVRAT_SANITIZE_ADDRESS)
    constexpr double slack = 2.5;
#else
    constexpr double slack = 1.0;
#endif

    // A frame as the window loop saw it.
    struct Arrived {
        std::string channel;
        double time = 0; // the frame's own time, in seconds
        Clock::time_point arrival;
        double middle = 0; // the mean green of its middle, 0 to 255
    };

    // The mean green value of a grid of pixels over the middle of a BGRA or
    // RGBA picture.
    double middle_of(sample::VideoSample const& picture)
    {
        auto const view = picture.view();
        if (view.planes.empty() || picture.width() < 4 || picture.height() < 4)
            return 0;
        auto const& plane = view.planes.front();
        double sum = 0;
        int count = 0;
        for (std::uint32_t y = picture.height() / 4; y < picture.height() * 3 / 4; y += 4)
            for (std::uint32_t x = picture.width() / 4; x < picture.width() * 3 / 4; x += 4) {
                std::size_t const at = std::size_t { y } * plane.bytes_per_row + std::size_t { x } * 4 + 1;
                if (at < plane.data.size()) {
                    sum += std::to_integer<int>(plane.data[at]);
                    ++count;
                }
            }
        return count > 0 ? sum / count : 0;
    }

    class Frames {
    public:
        void note(zevrat::window::ChannelFrame const& frame, Clock::time_point arrival)
        {
            auto const* sample = actors::window::sample_of(*frame.sample);
            if (!sample)
                return;
            double const middle = middle_of(*sample);
            std::lock_guard lock(m_mutex);
            m_frames.push_back({ frame.channel, time::to_seconds(sample->time()), arrival, middle });
        }
        // Those of `channel` that arrived within [from, to].
        std::vector<Arrived> of(std::string const& channel, Clock::time_point from, Clock::time_point to) const
        {
            std::lock_guard lock(m_mutex);
            std::vector<Arrived> out;
            for (auto const& frame : m_frames)
                if (frame.channel == channel && frame.arrival >= from && frame.arrival <= to)
                    out.push_back(frame);
            return out;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<Arrived> m_frames;
    };

    double seconds_between(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration<double>(to - from).count();
    }

    Clock::duration span_of(double seconds)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // The session's clock stops while a source lags (it waits for the
    // source's samples instead of skipping them), so every frame after a lag
    // comes that much later than its time says. A frame's offset is its
    // arrival past the first frame's less its time past the first frame's;
    // the lag by a frame is the largest offset up to it (none before the
    // first lag).
    struct Pace {
        std::vector<Arrived> seen;
        std::vector<double> offsets;
        std::vector<double> lags;

        double lag() const { return lags.empty() ? 0.0 : lags.back(); }
    };

    Pace pace_of(Frames const& frames, std::string const& channel, Clock::time_point from, Clock::time_point to)
    {
        Pace pace;
        pace.seen = frames.of(channel, from, to);
        double lag = 0;
        for (auto const& frame : pace.seen) {
            auto const& first = pace.seen.front();
            double const offset = seconds_between(first.arrival, frame.arrival) - (frame.time - first.time);
            lag = std::max(lag, offset);
            pace.offsets.push_back(offset);
            pace.lags.push_back(lag);
        }
        return pace;
    }

    // The longest the session may wait for its sources in all: a clock that
    // stopped for longer, or ran slow throughout, is a fault.
    constexpr double lag_limit = 0.4 * slack;

    // How long a frame may take on its way from the service to the window
    // loop beyond the others: under ASan on two cores beside three other
    // tests one came 0.51 s late.
    constexpr double road_delay = 0.4 * slack;

    // How long a playback report may take from the frame it follows to the
    // store: it waits in the main process's command queue behind the
    // reports before it, two a tick, each a store write. Under ASan on two
    // cores beside three other tests those writes took 25 ms on average,
    // the command actor fell behind, and reports waited up to 1.2 s.
    constexpr double report_delay = 0.8 * slack;

    // The frames of `channel` from `start` for `seconds`: at least 27 a
    // second, none earlier than its due time (the first frame's arrival plus
    // its time past the first one's, later by the lags before it) by more
    // than `road_delay` (a frame that came late on its way reads as a lag
    // that the frames after it do not keep), no lag longer than `lag_limit`
    // in all; under the sanitizers a `slack`th of the frames.
    void expect_paced(Frames const& frames, std::string const& channel, Clock::time_point start, double seconds)
    {
        SCOPED_TRACE(channel);
        auto const end = start + span_of(seconds);
        auto const pace = pace_of(frames, channel, start, end);
        EXPECT_GE(static_cast<double>(pace.seen.size()), 27.0 / slack * seconds) << pace.seen.size() << " frames";
        int early = 0;
        double worst = 0;
        for (std::size_t i = 1; i < pace.seen.size(); ++i) {
            double const ahead = pace.lags[i - 1] - pace.offsets[i];
            early += ahead > road_delay;
            worst = std::max(worst, ahead);
        }
        EXPECT_EQ(early, 0) << early << " early; the earliest " << worst << " s";
        EXPECT_LE(pace.lag(), lag_limit) << "the frames fell " << pace.lag() << " s behind their times";
    }

    class PlaybackProcessTest : public zevrat::testing::IpcTest {
    protected:
        static void SetUpTestSuite()
        {
            IpcTest::SetUpTestSuite();
            zevrat::service::harness::make_runtime_folder();
            static media_test_support::PulseServer pulse;
            s_pulse = &pulse;
            s_environment.emplace();
            // Services in the sidekick scope: a main of another scope started
            // beside this test would clear their shared memory.
            s_environment->set("ZEVRAT_EXECUTION_SCOPE", "sidekick");
        }
        static void TearDownTestSuite() { s_environment.reset(); }

        // A screen and a microphone file in a `medias` folder of the test's,
        // and the project `name` of them.
        struct TakeFiles {
            std::filesystem::path medias, screen, mic;
            store::Project project;
        };
        TakeFiles take_in_medias(std::string const& name)
        {
            TakeFiles take { m_dir.path() / "medias", {}, {}, {} };
            std::filesystem::create_directories(take.medias);
            take.screen = take.medias / "screen.mp4";
            take.mic = take.medias / "mic.wav";
            media_test_support::make_media(take.screen,
                media_test_support::picture_source(media_seconds, 320, 240, 30)
                    + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30");
            media_test_support::make_media(take.mic, media_test_support::sine_source(media_seconds) + " -c:a pcm_f32le");
            take.project = screen_project(name, take.screen, take.mic, media_seconds, played_seconds, 320, 180);
            return take;
        }

        // A take in the recording's formats (a fragmented H.264 screen of a
        // moving pattern, a float WAV of a tone), `Ready`, on one scene whose
        // timeline shows the screen full and plays the tone for the first
        // `played` seconds of the medias, rendered small.
        store::Project recorded_project(double played = played_seconds)
        {
            auto const screen = m_dir.path() / "screen.mp4";
            auto const mic = m_dir.path() / "mic.wav";
            media_test_support::make_media(screen,
                media_test_support::picture_source(media_seconds, 320, 240, 30)
                    + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30"
                      " -movflags frag_keyframe+empty_moov+default_base_moof");
            media_test_support::make_media(mic, media_test_support::sine_source(media_seconds) + " -c:a pcm_f32le");
            return screen_project("Played", screen, mic, media_seconds, played, 320, 180);
        }

        static inline media_test_support::PulseServer* s_pulse = nullptr;
        static inline std::optional<test_support::ScopedEnvironment> s_environment;
        test_support::TempDir m_dir { "playback-process" };
    };

    using zevrat::service::harness::service_children;

    // A field of the project as the store holds it now; none while the
    // project is not open.
    template<typename T>
    std::optional<T> field_of(zevrat::service::harness::MainRuntime& app, std::string const& id, T store::Project::*field)
    {
        auto snapshot = app.snapshot();
        auto found = snapshot.root.projects.find(id);
        return found == snapshot.root.projects.end() ? std::optional<T> {} : std::optional<T>(found->second.*field);
    }

    // A media's status as the store holds it now; `Recording` while the
    // store has no such media.
    store::MediaStatus status_of(
        zevrat::service::harness::MainRuntime& app, std::string const& project_id, std::string const& media)
    {
        auto snapshot = app.snapshot();
        auto const* found = store::find_media(snapshot.root, project_id, media);
        return found ? found->status : store::MediaStatus(store::MediaStatus::Recording {});
    }

    // Whether the media's status is `Error` with `file` in its reason.
    bool failed_naming(zevrat::service::harness::MainRuntime& app, std::string const& project_id,
        std::string const& media, std::filesystem::path const& file)
    {
        auto const status = status_of(app, project_id, media);
        auto const* failed = status.get_if<store::MediaStatus::Error>();
        return failed && failed->error.find(file.string()) != std::string::npos;
    }

    // The descriptions of the notifications titled `title`; of all of them
    // where no title is given.
    std::vector<std::string> told(
        zevrat::service::harness::MainRuntime& app, std::optional<std::string> const& title = std::nullopt)
    {
        std::vector<std::string> seen;
        for (auto const& [id, notification] : app.snapshot().root.app.notifications)
            if (!title || notification.title == *title)
                seen.push_back(notification.description.value_or(""));
        return seen;
    }

    // How many of those descriptions name `file`.
    std::size_t told_of(zevrat::service::harness::MainRuntime& app, std::filesystem::path const& file,
        std::optional<std::string> const& title = std::nullopt)
    {
        auto const words = told(app, title);
        return static_cast<std::size_t>(std::count_if(words.begin(), words.end(),
            [&](std::string const& said) { return said.find(file.string()) != std::string::npos; }));
    }

    // A project of one take of a moving picture and a tone, both
    // `media_seconds` long, in `<file>.mp4` and `<file>.wav` of `folder`.
    store::Project moving_take_project(std::filesystem::path const& folder, char const* name, std::string const& file)
    {
        auto const screen = folder / (file + ".mp4");
        auto const mic = folder / (file + ".wav");
        media_test_support::make_media(screen,
            media_test_support::picture_source(media_seconds, 320, 240, 30)
                + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30");
        media_test_support::make_media(mic, media_test_support::sine_source(media_seconds) + " -c:a pcm_f32le");
        return screen_project(name, screen, mic, media_seconds, media_seconds, 320, 180);
    }

    // Puts a damaged file back: by `restore` where given, else its copy
    // `aside` in its place.
    void put_back(std::filesystem::path const& file, std::filesystem::path const& aside,
        std::function<void()> const& restore)
    {
        if (restore) {
            restore();
            return;
        }
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::filesystem::rename(aside, file);
    }

    // Polls `done` until it holds; the limit only catches a hang.
    bool settles(std::function<bool()> const& done, std::chrono::seconds limit = 30s)
    {
        auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The seconds of `recorded` (48 kHz stereo, interleaved) whose 10 ms
    // blocks carry sound on the left channel.
    double sounding_seconds(std::vector<float> const& recorded)
    {
        constexpr std::size_t block = 480;
        std::size_t blocks = 0;
        for (std::size_t start = 0; start + 2 * block <= recorded.size(); start += 2 * block) {
            float peak = 0;
            for (std::size_t i = 0; i < block; ++i)
                peak = std::max(peak, std::abs(recorded[start + 2 * i]));
            blocks += peak > 0.05f;
        }
        return static_cast<double>(blocks) * 0.01;
    }

    TEST_F(PlaybackProcessTest, PlaysTheTimelineAndThePlayerPacesTheTake)
    {
        auto project = recorded_project();
        Frames frames;
        zevrat::service::harness::MainRuntime app("playback-test");
        app.windows.observe_frames([&](auto const& frame, auto arrival) { frames.note(frame, arrival); });
        auto send = [&](Kind kind) { ASSERT_TRUE(app.send(std::move(kind), project.id)); };
        auto playback = [&] { return field_of(app, project.id, &store::Project::playback); };

        send(Kind::ProjectCreate { project });
        send(Kind::RequestPlaybackRegister {});
        // Registered: the service reports the paused timeline.
        ASSERT_TRUE(settles([&] {
            auto p = playback();
            return p && p->status == store::PlaybackStatus::Paused && std::abs(p->duration - played_seconds) < 0.05;
        })) << "no paused report of the timeline";

        // The sink's monitor from before the start to after the end: the
        // sound starts once parec delivers (about a second after it starts).
        auto recording = s_pulse->start_monitor_recording(played_seconds + 3.5);
        ASSERT_TRUE(recording.delivering()) << "parec delivered nothing";
        auto const play_start = Clock::now();
        send(Kind::RequestPlaybackPlay {});
        // The store's time is the session's clock as its reports bring it.
        // Each tick's report leaves the service after the tick's frame, on
        // the same road to the main process, where the frame goes to the
        // window loop and the report through the command queue to the store:
        // the store shows the time of every frame the window loop took
        // `report_delay` ago, and none past the newest it took by more than
        // a frame's `road_delay`. That the frames keep the wall clock is
        // checked on the frames below.
        auto newest = [&](Clock::time_point by) {
            auto const seen = frames.of("playback", play_start, by);
            return seen.empty() ? std::optional<Arrived> {} : std::optional(seen.back());
        };
        std::vector<std::string> drifts;
        int playing_checks = 0;
        std::optional<store::Playback> last;
        while (seconds_between(play_start, Clock::now()) < played_seconds + 10) {
            std::this_thread::sleep_for(100ms);
            auto const before = Clock::now();
            last = playback();
            auto const after = Clock::now();
            if (last && last->status == store::PlaybackStatus::End)
                break;
            if (!last || last->status != store::PlaybackStatus::Playing)
                continue;
            ++playing_checks;
            auto const shown = newest(after);
            auto const reported = newest(before - span_of(report_delay));
            if (last->time > (shown ? shown->time : 0.0) + road_delay
                || (reported && last->time < reported->time - 1e-3)) {
                drifts.push_back(std::to_string(last->time) + " s at "
                    + std::to_string(seconds_between(play_start, before)) + " s; the newest frame "
                    + (shown ? std::to_string(shown->time) : std::string("none")) + " s, the newest "
                    + std::to_string(report_delay) + " s before "
                    + (reported ? std::to_string(reported->time) : std::string("none")) + " s");
            }
        }
        auto const ended_at = Clock::now();
        ASSERT_TRUE(last && last->status == store::PlaybackStatus::End) << "the playback never ended";
        EXPECT_GE(playing_checks, 15) << "the store showed Playing only " << playing_checks << " times";
        EXPECT_TRUE(drifts.empty()) << drifts.size() << " drifts, the first " << drifts.front();
        // The end keeps the time of the tick that found every source ended:
        // past the last frame's time (2.967 s), and as late as the service's
        // ticks come on a loaded machine (3.13 s seen under ASan on two cores
        // beside three other tests), which is a frame's road too. The store
        // shows it at most a wait for the sources and a report after the
        // last frame the window loop took (late frames are dropped, so that
        // may be one before the end), and a read of the store.
        double const kept = last->time;
        EXPECT_GE(kept, played_seconds - 0.05);
        EXPECT_LE(kept, played_seconds + road_delay);
        auto const last_frame = newest(ended_at);
        ASSERT_TRUE(last_frame) << "no frame of the playback";
        EXPECT_LE(
            seconds_between(last_frame->arrival, ended_at) - (kept - last_frame->time), lag_limit + report_delay + 0.1)
            << "the last frame " << last_frame->time << " s, the end " << kept << " s";
        expect_paced(frames, "playback", play_start, played_seconds - 0.1);

        // The sound was played inside the service, into the default sink.
        auto const recorded = recording.samples();
        EXPECT_NEAR(sounding_seconds(recorded), played_seconds, 0.15 * slack);

        // Killed, the service comes back at the kept time.
        auto children = service_children("playback");
        ASSERT_EQ(children.size(), 1u);
        ::kill(children.front(), SIGKILL);
        EXPECT_TRUE(settles([&] {
            auto now = service_children("playback");
            return now.size() == 1 && now.front() != children.front();
        })) << "no new playback service";
        // The restart's seek reaches the new service after its first report
        // (at 0): the store comes back to the kept time.
        EXPECT_TRUE(settles([&] {
            auto p = playback();
            return p && p->status != store::PlaybackStatus::Playing && std::abs(p->time - kept) < 1e-3
                && m_sink->count("Spawning service 'playback'") == 2;
        })) << "kept " << kept << ", now " << playback()->time;
        send(Kind::RequestPlaybackUnregister {});

        // The player on the same take, autoplaying: the medias' frames by
        // their ids at the same pace, reported as `player.update`s.
        auto player = [&] { return app.snapshot().root.player; };
        auto const player_start = Clock::now();
        send(Kind::RequestPlayerRegister {
            "preview", { { "ms", store::MediaKind::Video, 0.0 }, { "mm", store::MediaKind::Audio, 0.0 } }, true });
        ASSERT_TRUE(settles([&] {
            auto p = player();
            return p.status == store::PlayerStatus::Playing;
        })) << "the player did not start playing by itself";
        ASSERT_TRUE(settles([&] { return !frames.of("ms", player_start, Clock::now()).empty(); }));
        // The pace from a frame half a second in: the first frames wait on
        // the decoder's start (a quarter of a second under the sanitizers on
        // a busy machine), after which the player keeps its clock.
        std::this_thread::sleep_for(500ms);
        auto const first = frames.of("ms", player_start, Clock::now()).back();
        std::this_thread::sleep_for(2500ms);
        expect_paced(frames, "ms", first.arrival, 2.0);
        auto const now = player();
        EXPECT_EQ(now.status, store::PlayerStatus::Playing) << "one autoplay, never paused";
        EXPECT_NEAR(now.duration, media_seconds, 0.1);
        EXPECT_GT(now.time, 2.0);
        EXPECT_EQ(m_sink->count("Spawning service 'player'"), 1u);
        send(Kind::RequestPlayerUnregister { "preview" });
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }


    // A paused seek shows the picture on the screen at its time: the last one
    // recorded at or before it, on a still screen and on a moving one, in the
    // project's playback and in the take's preview alike.
    TEST_F(PlaybackProcessTest, APausedSeekShowsThePictureOnTheScreenAtItsTime)
    {
        auto const screen = m_dir.path() / "pictures.mp4";
        media_test_support::write_screen_pictures(screen, 320, 240);
        auto const mic = m_dir.path() / "pictures.wav";
        media_test_support::make_media(mic, media_test_support::sine_source(3.0) + " -c:a pcm_f32le");
        auto project = screen_project("Seeks", screen, mic, 2.5, 2.5, 320, 240);

        Frames frames;
        zevrat::service::harness::MainRuntime app("paused-seeks");
        app.windows.observe_frames([&](auto const& frame, auto arrival) { frames.note(frame, arrival); });
        auto send = [&](Kind kind) { ASSERT_TRUE(app.send(std::move(kind), project.id)); };
        send(Kind::ProjectCreate { project });
        send(Kind::RequestPlaybackRegister {});
        ASSERT_TRUE(settles([&] {
            auto p = field_of(app, project.id, &store::Project::playback);
            return p && p->status == store::PlaybackStatus::Paused;
        }));

        for (auto const& c : media_test_support::on_screen_cases()) {
            SCOPED_TRACE(c.t);
            auto const sent = Clock::now();
            send(Kind::RequestPlaybackSeek { c.t });
            // The seek's frame, stamped with its time (to the microsecond).
            std::optional<Arrived> shown;
            EXPECT_TRUE(settles([&] {
                for (auto const& frame : frames.of("playback", sent, Clock::now()))
                    if (std::abs(frame.time - c.t) < 2e-6)
                        shown = frame;
                return shown.has_value();
            })) << "no frame at the seek's time";
            if (!shown)
                continue;
            EXPECT_EQ(media_test_support::screen_picture_index(shown->middle), c.index) << "green " << shown->middle;
        }
        send(Kind::RequestPlaybackUnregister {});

        // The take's preview, paused: after each seek the screen media's
        // frame on the screen is its picture at or before the seek's time.
        send(Kind::RequestPlayerRegister {
            "preview", { { "ms", store::MediaKind::Video, 0.0 }, { "mm", store::MediaKind::Audio, 0.0 } }, false });
        ASSERT_TRUE(settles([&] { return app.snapshot().root.player.duration > 2.0; })) << "the player knows no take";
        for (auto const& c : media_test_support::on_screen_cases()) {
            SCOPED_TRACE(c.t);
            auto const sent = Clock::now();
            send(Kind::RequestPlayerSeek { "preview", c.t });
            std::this_thread::sleep_for(400ms);
            auto const seen = frames.of("ms", sent, Clock::now());
            ASSERT_FALSE(seen.empty()) << "no frame after the seek";
            EXPECT_LE(seen.back().time, c.t + 0.001);
            EXPECT_EQ(media_test_support::screen_picture_index(seen.back().middle), c.index)
                << "green " << seen.back().middle << " at " << seen.back().time;
        }
        send(Kind::RequestPlayerUnregister { "preview" });
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

    // What a transport shows in the store: its status and time.
    struct Shown {
        bool playing = false;
        bool paused = false;
        double time = 0;
    };

    // The page's requests to one transport, and what the store shows of it.
    struct Transport {
        std::string name;
        std::function<Kind(double)> seek;
        std::function<Kind()> play;
        std::function<Kind()> pause;
        std::function<std::optional<Shown>()> shown;
    };

    enum class Ending { Paused, PlayingThenPause, PausedThenPlay };

    // Every seek of a burst but the last goes 4 s or more past the last one,
    // so that an earlier seek taking effect after it shows however long the
    // run took.
    double earlier_seek(int i)
    {
        return 4.0 + std::fmod(0.731 * i, 5.5);
    }

    // Bursts of seeks sent through the page back to back, the last to a time
    // of its own run, paused, while playing then paused, and paused then
    // played: each of 5 runs rests at the last seek within a frame (and the
    // clock's run up to a pause that follows it while playing), and the pause
    // or the play at the end takes effect, in the project's playback and in
    // the take's preview player alike.
    TEST_F(PlaybackProcessTest, AfterABurstOfSeeksEachTransportRestsAtTheLast)
    {
        auto project = moving_take_project(m_dir.path(), "Bursts", "burst");

        zevrat::service::harness::MainRuntime app("seek-bursts");
        auto page = [&](Kind kind) { ASSERT_TRUE(app.post_page(std::move(kind), project.id)); };
        page(Kind::ProjectCreate { project });
        page(Kind::RequestPlaybackRegister {});
        page(Kind::RequestPlayerRegister {
            "preview", { { "ms", store::MediaKind::Video, 0.0 }, { "mm", store::MediaKind::Audio, 0.0 } }, false });

        Transport const transports[] = {
            { "playback", [](double t) { return Kind(Kind::RequestPlaybackSeek { t }); },
                [] { return Kind(Kind::RequestPlaybackPlay {}); }, [] { return Kind(Kind::RequestPlaybackPause {}); },
                [&]() -> std::optional<Shown> {
                    auto p = field_of(app, project.id, &store::Project::playback);
                    if (!p)
                        return std::nullopt;
                    return Shown { p->status == store::PlaybackStatus::Playing,
                        p->status == store::PlaybackStatus::Paused, p->time };
                } },
            { "player", [](double t) { return Kind(Kind::RequestPlayerSeek { "preview", t }); },
                [] { return Kind(Kind::RequestPlayerPlay { "preview" }); },
                [] { return Kind(Kind::RequestPlayerPause { "preview" }); },
                [&]() -> std::optional<Shown> {
                    auto p = app.snapshot().root.player;
                    return Shown { p.status == store::PlayerStatus::Playing, p.status == store::PlayerStatus::Paused,
                        p.time };
                } },
        };
        struct Case {
            int seeks;
            Ending ending;
        };
        std::vector<Case> cases;
        for (int seeks : { 10, 60, 100, 2000 })
            for (auto ending : { Ending::Paused, Ending::PlayingThenPause, Ending::PausedThenPlay })
                cases.push_back({ seeks, ending });
        constexpr double frame = 1.0 / 30 + 1e-6;

        for (auto const& transport : transports) {
            SCOPED_TRACE(transport.name);
            // Played once and paused.
            page(transport.play());
            ASSERT_TRUE(settles([&] {
                auto shown = transport.shown();
                return shown && shown->playing;
            })) << "no playing report";
            page(transport.pause());
            ASSERT_TRUE(settles([&] {
                auto shown = transport.shown();
                return shown && shown->paused;
            })) << "no paused report";
            int run = 0;
            for (auto const& c : cases) {
                // The figures of the case: the runs at rest at both looks,
                // the most the second look was past the last seek, and the
                // longest the program took to take a burst and then to rest.
                int rested = 0;
                double most_past = -1e9;
                double most_taking = 0;
                double most_resting = 0;
                for (int repeat = 0; repeat < 5; ++repeat, ++run) {
                    double const last = 0.5 + 0.1 * (run % 26);
                    SCOPED_TRACE(fmt::format("{} seeks, ending {}, run {}, last at {}", c.seeks,
                        static_cast<int>(c.ending), repeat, last));
                    bool const playing_first = c.ending == Ending::PlayingThenPause;
                    page(playing_first ? transport.play() : transport.pause());
                    ASSERT_TRUE(settles([&] {
                        auto shown = transport.shown();
                        return shown && (playing_first ? shown->playing : shown->paused);
                    })) << "the run did not start";
                    // A run that stays paused starts at 0, below every seek
                    // of the burst, so that only the last seek shows within a
                    // frame of it: the run before may have stopped there (a
                    // play from 0.1 s before it, paused a moment later), and
                    // a look before the burst was taken would then pass. The
                    // seek to 0 is waited for itself: a pause may be told
                    // first at the time of the tick before it, then at the
                    // time it stopped, so a time below the last seek may
                    // still be the pause's, with its own time, near the last
                    // seek, to come.
                    // The other runs tell the end of the burst by the play or
                    // the pause that follows it.
                    if (c.ending == Ending::Paused) {
                        page(transport.seek(0.0));
                        ASSERT_TRUE(settles([&] {
                            auto shown = transport.shown();
                            return shown && shown->paused && shown->time <= frame;
                        })) << "the run did not start at 0";
                    }

                    for (int i = 0; i < c.seeks - 1; ++i)
                        page(transport.seek(earlier_seek(i)));
                    page(transport.seek(last));
                    auto const ended = Clock::now();
                    if (c.ending == Ending::PausedThenPlay)
                        page(transport.play());
                    else if (c.ending == Ending::PlayingThenPause)
                        page(transport.pause());
                    // The page's messages are read and dispatched one by one,
                    // which for a long burst on a slow machine takes longer
                    // than any bound on the transport would allow: a store
                    // edit posted behind the burst tells when the program has
                    // taken every request of it. What is left then is what the
                    // transport's queue holds, however long the burst.
                    double const marker = 20.0 + run;
                    ASSERT_TRUE(app.post_page(Kind::TeleprompterFontSizeUpdate { marker }));
                    ASSERT_TRUE(settles([&] { return app.snapshot().root.teleprompter.font_size == marker; }, 300s))
                        << "the burst was not taken";
                    auto const taken = Clock::now();
                    most_taking = std::max(most_taking, seconds_between(ended, taken));

                    // Where it rests: paused at the last seek, or playing on
                    // from it no faster than the wall clock. A pause that
                    // follows the seek while the clock runs stops it as far on
                    // as the clock ran before the pause took effect, which the
                    // wall clock bounds. Looked at again a little later, for a
                    // seek that came late.
                    auto rests = [&] {
                        auto shown = transport.shown();
                        if (!shown || shown->time < last - frame)
                            return false;
                        double const ran = seconds_between(ended, Clock::now());
                        switch (c.ending) {
                        case Ending::Paused:
                            return shown->paused && shown->time <= last + frame;
                        case Ending::PlayingThenPause:
                            return shown->paused && shown->time <= last + ran + frame;
                        case Ending::PausedThenPlay:
                            break;
                        }
                        return shown->playing && shown->time <= last + ran + frame;
                    };
                    bool const settled = settles(rests, 15s);
                    most_resting = std::max(most_resting, seconds_between(taken, Clock::now()));
                    EXPECT_TRUE(settled) << "rests at " << transport.shown().value_or(Shown {}).time;
                    std::this_thread::sleep_for(200ms);
                    bool const stayed = rests();
                    auto const second = transport.shown().value_or(Shown {}).time;
                    EXPECT_TRUE(stayed) << "moved to " << second;
                    rested += settled && stayed;
                    most_past = std::max(most_past, second - last);
                }
                static constexpr char const* endings[] = { "paused", "playing then pause", "paused then play" };
                fmt::print("{}, {} seeks, {}: {} of 5 at rest, the second look at most {:.3f} s past the last seek; "
                           "taken {:.1f} s after the burst and at rest {:.2f} s later at most\n",
                    transport.name, c.seeks, endings[static_cast<int>(c.ending)], rested, most_past, most_taking,
                    most_resting);
            }
            page(transport.pause());
        }
        page(Kind::RequestPlayerUnregister { "preview" });
        page(Kind::RequestPlaybackUnregister {});
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

    // Two projects, each created and registered for playback from the page,
    // the first also with its take's preview (registered without autoplay,
    // which shows it paused once its medias are ready). The playback plays the
    // project registered last: a seek and a play of the other one move
    // nothing, nor do a seek and a play of the preview named with the other
    // project; the requests after them take effect as sent.
    TEST_F(PlaybackProcessTest, ATransportMovesOnlyTheProjectAndSessionItNames)
    {
        auto first = moving_take_project(m_dir.path(), "First", "two");
        auto second = first;
        first.id = "first";
        second.id = "second";
        second.name = "Second";

        zevrat::service::harness::MainRuntime app("two-projects");
        auto page = [&](std::string const& id, Kind kind) { ASSERT_TRUE(app.post_page(std::move(kind), id)); };
        auto playback = [&](std::string const& id) { return field_of(app, id, &store::Project::playback); };
        auto paused_at = [&](std::string const& id, double time) {
            return settles([&] {
                auto p = playback(id);
                return p && p->status == store::PlaybackStatus::Paused && std::abs(p->time - time) < 1e-6;
            });
        };
        page(first.id, Kind::ProjectCreate { first });
        page(second.id, Kind::ProjectCreate { second });
        page(first.id, Kind::RequestPlayerRegister {
            "preview", { { "ms", store::MediaKind::Video, 0.0 }, { "mm", store::MediaKind::Audio, 0.0 } }, false });
        ASSERT_TRUE(settles([&] { return app.snapshot().root.player.status == store::PlayerStatus::Paused; }))
            << "the preview registered without autoplay is not shown paused once ready";
        page(first.id, Kind::RequestPlaybackRegister {});
        ASSERT_TRUE(paused_at(first.id, 0.0));
        page(second.id, Kind::RequestPlaybackRegister {});
        page(second.id, Kind::RequestPlaybackSeek { 2.0 });
        ASSERT_TRUE(paused_at(second.id, 2.0));
        auto const first_before = playback(first.id);
        ASSERT_TRUE(first_before);

        page(first.id, Kind::RequestPlaybackSeek { 5.0 });
        page(first.id, Kind::RequestPlaybackPlay {});
        page(second.id, Kind::RequestPlayerSeek { "preview", 4.0 });
        page(second.id, Kind::RequestPlayerPlay { "preview" });
        // Sent after them: once it shows, they have been dealt with.
        page(second.id, Kind::RequestPlaybackSeek { 2.5 });
        EXPECT_TRUE(paused_at(second.id, 2.5)) << "the other project's play or seek moved this one";
        auto const first_after = playback(first.id);
        ASSERT_TRUE(first_after);
        EXPECT_EQ(first_after->time, first_before->time);
        EXPECT_EQ(first_after->status, first_before->status);
        auto const player = app.snapshot().root.player;
        EXPECT_EQ(player.status, store::PlayerStatus::Paused);
        EXPECT_EQ(player.time, 0.0);

        // The preview's own project moves it.
        page(first.id, Kind::RequestPlayerSeek { "preview", 3.0 });
        EXPECT_TRUE(settles([&] {
            auto p = app.snapshot().root.player;
            return p.status == store::PlayerStatus::Paused && std::abs(p.time - 3.0) < 0.05;
        })) << "the preview did not seek";
        page(second.id, Kind::RequestPlaybackUnregister {});
        page(first.id, Kind::RequestPlayerUnregister { "preview" });
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

    // A render target of no area ends no service: the store refuses one sent
    // as an update, and a project that came with one plays at the smallest
    // size its surface allows. The one service started stays up throughout.
    // A take's file that is not where the project names it when the timeline
    // plays (`medias` renamed while the project was idle, or only the sound
    // moved out), or is closed to the program by its mode: the user is told
    // which file was looked for where (or why it cannot be read), its media
    // turns `Error`, and no service ends; once the file is back (its mode
    // given back) the media is `Ready` and the timeline plays.
    TEST_F(PlaybackProcessTest, AMissingFileIsToldAndPlaysOnceItIsBack)
    {
        namespace fs = std::filesystem;
        auto const modes = projects_testing::bound_by_file_modes("ZEVRAT_TEST_PLAYBACK_BOUND_BY_MODES");
        if (modes == projects_testing::FileModes::Ran)
            return;
        bool const closes = modes == projects_testing::FileModes::Bound;
        auto const take = take_in_medias("Missing");
        auto const& medias = take.medias;
        auto const& screen = take.screen;
        auto const& mic = take.mic;
        auto const& project = take.project;
        zevrat::service::harness::MainRuntime app("playback-missing-test");
        auto send = [&](Kind kind) { ASSERT_TRUE(app.send(std::move(kind), project.id)); };
        auto playback = [&] { return field_of(app, project.id, &store::Project::playback); };
        std::string const not_found = "Recording not found";
        send(Kind::ProjectCreate { project });
        ASSERT_TRUE(settles([&] { return playback().has_value(); })) << "the project is not in the store";

        // Each case registers the project's playback after the move, as
        // opening the project does, so that no file was open before.
        struct Case {
            char const* name;
            fs::path moved;
            fs::path to; // none: its mode closes `moved` to the program instead
            std::vector<std::pair<std::string, fs::path>> missing; // media, its file
        };
        std::size_t played = 0;
        for (auto const& c : {
                 Case { "medias renamed", medias, m_dir.path() / "medias renamed", { { "ms", screen }, { "mm", mic } } },
                 Case { "the sound moved out", mic, m_dir.path() / "mic.wav", { { "mm", mic } } },
                 Case { "mode 000", mic, {}, { { "mm", mic } } },
             }) {
            bool const closed = c.to.empty();
            if (closed && !closes)
                continue;
            SCOPED_TRACE(c.name);
            ++played;
            std::string const title = closed ? "Recording cannot be played" : not_found;
            std::string const words = closed ? "Permission denied" : "not found at";
            std::map<fs::path, std::size_t> before;
            for (auto const& [media, file] : c.missing)
                before[file] = told_of(app, file, title);
            if (closed)
                fs::permissions(c.moved, fs::perms::none);
            else
                fs::rename(c.moved, c.to);
            send(Kind::RequestPlaybackRegister {});
            send(Kind::RequestPlaybackPlay {});
            for (auto const& [media, file] : c.missing) {
                EXPECT_TRUE(settles([&] {
                    auto const status = status_of(app, project.id, media);
                    auto const* failed = status.get_if<store::MediaStatus::Error>();
                    return failed && failed->error.find(words) != std::string::npos
                        && failed->error.find(file.string()) != std::string::npos;
                })) << media;
                EXPECT_TRUE(settles([&] { return told_of(app, file, title) == before[file] + 1; })) << file;
                auto const status = status_of(app, project.id, media);
                if (auto const* failed = status.get_if<store::MediaStatus::Error>())
                    std::cout << c.name << ": " << failed->error << "\n";
            }
            ASSERT_TRUE(settles([&] { return playback()->status != store::PlaybackStatus::Playing; }));

            if (closed)
                fs::permissions(c.moved, fs::perms::owner_read | fs::perms::owner_write);
            else
                fs::rename(c.to, c.moved);
            send(Kind::RequestPlaybackPlay {});
            EXPECT_TRUE(settles([&] {
                return status_of(app, project.id, "ms").is<store::MediaStatus::Ready>()
                    && status_of(app, project.id, "mm").is<store::MediaStatus::Ready>()
                    && playback()->status == store::PlaybackStatus::Playing;
            })) << "not played once the file is back";
            send(Kind::RequestPlaybackPause {});
            ASSERT_TRUE(settles([&] { return playback()->status != store::PlaybackStatus::Playing; }));
            // Told once each, not again once the file was back.
            for (auto const& [media, file] : c.missing)
                EXPECT_EQ(told_of(app, file, title), before[file] + 1) << file;
            send(Kind::RequestPlaybackUnregister {});
            ASSERT_TRUE(settles([&] { return service_children("playback").empty(); }));
        }
        EXPECT_EQ(m_sink->count("Spawning service 'playback'"), played);
        EXPECT_EQ(m_sink->count("Detected that playback service has crashed"), 0u);
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

    // The take preview (the player) of a take whose screen file is renamed
    // away, deleted, a FIFO, empty, random bytes, cut to half, a picture,
    // another take's (longer) recording or closed to the program by its mode:
    // the media turns `Error` with the file in its reason and the user is
    // told once; once the file is back (its mode given back) the preview
    // itself makes it `Ready` and plays.
    TEST_F(PlaybackProcessTest, ThePreviewOfADamagedFileIsToldAndPlaysOnceItIsBack)
    {
        namespace fs = std::filesystem;
        auto const modes = projects_testing::bound_by_file_modes("ZEVRAT_TEST_PLAYBACK_BOUND_BY_MODES");
        if (modes == projects_testing::FileModes::Ran)
            return;
        auto const take = take_in_medias("Preview");
        auto const& screen = take.screen;
        auto const& project = take.project;
        zevrat::service::harness::MainRuntime app("player-damaged-test");
        auto send = [&](Kind kind) { ASSERT_TRUE(app.send(std::move(kind), project.id)); };
        send(Kind::ProjectCreate { project });
        ASSERT_TRUE(settles([&] { return status_of(app, project.id, "ms").is<store::MediaStatus::Ready>(); }));
        auto const aside = m_dir.path() / "screen aside.mp4";
        struct Case {
            char const* name;
            std::function<void()> damage;
            // Puts the file back; where none is given, the copy aside.
            std::function<void()> restore = nullptr;
        };
        bool const closes = modes == projects_testing::FileModes::Bound;
        for (auto const& c : {
                 Case { "renamed away", [&] { fs::rename(screen, aside); } },
                 Case { "deleted", [&] {
                           fs::copy_file(screen, aside);
                           fs::remove(screen);
                       } },
                 Case { "a FIFO", [&] {
                           fs::rename(screen, aside);
                           ASSERT_EQ(::mkfifo(screen.c_str(), 0600), 0);
                       } },
                 Case { "zero bytes", [&] {
                           fs::rename(screen, aside);
                           std::ofstream(screen, std::ios::binary).flush();
                       } },
                 Case { "random bytes", [&] {
                           fs::rename(screen, aside);
                           media_test_support::write_random_bytes(screen);
                       } },
                 Case { "cut to half", [&] {
                           fs::copy_file(screen, aside);
                           fs::resize_file(screen, fs::file_size(screen) / 2);
                       } },
                 Case { "a PNG's content", [&] {
                           fs::rename(screen, aside);
                           media_test_support::make_media(screen,
                               media_test_support::picture_source(0.04, 320, 240, 30) + " -frames:v 1 -f image2 -c:v png");
                       } },
                 Case { "another take's recording", [&] {
                           fs::rename(screen, aside);
                           media_test_support::make_media(screen,
                               media_test_support::picture_source(media_seconds + 3, 320, 240, 30)
                                   + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30");
                       } },
                 Case { "mode 000", [&] { fs::permissions(screen, fs::perms::none); },
                     [&] { fs::permissions(screen, fs::perms::owner_read | fs::perms::owner_write); } },
             }) {
            if (c.restore && !closes)
                continue;
            SCOPED_TRACE(c.name);
            auto const before = told_of(app, screen);
            c.damage();
            send(Kind::RequestPlayerRegister {
                "preview", { { "ms", store::MediaKind::Video, 0.0 }, { "mm", store::MediaKind::Audio, 0.0 } }, true });
            EXPECT_TRUE(settles([&] { return failed_naming(app, project.id, "ms", screen); }))
                << "the media did not turn Error naming its file";
            EXPECT_TRUE(settles([&] { return told_of(app, screen) == before + 1; })) << "the user was not told";
            auto const status = status_of(app, project.id, "ms");
            if (auto const* failed = status.get_if<store::MediaStatus::Error>())
                std::cout << c.name << ": " << failed->error << "\n";
            // Back, the preview plays by itself.
            put_back(screen, aside, c.restore);
            EXPECT_TRUE(settles([&] {
                return status_of(app, project.id, "ms").is<store::MediaStatus::Ready>()
                    && app.snapshot().root.player.status == store::PlayerStatus::Playing;
            })) << "the preview did not play once the file was back";
            EXPECT_EQ(told_of(app, screen), before + 1) << "told more than once";
            send(Kind::RequestPlayerUnregister { "preview" });
            ASSERT_TRUE(settles([&] { return service_children("player").empty(); }));
        }
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

    // A play's state as the store shows it.
    struct PlayState {
        bool playing = false;
        bool paused = false;
        bool ended = false;
        double time = 0;
    };

    // The timeline's playback and the take's preview as the page drives
    // them: how each starts, plays, stops and reads its state, and the
    // title it tells a stop with.
    struct Way {
        char const* name;
        std::function<void()> start;
        std::function<void()> play;
        std::function<void()> stop;
        std::function<PlayState()> state;
        char const* title;
        char const* service;
    };

    std::vector<Way> ways_of(zevrat::service::harness::MainRuntime& app, std::string const& project_id)
    {
        auto page = [&app, project_id](Kind kind) { ASSERT_TRUE(app.post_page(std::move(kind), project_id)); };
        auto const medias = std::vector<store::PlayerMedia> {
            { "ms", store::MediaKind::Video, 0.0 }, { "mm", store::MediaKind::Audio, 0.0 } };
        return {
            { "playback", [=] { page(Kind::RequestPlaybackRegister {}); }, [=] { page(Kind::RequestPlaybackPlay {}); },
                [=] { page(Kind::RequestPlaybackUnregister {}); },
                [&app, project_id] {
                    auto p = field_of(app, project_id, &store::Project::playback);
                    return PlayState { p && p->status == store::PlaybackStatus::Playing,
                        p && p->status == store::PlaybackStatus::Paused, p && p->status == store::PlaybackStatus::End,
                        p ? p->time : 0.0 };
                },
                "Playback stopped", "playback" },
            { "preview", [=] { page(Kind::RequestPlayerRegister { "preview", medias, false }); },
                [=] { page(Kind::RequestPlayerPlay { "preview" }); },
                [=] { page(Kind::RequestPlayerUnregister { "preview" }); },
                [&app] {
                    auto p = app.snapshot().root.player;
                    return PlayState { p.status == store::PlayerStatus::Playing, p.status == store::PlayerStatus::Paused,
                        p.status == store::PlayerStatus::End, p.time };
                },
                "Preview stopped", "player" },
        };
    }

    // The timeline's playback and the take's preview, each playing from the
    // page, when the screen's file stops being readable 1 s into the play:
    // cut to half, deleted, or closed to the program by its mode. The play
    // pauses, within a second of the deletion or the mode, and of the cut at
    // the latest (the preview, which reads on until it, where the file ends),
    // and shows no Playing after; the media turns `Error` naming the file,
    // told once; once the file is back the next play plays on.
    TEST_F(PlaybackProcessTest, AFileThatStopsBeingReadableMidPlayPausesThePlayToldOnce)
    {
        namespace fs = std::filesystem;
        auto const modes = projects_testing::bound_by_file_modes("ZEVRAT_TEST_PLAYBACK_BOUND_BY_MODES");
        if (modes == projects_testing::FileModes::Ran)
            return;
        auto const project = recorded_project(media_seconds);
        auto const screen = m_dir.path() / "screen.mp4";
        zevrat::service::harness::MainRuntime app("unreadable-mid-play");
        auto page = [&](Kind kind) { ASSERT_TRUE(app.post_page(std::move(kind), project.id)); };
        page(Kind::ProjectCreate { project });
        ASSERT_TRUE(settles([&] { return status_of(app, project.id, "ms").is<store::MediaStatus::Ready>(); }));

        auto const aside = m_dir.path() / "screen aside.mp4";
        struct Damage {
            char const* name;
            std::function<void()> apply;
            bool cut;
            // Puts the file back; where none is given, the copy aside.
            std::function<void()> restore = nullptr;
        };
        std::vector<Damage> damages {
            { "cut to half", [&] {
                 fs::copy_file(screen, aside);
                 fs::resize_file(screen, fs::file_size(screen) / 2);
             },
                true },
            { "deleted", [&] {
                 fs::copy_file(screen, aside);
                 fs::remove(screen);
             },
                false },
        };
        if (modes == projects_testing::FileModes::Bound)
            damages.push_back(Damage { "mode 000", [&] { fs::permissions(screen, fs::perms::none); }, false,
                [&] { fs::permissions(screen, fs::perms::owner_read | fs::perms::owner_write); } });
        // Where the screen's picture ends once cut: its last frame's time.
        double cut_ends = 0;
        {
            fs::copy_file(screen, aside);
            fs::resize_file(aside, fs::file_size(aside) / 2);
            auto decoded = decode::create_decoder(decode::DecoderOptions { aside });
            ASSERT_TRUE(decoded) << decoded.error().to_string();
            for (;;) {
                auto read = decoded.value()->read();
                if (!read || std::holds_alternative<decode::output::End>(*read))
                    break;
                if (auto const* video = std::get_if<decode::output::Video>(&*read))
                    cut_ends = time::to_seconds(video->sample->time());
            }
            fs::remove(aside);
            ASSERT_GT(cut_ends, 2.0);
        }
        for (auto const& way : ways_of(app, project.id))
            for (auto const& damage : damages) {
                SCOPED_TRACE(fmt::format("{}, {}", way.name, damage.name));
                // The preview reads on up to where a cut file ends; the
                // timeline's playback may pause before.
                bool const reads_to_the_cut = std::string_view(way.name) == "preview";
                auto const before = told_of(app, screen);
                way.start();
                ASSERT_TRUE(settles([&] { return way.state().paused; })) << "not paused once ready";
                way.play();
                ASSERT_TRUE(settles([&] { return way.state().playing && way.state().time >= 1.0; }));
                double const damaged_at = way.state().time;
                damage.apply();
                ASSERT_TRUE(settles([&] { return !way.state().playing; }))
                    << "it still plays at " << way.state().time << " s";
                // The pause's own report may follow with the time it stopped at.
                std::this_thread::sleep_for(300ms);
                auto const shown = way.state();
                auto const stopped_at = shown.time;
                fmt::print("{}, {}: damaged at {:.2f} s, the picture ends at {:.2f} s, paused at {:.2f} s\n",
                    way.name, damage.name, damaged_at, cut_ends, stopped_at);
                EXPECT_TRUE(shown.paused);
                EXPECT_LE(stopped_at, (damage.cut ? cut_ends : damaged_at) + 1.0);
                if (damage.cut && reads_to_the_cut)
                    EXPECT_GE(stopped_at, cut_ends - 1.0);
                EXPECT_TRUE(settles([&] { return failed_naming(app, project.id, "ms", screen); }))
                    << "the media did not turn Error naming its file";
                EXPECT_TRUE(settles([&] { return told_of(app, screen) == before + 1; })) << "the user was not told";
                // It stays where it paused, told no more.
                std::this_thread::sleep_for(1s);
                EXPECT_FALSE(way.state().playing);
                EXPECT_EQ(way.state().time, stopped_at);
                EXPECT_EQ(told_of(app, screen), before + 1);

                // Back, the next play plays on from there.
                put_back(screen, aside, damage.restore);
                way.play();
                EXPECT_TRUE(settles([&] {
                    return status_of(app, project.id, "ms").is<store::MediaStatus::Ready>() && way.state().playing
                        && way.state().time >= stopped_at + 1.0;
                })) << "it does not play once the file is back: at "
                    << way.state().time << " s";
                EXPECT_EQ(told_of(app, screen), before + 1) << "told more than once";
                way.stop();
                ASSERT_TRUE(settles([&] { return service_children(way.service).empty(); }));
            }
        EXPECT_EQ(m_sink->count("Failed to run decoder"), 0u);
        EXPECT_EQ(m_sink->count("Detected that playback service has crashed"), 0u);
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

    TEST_F(PlaybackProcessTest, ARenderTargetWithoutAreaEndsNoService)
    {
        auto project = store::new_project();
        project.id = "no-area";
        project.render_target = { "youtube", 0, 0 };
        zevrat::service::harness::MainRuntime app("playback-area-test");
        auto send = [&](Kind kind) { ASSERT_TRUE(app.send(std::move(kind), project.id)); };
        auto render_target = [&] { return field_of(app, project.id, &store::Project::render_target); };
        send(Kind::ProjectCreate { project });
        send(Kind::RequestPlaybackRegister {});
        ASSERT_TRUE(settles([&] { return service_children("playback").size() == 1; })) << "no playback service";
        auto const started = service_children("playback").front();

        for (auto [width, height] : { std::pair { 0, 0 }, std::pair { -7, -7 } }) {
            send(Kind::ProjectRenderTargetUpdate { store::RenderTarget { "youtube", width, height } });
            auto const refusal = fmt::format("Render target of {}x{} refused", width, height);
            EXPECT_TRUE(settles([&] { return m_sink->count(refusal) == 1; })) << refusal;
        }
        EXPECT_EQ(render_target(), (store::RenderTarget { "youtube", 0, 0 }));
        send(Kind::RequestPlaybackPlay {});
        send(Kind::RequestPlaybackSeek { 0.5 });
        // Long enough for a service that ends on its surface to have ended
        // and been started again.
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(service_children("playback"), std::vector<pid_t> { started });
        EXPECT_EQ(m_sink->count("Spawning service 'playback'"), 1u);
        EXPECT_EQ(m_sink->count("Detected that playback service has crashed"), 0u);
        send(Kind::RequestPlaybackUnregister {});
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }


    // Runs the current test again in a mount namespace of its own whose
    // /dev/shm is a small tmpfs (the machine's is never touched), with
    // `role` set there. The first run checks that run's outcome and ends.
    enum class SmallSharedMemory { Inside, Ran, Unavailable };
    SmallSharedMemory in_small_shared_memory(char const* role)
    {
        if (std::getenv(role))
            return SmallSharedMemory::Inside;
        if (::geteuid() != 0 || std::system("command -v unshare >/dev/null") != 0)
            return SmallSharedMemory::Unavailable;
        auto const self = std::filesystem::read_symlink("/proc/self/exe");
        auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
        auto const command = fmt::format("{}=1 unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs "
                                         "-o size=64m tmpfs /dev/shm && exec \"$0\" --gtest_filter={}.{}' {}",
            role, test->test_suite_name(), test->name(), self.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return SmallSharedMemory::Ran;
    }

    // Takes what is left of /dev/shm, to its last page, in `filler`, as
    // another program would; how many bytes more it holds now.
    off_t fill_shared_memory(std::filesystem::path const& filler)
    {
        int file = ::open(filler.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(file, 0);
        if (file < 0)
            return 0;
        struct stat before {};
        ::fstat(file, &before);
        off_t taken = 0;
        for (off_t const step : { off_t { 1 } << 20, off_t { 4096 } })
            while (::posix_fallocate(file, taken, step) == 0)
                taken += step;
        struct stat after {};
        ::fstat(file, &after);
        ::close(file);
        EXPECT_GT(taken, 0);
        return (after.st_blocks - before.st_blocks) * 512;
    }

    // The timeline's playback and the take's preview, each playing from the
    // page, with /dev/shm a small tmpfs of the test's own that someone else
    // fills 1.5 s into the play: the play stops (the store shows it no
    // longer playing, and it stays so), the user is told once why in words,
    // and once the space is freed the next play plays on.
    TEST_F(PlaybackProcessTest, AFullSharedMemoryStopsThePlayToldOnceAndItPlaysOnceFreed)
    {
        namespace fs = std::filesystem;
        auto const where = in_small_shared_memory("ZEVRAT_TEST_PLAYBACK_SMALL_SHM");
        if (where == SmallSharedMemory::Unavailable)
            GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
        if (where == SmallSharedMemory::Ran)
            return;
        auto const project = moving_take_project(m_dir.path(), "Full", "full");
        zevrat::service::harness::MainRuntime app("playback-full-shm");
        auto const filler = fs::path("/dev/shm/someone-else");
        // Holds the consumer lock of every buffer in /dev/shm, as a reader
        // that keeps its frames does: the services reuse none of them, so
        // their next frames need new ones. The locks go with the descriptors.
        auto hold_buffers = [&] {
            std::string const mapping = "zevrat-shared-pool-";
            auto const locks = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "zevrat-named-locks";
            std::vector<platform::OwnedHandle> held;
            for (auto const& entry : fs::directory_iterator("/dev/shm")) {
                auto const name = entry.path().filename().string();
                if (!name.starts_with(mapping))
                    continue;
                platform::OwnedHandle lock(
                    ::open((locks / ("zevrat-shm-" + name.substr(mapping.size()))).c_str(), O_RDONLY | O_CLOEXEC));
                // The main process holds it while it shows the frame.
                if (lock.valid() && settles([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0; }, 10s))
                    held.push_back(std::move(lock));
            }
            EXPECT_FALSE(held.empty());
            return held;
        };
        ASSERT_TRUE(app.post_page(Kind::ProjectCreate { project }, project.id));

        for (auto const& way : ways_of(app, project.id)) {
            SCOPED_TRACE(way.name);
            way.start();
            std::this_thread::sleep_for(1s);
            way.play();
            ASSERT_TRUE(settles([&] { return way.state().playing && way.state().time >= 1.5; })) << "it does not play";
            fill_shared_memory(filler);
            auto readers = hold_buffers();
            ASSERT_TRUE(settles([&] { return told(app, way.title).size() == 1; })) << "the user was not told";
            auto const words = told(app, way.title).front();
            std::cout << way.name << ": " << way.title << ": " << words << "\n";
            EXPECT_TRUE(words.starts_with("The shared memory (/dev/shm) is full: ")) << words;
            EXPECT_TRUE(settles([&] { return !way.state().playing; })) << "it still shows playing";
            auto const stopped_at = way.state().time;
            // It stays stopped and is told no more.
            std::this_thread::sleep_for(2s);
            EXPECT_FALSE(way.state().playing);
            EXPECT_EQ(told(app, way.title).size(), 1u);
            std::cout << way.name << " stopped at " << stopped_at << " s\n";

            fs::remove(filler);
            readers.clear();
            way.play();
            EXPECT_TRUE(settles([&] { return way.state().playing && way.state().time >= stopped_at + 1.0; }))
                << "it does not play again once freed: at " << way.state().time << " s";
            EXPECT_EQ(told(app, way.title).size(), 1u);
            way.stop();
            ASSERT_TRUE(settles([&] { return service_children(way.service).empty(); }));
        }
        EXPECT_EQ(m_sink->count("Detected that playback service has crashed"), 0u);
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

    // The timeline's playback and the take's preview registered while a
    // small /dev/shm of the test's own cannot hold their buffers (someone
    // else holds all of it, or it is read-only): each waits paused at its
    // start (never shown playing over nothing, never at its end), a play
    // tells the user why once in words and leaves it so, and once there is
    // room a play plays.
    TEST_F(PlaybackProcessTest, RegisteredWhereTheSharedMemoryHoldsNothingTheyWaitPausedToldOnceAPlay)
    {
        namespace fs = std::filesystem;
        auto const where = in_small_shared_memory("ZEVRAT_TEST_PLAYBACK_FULL_SHM_AT_START");
        if (where == SmallSharedMemory::Unavailable)
            GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
        if (where == SmallSharedMemory::Ran)
            return;
        auto const project = moving_take_project(m_dir.path(), "Full at start", "full");
        zevrat::service::harness::MainRuntime app("playback-full-shm-at-start");
        ASSERT_TRUE(app.post_page(Kind::ProjectCreate { project }, project.id));
        auto const filler = fs::path("/dev/shm/someone-else");
        struct Hold {
            char const* name;
            std::function<void()> take;
            std::function<void()> give_back;
            char const* words;
        };
        Hold const holds[] = {
            // Filled again until nothing more is freed: the buffers of the
            // case before, which the main process lets go of a little
            // later, are taken too.
            { "full",
                [&] {
                    for (int still = 0; still < 2; std::this_thread::sleep_for(250ms))
                        still = fill_shared_memory(filler) == 0 ? still + 1 : 0;
                },
                [&] { fs::remove(filler); },
                "The shared memory (/dev/shm) is full: " },
            // A read-only mount over it: the buffers the main process keeps
            // open stay as they are.
            { "read-only",
                [] { ASSERT_EQ(std::system("mount --bind /dev/shm /dev/shm && mount -o remount,bind,ro /dev/shm"), 0); },
                [] { ASSERT_EQ(std::system("umount -l /dev/shm"), 0); },
                "The shared memory (/dev/shm) is read-only" },
        };
        for (auto const& hold : holds) {
            for (auto const& way : ways_of(app, project.id)) {
                SCOPED_TRACE(fmt::format("{} {}", hold.name, way.name));
                // What this case told: the way's title, the hold's words.
                auto const matching = [&] {
                    auto const words = told(app, way.title);
                    return static_cast<std::size_t>(std::count_if(words.begin(), words.end(),
                        [&](std::string const& said) { return said.starts_with(hold.words); }));
                };
                auto const earlier = matching();
                auto const count = [&] { return matching() - earlier; };
                hold.take();
                way.start();
                // Watches the play for 0.7 s: the latest time it showed,
                // and whether it ever showed playing past its start or its
                // end.
                auto watch = [&] {
                    struct Seen {
                        double latest = 0;
                        bool moved = false;
                        bool ended = false;
                    } seen;
                    for (auto until = Clock::now() + 700ms; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
                        auto const state = way.state();
                        seen.latest = state.time;
                        seen.moved |= state.playing && state.time > 0.2;
                        seen.ended |= state.ended;
                    }
                    return seen;
                };
                auto const registered = watch();
                EXPECT_FALSE(registered.ended) << "it shows its end";
                EXPECT_EQ(registered.latest, 0.0);
                auto const before = count();
                EXPECT_LE(before, 1u) << "told more than once for its start";
                for (std::size_t play = 1; play <= 2; ++play) {
                    SCOPED_TRACE(play);
                    way.play();
                    EXPECT_TRUE(settles([&] { return count() >= before + play; }, 15s)) << "the play was not told";
                    auto const seen = watch();
                    EXPECT_FALSE(seen.moved) << "it shows playing over nothing";
                    EXPECT_FALSE(seen.ended) << "it shows its end";
                    EXPECT_FALSE(way.state().playing);
                    EXPECT_EQ(way.state().time, 0.0);
                    EXPECT_EQ(count(), before + play) << "not told once for the play";
                }
                std::cout << hold.name << " " << way.name << ": " << way.title << ": " << hold.words << "... ("
                          << count() << " times)\n";

                hold.give_back();
                auto const told_before = count();
                way.play();
                EXPECT_TRUE(settles([&] { return way.state().playing && way.state().time >= 1.0; }))
                    << "it does not play once there is room: at " << way.state().time << " s";
                EXPECT_EQ(count(), told_before);
                way.stop();
                ASSERT_TRUE(settles([&] { return service_children(way.service).empty(); }));
            }
        }
        EXPECT_EQ(m_sink->count("Detected that playback service has crashed"), 0u);
        auto stopped = app.stop();
        EXPECT_TRUE(stopped) << stopped.error().to_string();
    }

}
}
