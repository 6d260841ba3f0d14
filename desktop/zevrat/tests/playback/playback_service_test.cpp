// The playback service's renderer workers over a scripted renderer (request
// ids, the skip rules, the urgent copy, ends, a renderer without a timeline)
// and the service body over a fake renderer and audio output: the first
// snapshot, the reports, the patch procedure and its re-seeks.

#include "service/services/playback/service.hpp"

#include "../export/project_builder.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/time/time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace zevrat::service::services::playback {
namespace {

    using namespace std::chrono_literals;
    namespace channel = ::zevrat::playback::channel;
    namespace r = ::zevrat::render;
    using test_support::CapturedLog;

    class OwnedFrame final : public sample::VideoSample {
    public:
        explicit OwnedFrame(time::Time t)
            : m_time(t)
        {
        }
        std::uint32_t width() const override { return 2; }
        std::uint32_t height() const override { return 2; }
        time::Time time() const override { return m_time; }
        sample::VideoSampleView view() const override { return {}; }
        std::optional<sample::VideoSampleSharedData> shared() const override { return std::nullopt; }

    private:
        time::Time m_time;
    };

    sample::AudioSamplePtr chunk(time::Time t)
    {
        return std::make_shared<sample::OwnedAudioSample>(
            48000, sample::channel_layout::Mono {}, t, std::vector<float>(480, 0.25f));
    }

    // What the scripted renderers saw, shared with the test across threads.
    struct Seen {
        std::mutex mutex;
        std::vector<double> seeks;
        std::vector<bool> skip_transitions;
        int timelines = 0;
        // Whether the unscripted video renderer tells its next frame's time
        // and passes over frames unpainted, as the compositing one does; the
        // times of the frames it painted.
        bool passes_over = false;
        std::vector<double> painted;
        // How long the video renderer takes to paint a frame.
        std::chrono::milliseconds painting {};
    };

    // Frames and chunks at the times of a script after every seek, or, with
    // no script, at 30 frames and 100 chunks per second up to the
    // timeline's end, as the compositing renderer gives them. Without a
    // timeline it fails as that renderer does.
    class ScriptedRenderer final : public WorkerRenderer {
    public:
        ScriptedRenderer(bool video, std::optional<std::vector<double>> script, std::shared_ptr<Seen> seen)
            : m_video(video)
            , m_script(std::move(script))
            , m_seen(std::move(seen))
        {
        }
        void set_timeline(r::Timeline timeline) override
        {
            m_duration = 0;
            for (auto const& layer : timeline.video)
                for (auto const& segment : layer->segments)
                    m_duration = std::max(m_duration, segment->segment_end_time);
            for (auto const& layer : timeline.audio)
                for (auto const& segment : layer->segments)
                    m_duration = std::max(m_duration, segment->segment_end_time);
            m_has_timeline = true;
            std::lock_guard lock(m_seen->mutex);
            ++m_seen->timelines;
        }
        void seek(double seconds) override
        {
            m_position = 0;
            m_index = static_cast<std::int64_t>(std::max(0.0, seconds) * (m_video ? 30 : 100));
            std::lock_guard lock(m_seen->mutex);
            m_seen->seeks.push_back(seconds);
        }
        asio::awaitable<Result<std::optional<r::VideoFrame>>> render_video() override
        {
            if (!m_has_timeline)
                co_return Error("Unable to render video without a timeline");
            auto t = next(30);
            if (!t)
                co_return std::optional<r::VideoFrame> {};
            std::chrono::milliseconds painting {};
            {
                std::lock_guard lock(m_seen->mutex);
                m_seen->painted.push_back(time::to_seconds(*t));
                painting = m_seen->painting;
            }
            if (painting > painting.zero())
                std::this_thread::sleep_for(painting);
            capture::VideoMetadata metadata;
            metadata.layers.push_back({ "Screen:0", 0, 0, 2, 2, 0, false });
            co_return std::optional<r::VideoFrame>(r::VideoFrame { std::make_shared<OwnedFrame>(*t), metadata });
        }
        asio::awaitable<Result<std::optional<sample::AudioSamplePtr>>> render_audio() override
        {
            if (!m_has_timeline)
                co_return Error("Unable to render audio without a timeline");
            auto t = next(100);
            if (!t)
                co_return std::optional<sample::AudioSamplePtr> {};
            co_return std::optional<sample::AudioSamplePtr>(chunk(*t));
        }
        void set_skip_transitions(bool skip) override
        {
            std::lock_guard lock(m_seen->mutex);
            m_seen->skip_transitions.push_back(skip);
        }
        std::optional<double> next_video_time() const override
        {
            std::lock_guard lock(m_seen->mutex);
            if (!m_seen->passes_over || m_script)
                return std::nullopt;
            return static_cast<double>(m_index) / 30;
        }
        std::uint32_t skip_video_to(double seconds) override
        {
            auto const index = static_cast<std::int64_t>(std::ceil(seconds * 30 - 1e-9));
            if (index <= m_index)
                return 0;
            auto const passed = static_cast<std::uint32_t>(index - m_index);
            m_index = index;
            return passed;
        }

    private:
        std::optional<time::Time> next(std::int64_t rate)
        {
            if (m_script) {
                if (m_position >= m_script->size())
                    return std::nullopt;
                return time::Time { std::llround((*m_script)[m_position++] * 1000), 1000 };
            }
            if (static_cast<double>(m_index) / rate >= m_duration)
                return std::nullopt;
            return time::Time { m_index++, static_cast<std::int32_t>(rate) };
        }

        bool m_video;
        std::optional<std::vector<double>> m_script;
        std::shared_ptr<Seen> m_seen;
        bool m_has_timeline = false;
        double m_duration = 0;
        std::size_t m_position = 0;
        std::int64_t m_index = 0;
    };

    WorkerRendererFactory scripted(std::shared_ptr<Seen> seen, std::optional<std::vector<double>> script = {})
    {
        return [seen, script](r::RendererConfig const& config) -> Result<std::unique_ptr<WorkerRenderer>> {
            bool video = config.mode == r::RendererMode::VideoOnly;
            return std::unique_ptr<WorkerRenderer>(std::make_unique<ScriptedRenderer>(video, script, seen));
        };
    }

    r::RendererConfig config(r::RendererMode mode)
    {
        r::RendererConfig c;
        c.mode = mode;
        return c;
    }

    // An item as the test reads it: its request id and time, or -1 for an end.
    struct Item {
        std::uint32_t request_id;
        double time;
        friend bool operator==(Item const&, Item const&) = default;
    };
    std::ostream& operator<<(std::ostream& out, Item const& i)
    {
        return out << "{" << i.request_id << ", " << i.time << "}";
    }

    template<typename Message> Item item_of(Message const& message)
    {
        if (auto const* s = message.as_sample())
            return { s->request_id, time::to_seconds(s->sample->time()) };
        return { message.request_id(), -1 };
    }

    // The workers' channels with their receiving ends kept in the test.
    struct Channels {
        std::pair<rt::Sender<VideoSourceMessage>, rt::Receiver<VideoSourceMessage>> video
            = rt::bounded<VideoSourceMessage>(30);
        std::pair<rt::Sender<VideoSourceMessage>, rt::Receiver<VideoSourceMessage>> urgent
            = rt::bounded<VideoSourceMessage>(30);
        std::pair<rt::Sender<AudioSourceMessage>, rt::Receiver<AudioSourceMessage>> audio
            = rt::bounded<AudioSourceMessage>(15);
    };

    // Up to `count` items, each within 5 s.
    template<typename T> asio::awaitable<std::vector<Item>> read(rt::Receiver<T>& receiver, std::size_t count)
    {
        std::vector<Item> out;
        while (out.size() < count) {
            auto got = co_await rt::select(receiver, rt::Timeout::after(5s));
            if (got.index() == 1 || !std::get<0>(got))
                break;
            out.push_back(item_of(*std::get<0>(got)));
        }
        co_return out;
    }

    template<typename T> asio::awaitable<bool> quiet(rt::Receiver<T>& receiver)
    {
        auto got = co_await rt::select(receiver, rt::Timeout::after(100ms));
        co_return got.index() == 1;
    }

    class RendererWorkersTest : public ::testing::Test {
    protected:
        void run(std::function<asio::awaitable<void>()> body) { m_runtime->block_on(body()); }

        asio::awaitable<std::shared_ptr<RendererWorkers>> start(
            std::optional<std::vector<double>> script, bool timeline = true)
        {
            auto executor = co_await asio::this_coro::executor;
            auto workers = RendererWorkers::spawn(executor, config(r::RendererMode::VideoOnly),
                config(r::RendererMode::AudioOnly), scripted(m_seen, std::move(script)), 2s);
            EXPECT_TRUE(workers.has_value());
            auto w = std::move(workers).value();
            auto video = channel::Sender<VideoSourceMessage>(m_channels.video.first);
            auto urgent = channel::Sender<VideoSourceMessage>(m_channels.urgent.first);
            auto audio = channel::Sender<AudioSourceMessage>(m_channels.audio.first);
            m_channels.video.first = {};
            m_channels.urgent.first = {};
            m_channels.audio.first = {};
            EXPECT_TRUE(co_await w->register_video(std::move(video), std::move(urgent)));
            EXPECT_TRUE(co_await w->register_audio(std::move(audio)));
            if (timeline) {
                r::Timeline empty;
                EXPECT_TRUE(co_await w->set_timeline(std::move(empty)));
            }
            co_return w;
        }

        WorkerRendererFactory m_renderer;
        CapturedLog m_log { log::Level::Debug };
        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
        std::shared_ptr<Seen> m_seen = std::make_shared<Seen>();
        Channels m_channels;
    };

    // After a seek to 5.0 s the first frame within 0.1 s of it is looked for
    // (4.8 and 5.25 skipped, 5.05 taken, offered as urgent and sent); later
    // frames are judged by the normal rule (4.9 skipped). At the end one end
    // item per pass; a repeated id, and id 0 on a fresh worker, do nothing.
    TEST_F(RendererWorkersTest, SeekSkipsAndEnds)
    {
        run([&]() -> asio::awaitable<void> {
            std::optional<std::vector<double>> script = std::vector<double> { 4.8, 5.25, 5.05, 4.9, 5.3 };
            auto workers = co_await start(std::move(script));
            EXPECT_TRUE(co_await workers->request_samples(false, 3.0, 0));
            EXPECT_TRUE(co_await workers->request_samples(false, 5.0, 1));
            EXPECT_TRUE(co_await workers->request_samples(false, 5.0, 1));
            auto items = co_await read(m_channels.video.second, 3);
            std::vector<Item> expected { { 1, 5.05 }, { 1, 5.3 }, { 1, -1 } };
            EXPECT_EQ(items, expected);
            auto urgent = co_await read(m_channels.urgent.second, 1);
            std::vector<Item> first { { 1, 5.05 } };
            EXPECT_EQ(urgent, first);
            EXPECT_TRUE(co_await quiet(m_channels.video.second)) << "one end per pass, one seek for the repeated id";
            {
                std::lock_guard lock(m_seen->mutex);
                EXPECT_EQ(m_seen->seeks, std::vector<double> { 5.0 }) << "request id 0 is the fresh worker's own";
            }
            EXPECT_TRUE(co_await workers->request_more(false, 5.4));
            auto again = co_await read(m_channels.video.second, 1);
            std::vector<Item> end { { 1, -1 } };
            EXPECT_EQ(again, end);
            EXPECT_TRUE(m_log.contains("Skipping urgent video sample with time 4.8"));
            EXPECT_TRUE(m_log.contains("Skipping urgent video sample with time 5.25"));
            EXPECT_TRUE(m_log.contains("Skipping video sample with time 4.9"));
            if (::testing::Test::HasFailure())
                for (auto const& line : m_log.lines())
                    if (line.find("render") != std::string::npos)
                        ADD_FAILURE() << line;
        });
    }

    // Audio at the request time is sent, and so is audio less than half a
    // sample before it (a seek starts at the whole sample at or before the
    // time asked for: 1.95 s is sample 93599 of 48000 a second); one a
    // millisecond earlier is skipped.
    TEST_F(RendererWorkersTest, AudioFromTheRequestTime)
    {
        run([&]() -> asio::awaitable<void> {
            std::optional<std::vector<double>> script = std::vector<double> { 1.999, 2.0, 2.01 };
            auto workers = co_await start(std::move(script));
            EXPECT_TRUE(co_await workers->request_samples(true, 2.0 + 0.25 / 48000, 7));
            auto items = co_await read(m_channels.audio.second, 3);
            std::vector<Item> expected { { 7, 2.0 }, { 7, 2.01 }, { 7, -1 } };
            EXPECT_EQ(items, expected);
            std::string const key = "skip_transitions";
            std::string const other = "other";
            std::string const upper = "True";
            std::string const lower = "true";
            EXPECT_TRUE(co_await workers->set_parameter(key, upper));
            EXPECT_TRUE(co_await workers->set_parameter(key, lower));
            EXPECT_TRUE(co_await workers->set_parameter(other, lower));
            // The parameters reach the video thread on its own, in order: a
            // last one that it takes marks the end of the others.
            std::string const last = "false";
            EXPECT_TRUE(co_await workers->set_parameter(key, last));
            auto seen = [&] {
                std::lock_guard lock(m_seen->mutex);
                return m_seen->skip_transitions;
            };
            for (int i = 0; i < 5000 && seen().size() < 3; ++i)
                co_await rt::sleep(1ms);
            EXPECT_EQ(seen(), (std::vector<bool> { false, true, false }));
        });
    }

    // A render that fails (here without a timeline) ends that request with
    // its error logged, never the worker: it takes the next requests and a
    // timeline, and the other worker goes on. Releasing the handle
    // terminates both workers.
    TEST_F(RendererWorkersTest, AFailedRenderEndsItsRequestAlone)
    {
        run([&]() -> asio::awaitable<void> {
            std::optional<std::vector<double>> none;
            auto workers = co_await start(std::move(none), false);
            EXPECT_TRUE(co_await workers->request_samples(false, 0, 1));
            for (int i = 0;
                 i < 500 && !m_log.contains("Video renderer error: Unable to render video without a timeline"); ++i)
                co_await rt::sleep(10ms);
            EXPECT_TRUE(m_log.contains("Video renderer error: Unable to render video without a timeline"));
            EXPECT_TRUE(co_await workers->request_more(false, 0)) << "the video worker goes on";
            r::Timeline empty;
            EXPECT_TRUE(co_await workers->set_timeline(std::move(empty)));
            EXPECT_TRUE(co_await workers->request_more(true, 0)) << "the audio worker goes on";
            workers.reset();
            for (int i = 0; i < 500 && !m_log.contains("Renderer termination request received, terminating renderer");
                 ++i)
                co_await rt::sleep(10ms);
            EXPECT_TRUE(m_log.contains("Renderer termination request received, terminating renderer"));
            co_await rt::sleep(100ms); // the threads finish their last steps before the test ends
        });
    }

    // A renderer whose next frame lies behind the time asked for passes over
    // the late frames unpainted and then paints every other frame, telling
    // both. Once it has painted a second of frames so, each within half a
    // frame's time, it paints every frame again, however full the session
    // keeps its channel; one that paints slower goes on painting every other
    // frame.
    TEST_F(RendererWorkersTest, ARendererBehindTheClockPassesOverLateFramesAndPaintsFewer)
    {
        struct Case {
            char const* name;
            std::chrono::milliseconds painting;
            bool keeps_up;
            // The frames passed over by the third request: the 60 late and
            // those between the ones painted.
            int passed_over;
        };
        Case const cases[] = {
            { "fast", 0ms, true, 75 },
            { "slower than half a frame's time", 25ms, false, 90 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            m_seen = std::make_shared<Seen>();
            m_channels = Channels {};
            m_log.clear();
            run([&]() -> asio::awaitable<void> {
                m_seen->passes_over = true;
                m_seen->painting = c.painting;
                auto workers = co_await start(std::nullopt, false);
                auto segment = std::make_shared<r::AudioSegment>();
                segment->segment_end_time = 20;
                auto layer = std::make_shared<r::AudioLayer>();
                layer->segments.push_back(segment);
                r::Timeline timeline;
                timeline.audio.push_back(layer);
                EXPECT_TRUE(co_await workers->set_timeline(std::move(timeline)));
                auto times = [](std::vector<Item> const& items) {
                    std::vector<long> out;
                    for (auto const& item : items)
                        out.push_back(std::lround(item.time * 30));
                    return out;
                };
                // `count` frames of one request, read once the worker has
                // painted `painted` in all (a channel read while it fills
                // never fills).
                auto filled = [&](std::size_t painted, std::size_t count) -> asio::awaitable<std::vector<long>> {
                    auto seen = [&] {
                        std::lock_guard lock(m_seen->mutex);
                        return m_seen->painted.size();
                    };
                    for (int i = 0; i < 1000 && seen() < painted; ++i)
                        co_await rt::sleep(2ms);
                    co_await rt::sleep(20ms + c.painting);
                    EXPECT_EQ(seen(), painted);
                    co_return times(co_await read(m_channels.video.second, count));
                };
                auto frames = [](long first, long step, long count) {
                    std::vector<long> out;
                    for (long i = 0; i < count; ++i)
                        out.push_back(first + i * step);
                    return out;
                };

                // In time: every frame from the seek on, until the channel is
                // full.
                EXPECT_TRUE(co_await workers->request_samples(false, 0, 1));
                EXPECT_EQ(co_await filled(30, 30), frames(0, 1, 30));
                // Asked for frames from 3 s while its next is at 1 s: the 60
                // frames between are never painted, and one in two after.
                // The session takes only half a channel before it asks for
                // more, as it does while it plays.
                EXPECT_TRUE(co_await workers->request_more(false, 3.0));
                EXPECT_EQ(co_await filled(60, 15), frames(90, 2, 15));
                EXPECT_TRUE(m_log.contains("Video renderer is behind the clock at 1.0 s, rendering one frame in 2"));
                EXPECT_TRUE(co_await workers->request_more(false, 3.0));
                auto const third = co_await filled(75, 15);
                if (c.keeps_up) {
                    // A second of frames painted in time, from 3 s to 4 s:
                    // every frame from then on.
                    auto expected = frames(121, 1, 14);
                    expected.insert(expected.begin(), 120);
                    EXPECT_EQ(third, expected);
                    EXPECT_TRUE(m_log.contains("Video renderer keeps up again, rendering every frame"));
                } else {
                    EXPECT_EQ(third, frames(120, 2, 15));
                    EXPECT_FALSE(m_log.contains("Video renderer keeps up again"));
                }
                EXPECT_TRUE(m_log.contains(fmt::format(
                    "Passed over {0} frames the renderer could not draw in time ({0} in all)", c.passed_over)));
                std::lock_guard lock(m_seen->mutex);
                EXPECT_EQ(m_seen->painted.size(), 75u) << "no frame passed over is painted";
                if (::testing::Test::HasFailure())
                    for (auto const& line : m_log.lines())
                        if (line.find("render") != std::string::npos && line.find("Skipping") == std::string::npos)
                            ADD_FAILURE() << line;
            });
        }
    }

    // --- The service body.

    struct ProjectBuilder {
        store::Project project;

        // One scene "s", one take "t", one screen clip of `duration` seconds.
        explicit ProjectBuilder(double duration)
        {
            project.id = "p";
            project.render_target.width = 64;
            project.render_target.height = 36;
            auto& scene = project.scenes["s"];
            scene.id = "s";
            scene.seq.value = "a";
            auto& take = scene.takes["t"];
            take.id = "t";
            auto& media = project.medias["m"];
            media.id = "m";
            media.location = "/nowhere/m.mp4";
            media.status = store::MediaStatus::Ready {};
            auto& clip = take.clips["c"];
            clip.id = "c";
            clip.media = "m";
            auto& segment = scene.timeline.segments["seg"];
            segment.id = "seg";
            segment.duration = duration;
            store::SceneTimelineSegmentKind::VideoClip kind;
            kind.scene_id = "s";
            kind.take_id = "t";
            kind.clip_id = "c";
            kind.content_kind = store::VideoContentKind::Screen;
            segment.kind = kind;
        }

        store::Store store(std::uint32_t sequence = 1) const
        {
            store::Store s;
            s.root.projects["p"] = project;
            s.patch_sequence = sequence;
            return s;
        }
    };

    store::GenericPatchRecord shorten(std::uint32_t sequence, double duration)
    {
        store::SceneTimelineSegmentPatch patch;
        patch.duration = duration;
        store::GenericPatch generic(
            store::PatchKind(patch), store::Scope(store::SceneTimelineSegmentScope { "s", "seg", "p" }));
        return { sequence, std::make_shared<store::GenericPatch const>(std::move(generic)) };
    }

    class CountingOutput final : public PlaybackAudioOutput {
    public:
        explicit CountingOutput(std::shared_ptr<std::atomic<int>> count)
            : m_count(std::move(count))
        {
        }
        asio::awaitable<Result<void>> push_sample(sample::AudioSamplePtr) override
        {
            ++*m_count;
            co_return Result<void> {};
        }

    private:
        std::shared_ptr<std::atomic<int>> m_count;
    };

    // What the main process would see: each message as a short text.
    std::string describe(PlaybackServiceMessage const& message)
    {
        if (std::holds_alternative<playback_service::VideoPacket>(message))
            return "VideoPacket";
        auto const& u = std::get<playback_service::UpdatePlayback>(message);
        return fmt::format("Update {} {} {}{}", store::PlaybackStatus_names[static_cast<int>(u.status)], u.time,
            u.duration, u.metadata && *u.metadata ? " layers" : "");
    }

    class PlaybackServiceTest : public ::testing::Test {
    protected:
        PlaybackEnvironment environment()
        {
            PlaybackEnvironment e;
            e.make_pool
                = [](shared_pool::ProducerPoolOptions options) { return shared_pool::ProducerPool::create(options); };
            e.model_paths = []() -> Result<NoiseCancellingModelPaths> {
                return Error("Resource not found: deepfilternet.tar.gz");
            };
            e.renderer = m_renderer ? m_renderer : scripted(m_seen);
            e.make_output = [count = m_audio]() -> Result<std::unique_ptr<PlaybackAudioOutput>> {
                return std::unique_ptr<PlaybackAudioOutput>(std::make_unique<CountingOutput>(count));
            };
            e.scope_name = "test";
            return e;
        }

        // Starts the handler as a task; its messages arrive in `m_out`.
        void start(rt::Executor executor, PlaybackArgs args = { "p", { 64, 36 }, store::PlaybackQuality::Best })
        {
            auto out = rt::bounded<PlaybackServiceMessage>(4096);
            m_out.emplace(std::move(out.second));
            PlaybackSend send
                = [tx = out.first](PlaybackServiceMessage message) mutable -> asio::awaitable<Result<void>> {
                return tx.send(std::move(message));
            };
            auto incoming = rt::bounded<PlaybackMainMessage>(32);
            m_in = incoming.first;
            m_handler = rt::spawn(executor, "playback-handler",
                run_playback(args, std::move(send), std::move(incoming.second), m_terminate, environment()));
        }

        void run(std::function<asio::awaitable<void>()> body) { m_runtime->block_on(body()); }

        asio::awaitable<void> post(PlaybackMainMessage message) { EXPECT_TRUE(co_await m_in.send(std::move(message))); }

        // Messages until one whose text starts with `prefix` (included), or
        // "none" after 30 s in all (reports that keep coming without it
        // only reach that bound).
        asio::awaitable<std::vector<std::string>> until(char const* prefix)
        {
            std::vector<std::string> seen;
            auto const deadline = co_await rt::now() + 30s;
            for (;;) {
                auto got = co_await rt::select(*m_out, rt::Timeout::at(deadline));
                if (got.index() == 1 || !std::get<0>(got)) {
                    seen.push_back("none");
                    co_return seen;
                }
                seen.push_back(describe(*std::get<0>(got)));
                if (seen.back().starts_with(prefix))
                    co_return seen;
            }
        }

        WorkerRendererFactory m_renderer;
        CapturedLog m_log { log::Level::Debug };
        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
        std::shared_ptr<Seen> m_seen = std::make_shared<Seen>();
        std::shared_ptr<std::atomic<int>> m_audio = std::make_shared<std::atomic<int>>(0);
        std::optional<rt::Receiver<PlaybackServiceMessage>> m_out;
        rt::Sender<PlaybackMainMessage> m_in;
        rt::CancellationToken m_terminate;
        rt::JoinHandle<Result<void>> m_handler;
    };

    // The lead follows the median of the frames' last ways to the screen
    // (the upper one of an even count; one slow frame moves it not), less
    // the sound's way, plus half a frame
    // period, kept within 0 and 0.9 s; a paint of a frame never handed out
    // is passed over, and so is a move below 2 ms.
    TEST(PictureRoadTest, TheLeadFollowsTheMedianWayToTheScreen)
    {
        struct Case {
            char const* name;
            std::vector<double> ways; // each frame's, in seconds
            double lead;
        };
        double const frame = 1.0 / playback_fps;
        double const half = 0.5 * frame;
        Case const cases[] = {
            // The last way moves the median by 1 ms only.
            { "a quiet machine", { 0.12, 0.125, 0.118, 0.121 }, 0.12 - sound_road + half },
            { "one slow frame", { 0.12, 0.12, 0.4, 0.12, 0.12 }, 0.12 - sound_road + half },
            { "a loaded machine", { 0.12, 0.25, 0.26, 0.27, 0.25, 0.26 }, 0.26 - sound_road + half },
            { "a way of a few milliseconds", { 0.005, 0.004, 0.006 }, 0.005 - sound_road + half },
            { "a way of seconds", { 2.0, 2.0, 2.0 }, 0.9 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            PictureRoad road { picture_age };
            EXPECT_DOUBLE_EQ(road.lead(), picture_lead);
            auto const start = PictureRoad::Instant(std::chrono::seconds(100));
            for (std::size_t i = 0; i < c.ways.size(); ++i) {
                double const time = 0.5 + static_cast<double>(i) * frame;
                auto const handed = start + std::chrono::milliseconds(33 * i);
                road.handed(time, handed);
                (void)road.shown(time,
                    handed
                        + std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::duration<double>(c.ways[i])));
            }
            EXPECT_NEAR(road.lead(), c.lead, 1e-6);
            EXPECT_FALSE(road.shown(99.0, start));
            EXPECT_NEAR(road.lead(), c.lead, 1e-6);
        }
        // A frame handed out again (the picture at a seek's time, played
        // before it): a paint told after the new handing but made before it
        // is of the earlier handing, never a way below nothing.
        PictureRoad road { 0.0 };
        auto const start = PictureRoad::Instant(std::chrono::seconds(100));
        using std::chrono::milliseconds;
        road.handed(1.0, start);
        road.handed(1.0, start + milliseconds(1000));
        EXPECT_NEAR(road.shown(1.0, start + milliseconds(60)).value_or(0.0), 0.06 - sound_road, 1e-6);
        (void)road.shown(1.0, start + milliseconds(1050));
        EXPECT_NEAR(road.lead(), 0.06 - sound_road, 1e-6) << "the upper of 0.05 and 0.06 s";
    }

    // A window that paints fewer frames than it is given: the frames it
    // replaced unpainted reach the screen with the next one it paints, as a
    // flash that began in one of them would, so their ways count too. A
    // frame handed long before the painted one (before a seek) does not.
    TEST(PictureRoadTest, AFrameReplacedUnpaintedReachesTheScreenWithTheNextPainted)
    {
        using std::chrono::milliseconds;
        auto const start = PictureRoad::Instant(std::chrono::seconds(100));
        // Five frames 17 ms apart; the window paints the third and the fifth
        // 10 ms after each was handed: ways 44, 27, 10, 27 and 10 ms.
        PictureRoad road { 0.0 };
        for (int i = 0; i < 5; ++i)
            road.handed(i / 60.0, start + milliseconds(17 * i));
        (void)road.shown(2 / 60.0, start + milliseconds(34 + 10));
        (void)road.shown(4 / 60.0, start + milliseconds(68 + 10));
        EXPECT_NEAR(road.way(), 0.027, 1e-6) << "not the 10 ms of the painted frames alone";
        EXPECT_NEAR(road.lead(), 0.027 - sound_road, 1e-6);

        PictureRoad sought { 0.0 };
        sought.handed(1.0, start);
        sought.handed(5.0, start + milliseconds(500));
        (void)sought.shown(5.0, start + milliseconds(510));
        EXPECT_NEAR(sought.way(), 0.010, 1e-6);
    }

    // The frames on their way to the screen are those handed after the one
    // the window told it painted last; none before it has told a paint.
    TEST(PictureRoadTest, TheFramesInFlightAreThoseHandedSinceTheLastPaint)
    {
        using std::chrono::milliseconds;
        struct Case {
            char const* name;
            int handed; // frames 33 ms apart
            std::vector<int> painted; // which of them, in the order told
            std::size_t in_flight;
        };
        Case const cases[] = {
            { "no paint told yet", 6, {}, 0 },
            { "the last one painted", 6, { 5 }, 0 },
            { "a window three frames behind", 6, { 1, 2 }, 3 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const start = PictureRoad::Instant(std::chrono::seconds(100));
            PictureRoad road { 0.0 };
            for (int i = 0; i < c.handed; ++i)
                road.handed(i / 30.0, start + milliseconds(33 * i));
            for (int i : c.painted)
                (void)road.shown(i / 30.0, start + milliseconds(33 * c.handed));
            EXPECT_EQ(road.in_flight(), c.in_flight);
        }
    }

    // A chunk of sound as the sink is handed it, and a span of seconds on the
    // steady clock.
    constexpr double chunk_length = 1024.0 / 48000.0;
    PictureRoad::Instant::duration in(double seconds)
    {
        return std::chrono::round<PictureRoad::Instant::duration>(std::chrono::duration<double>(seconds));
    }

    // The lead counts the sound's way as the sink tells it: the median of
    // the chunks that follow each other on since the last break, a chunk
    // after a seek (another time) or a resume (another instant) starting
    // afresh; before any chunk, the way of steady play.
    TEST(PictureRoadTest, TheLeadCountsTheSoundsWayAsTheSinkPlacesIt)
    {
        using std::chrono::milliseconds;
        auto const start = PictureRoad::Instant(std::chrono::seconds(100));
        PictureRoad road { 0.0 };
        road.handed(0.5, start);
        (void)road.shown(0.5, start + milliseconds(30));
        EXPECT_NEAR(road.lead(), 0.03 - sound_road, 1e-6);

        // Steady play: heard 40, 44 and 43 ms before its time.
        double const steady[] = { -0.040, -0.044, -0.043 };
        for (int i = 0; i < 3; ++i) {
            auto const due = start + in(i * chunk_length);
            (void)road.sound(i * chunk_length, chunk_length, due, due + in(steady[i]));
        }
        EXPECT_NEAR(road.sound_way(), -0.043, 1e-6);
        EXPECT_NEAR(road.lead(), 0.03 + 0.043, 1e-6);

        // After a seek the sink, dry, plays the new sound 60 ms ahead: the
        // earlier chunks count no more, and the picture goes that much sooner.
        auto const after_seek = start + milliseconds(2000);
        auto const moved = road.sound(4.2, chunk_length, after_seek, after_seek - milliseconds(60));
        ASSERT_TRUE(moved);
        EXPECT_NEAR(*moved, 0.03 + 0.060, 1e-6);
        // A chunk that follows on counts with it.
        EXPECT_FALSE(road.sound(4.2 + chunk_length, chunk_length, after_seek + in(chunk_length),
            after_seek + in(chunk_length)-milliseconds(59)));
        EXPECT_NEAR(road.sound_way(), -0.059, 1e-6) << "the upper of two";

        // A resume: the next chunk of time on the clock's new instant.
        auto const resumed = after_seek + milliseconds(900);
        (void)road.sound(4.2 + 2 * chunk_length, chunk_length, resumed, resumed - milliseconds(45));
        EXPECT_NEAR(road.sound_way(), -0.045, 1e-6);
        EXPECT_NEAR(road.lead(), 0.03 + 0.045, 1e-6);
    }

    // A run's first chunk the sink would play sooner than a settled run's is
    // given the silence between: the device would otherwise run dry into
    // the run's first third of a second, after the picture had gone out to
    // meet the sooner sound.
    TEST(PictureRoadTest, ARunOfSoundStartsBehindTheSilenceASettledRunIsHeardAfter)
    {
        using std::chrono::milliseconds;
        auto const start = PictureRoad::Instant(std::chrono::seconds(100));
        PictureRoad road { 0.0 };
        // Nothing settled yet: a quiet machine's way.
        EXPECT_NEAR(road.silence_before(0.0, start, start - milliseconds(80)), 0.080 + sound_road, 1e-6);
        EXPECT_EQ(road.silence_before(0.0, start, start - milliseconds(30)), 0.0) << "heard later than settled";

        // A run shorter than the window settles nothing; a chunk that
        // follows on gets no silence, however soon it is heard.
        for (int i = 0; i < 5; ++i) {
            auto const due = start + in(i * chunk_length);
            (void)road.sound(i * chunk_length, chunk_length, due, due - milliseconds(70));
        }
        EXPECT_EQ(road.silence_before(5 * chunk_length, start + in(5 * chunk_length), start - milliseconds(500)), 0.0);
        auto const later = start + milliseconds(3000);
        EXPECT_NEAR(road.silence_before(9.0, later, later - milliseconds(80)), 0.080 + sound_road, 1e-6);

        // A run of a window's chunks settles at its median way.
        for (std::size_t i = 0; i < PictureRoad::window; ++i) {
            auto const due = later + in(static_cast<double>(i) * chunk_length);
            (void)road.sound(
                9.0 + static_cast<double>(i) * chunk_length, chunk_length, due, due - milliseconds(i % 2 ? 52 : 50));
        }
        auto const sought = later + milliseconds(3000);
        EXPECT_NEAR(road.silence_before(2.0, sought, sought - milliseconds(90)), 0.040, 1e-6);
        EXPECT_NEAR(road.silence_before(2.0, sought, sought - milliseconds(400)), PictureRoad::longest_silence, 1e-6);
        EXPECT_EQ(road.silence_before(2.0, sought, sought - milliseconds(50)), 0.0);

        // Before a chunk: its rate, channels and time, and heard that much later.
        auto const stereo = std::make_shared<sample::OwnedAudioSample>(
            48000, sample::channel_layout::Stereo {}, *time::from_nanos(2'000'000'000), std::vector<float>(960, 0.5f));
        auto heard = sought - milliseconds(90);
        auto const silence = road.silence_before(*stereo, sought, heard);
        ASSERT_TRUE(silence);
        EXPECT_EQ(silence->samples(), 1920u);
        EXPECT_EQ(sample::channel_count(silence->channel_layout()), 2u);
        EXPECT_EQ(silence->time(), stereo->time());
        EXPECT_EQ(heard, sought - milliseconds(50));
        EXPECT_FALSE(road.silence_before(*stereo, sought, heard)) << "none once heard as settled";
    }

    // A run whose device stood still plays on that much later than it had
    // settled: its chunks are passed over, each bringing the next sooner by
    // its length, until it is back within half a chunk, and no more of them
    // than the device stood still since the run began (the stand-still it
    // began in whole): a lateness the sink's reckoning keeps after that is
    // not the sound's. Late by the bound or less, after a break, before any
    // run settled, or without a stand-still, none is.
    TEST(PictureRoadTest, SoundHeardWellBehindItsSettledRunIsPassedOverUntilItIsBackInStep)
    {
        using audio_sink::StoodStill;
        using std::chrono::milliseconds;
        auto const start = PictureRoad::Instant(std::chrono::seconds(100));
        auto const due_of = [&](std::size_t i) { return start + in(static_cast<double>(i) * chunk_length); };
        auto const time_of = [&](std::size_t i) { return static_cast<double>(i) * chunk_length; };
        struct Case {
            char const* name;
            // What the sink tells at the chunk before the run and through it.
            StoodStill before;
            StoodStill during;
            // Chunks passed over: 200 ms of lateness is 9 of them.
            int passed;
        };
        Case const cases[] = {
            { "StandingThroughTheRun", { {}, milliseconds(60) }, { {}, milliseconds(200) }, 9 },
            { "StoodLessThanTheLateness", { {}, milliseconds(60) }, { milliseconds(100), {} }, 4 },
            { "NeverStood", {}, {}, 0 },
            { "StoodBeforeTheRunOnly", { milliseconds(300), {} }, { milliseconds(300), {} }, 0 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            PictureRoad road { 0.0 };
            EXPECT_FALSE(road.pass_over(0.0, chunk_length, start, start + milliseconds(500), c.during))
                << "nothing settled";

            // Settled at 40 ms before its time.
            std::size_t next = 0;
            for (; next < PictureRoad::window; ++next)
                (void)road.sound(time_of(next), chunk_length, due_of(next), due_of(next) - milliseconds(40));
            EXPECT_FALSE(
                road.pass_over(time_of(next), chunk_length, due_of(next), due_of(next) + milliseconds(5), c.before))
                << "45 ms late is within the bound";

            // Every chunk handed from here would be heard 200 ms late at
            // first, from the same instant on, as the sink holds no more.
            auto const heard = due_of(next) + milliseconds(160);
            int passed = 0;
            while (road.pass_over(time_of(next), chunk_length, due_of(next), heard, c.during)) {
                ++passed;
                ++next;
                ASSERT_LT(passed, 100);
            }
            EXPECT_EQ(passed, c.passed);
            if (passed == 0) {
                EXPECT_FALSE(road.passed_over());
                continue;
            }
            // The run is told once, when it ends, with all it passed over.
            auto const told = road.passed_over();
            ASSERT_TRUE(told);
            EXPECT_NEAR(told->length, passed * chunk_length, 1e-9);
            EXPECT_NEAR(told->late, 0.200, 1e-6);
            EXPECT_FALSE(road.passed_over()) << "told once";
            EXPECT_FALSE(road.pass_over(time_of(next), chunk_length, due_of(next), heard, c.during))
                << "the stand-still is passed over once";
            if (c.passed == 9) {
                double const back = std::chrono::duration<double>(heard - due_of(next)).count() + 0.040;
                EXPECT_LE(back, chunk_length / 2) << "back within half a chunk";
                EXPECT_GT(back, -chunk_length / 2);
            }

            // After a break (a seek) the run starts afresh: silence, not
            // passing over.
            auto const sought = start + milliseconds(9000);
            EXPECT_FALSE(road.pass_over(7.0, chunk_length, sought, sought + milliseconds(300), c.during));
            EXPECT_FALSE(road.passed_over());
        }
    }

    TEST_F(PlaybackServiceTest, TheFirstMessageMustBeASnapshot)
    {
        run([&]() -> asio::awaitable<void> {
            start(co_await asio::this_coro::executor);
            {
                PlaybackMainMessage message { playback_main::Play {} };
                co_await post(std::move(message));
            }
            auto ended = co_await m_handler.join();
            EXPECT_TRUE(ended.has_value() && ended->is_error());
            if (ended && ended->is_error())
                EXPECT_EQ(ended->error().to_string(),
                    "Failed to wait for store snapshot in playback service: Expected StoreSnapshot message");

            start(co_await asio::this_coro::executor);
            m_in = {};
            auto closed = co_await m_handler.join();
            if (closed && closed->is_error())
                EXPECT_EQ(closed->error().to_string(),
                    "Failed to wait for store snapshot in playback service: "
                    "Playback service terminated before sending StoreSnapshot message");
            else
                ADD_FAILURE() << "a closed queue before the snapshot is an error";
        });
    }

    // The render target comes from a page and may have no area, a side the
    // quality's scale brings below one pixel, or a size no surface is made
    // for: the real renderer is made at a size it can draw, and the service
    // runs on.
    TEST_F(PlaybackServiceTest, AnyRenderTargetMakesARenderer)
    {
        struct Case {
            std::pair<std::uint32_t, std::uint32_t> resolution;
            store::PlaybackQuality quality;
            std::pair<std::uint32_t, std::uint32_t> played;
        };
        auto const huge = static_cast<std::uint32_t>(-7);
        Case const cases[] = {
            { { 0, 0 }, store::PlaybackQuality::Best, { 1, 1 } },
            { { huge, huge }, store::PlaybackQuality::Best, { 8192, 8192 } },
            { { 1, 1 }, store::PlaybackQuality::Fastest, { 3, 3 } },
            { { 0, 1080 }, store::PlaybackQuality::Balanced, { 2, 1080 } },
            { { 20000, 10000 }, store::PlaybackQuality::Best, { 8192, 4096 } },
            { { 1920, 1080 }, store::PlaybackQuality::Fast, { 1920, 1080 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{}x{}", c.resolution.first, c.resolution.second));
            struct Made {
                std::mutex mutex;
                std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
                std::optional<std::string> failure;
            };
            auto made = std::make_shared<Made>();
            m_renderer = [made, real = compositing_renderer()](
                             r::RendererConfig const& config) -> Result<std::unique_ptr<WorkerRenderer>> {
                auto renderer = real(config);
                if (config.mode == r::RendererMode::VideoOnly) {
                    std::lock_guard lock(made->mutex);
                    made->size.emplace(config.width, config.height);
                    if (renderer.is_error())
                        made->failure = renderer.error().to_string();
                }
                return renderer;
            };
            m_terminate = {};
            run([&]() -> asio::awaitable<void> {
                PlaybackArgs args { "p", c.resolution, c.quality };
                start(co_await asio::this_coro::executor, std::move(args));
                {
                    PlaybackMainMessage message { playback_main::StoreSnapshot { store::Store {} } };
                    co_await post(std::move(message));
                }
                auto first = co_await until("Update");
                EXPECT_EQ(first, std::vector<std::string> { "Update Paused 0 0" });
                auto made_size = [&] {
                    std::lock_guard lock(made->mutex);
                    return made->size;
                };
                for (int i = 0; i < 2000 && !made_size(); ++i)
                    co_await rt::sleep(5ms);
                EXPECT_EQ(made_size(), c.played);
                {
                    std::lock_guard lock(made->mutex);
                    EXPECT_EQ(made->failure, std::nullopt);
                }
                EXPECT_FALSE(m_handler.try_join().has_value());
                m_terminate.cancel();
                auto ended = co_await m_handler.join();
                EXPECT_TRUE(ended.has_value() && ended->has_value());
            });
        }
        EXPECT_FALSE(m_log.contains("Unable to create raster surface"));
    }

    // A project the snapshot lacks: the service starts with an empty
    // timeline and reports Paused, 0, 0; patches then only warn. The missing
    // model files only warn too.
    TEST_F(PlaybackServiceTest, AbsentProjectStartsEmpty)
    {
        run([&]() -> asio::awaitable<void> {
            start(co_await asio::this_coro::executor);
            {
                PlaybackMainMessage message { playback_main::StoreSnapshot { store::Store {} } };
                co_await post(std::move(message));
            }
            auto first = co_await until("Update");
            EXPECT_EQ(first, std::vector<std::string> { "Update Paused 0 0" });
            std::vector<store::GenericPatchRecord> records { shorten(1, 1.0) };
            {
                PlaybackMainMessage message { playback_main::StorePatch { std::move(records) } };
                co_await post(std::move(message));
            }
            for (int i = 0; i < 200 && !m_log.contains("Project not found, skipping timeline update"); ++i)
                co_await rt::sleep(5ms);
            EXPECT_TRUE(m_log.contains("Project not found, skipping timeline update"));
            EXPECT_TRUE(m_log.contains("Noise-cancelling model files are not available"));
            m_terminate.cancel();
            auto ended = co_await m_handler.join();
            EXPECT_TRUE(ended.has_value() && ended->has_value());
            EXPECT_TRUE(m_log.contains("Playback handler cancelled"));
        });
    }

    // Play through to the end: frames as packets each followed by an update
    // with the frame's layers, the audio into the output, time reports, one
    // End. The workers had their timeline before the session's first tick
    // (a renderer without one fails the service at once).
    TEST_F(PlaybackServiceTest, PlaysToTheEnd)
    {
        run([&]() -> asio::awaitable<void> {
            start(co_await asio::this_coro::executor);
            {
                PlaybackMainMessage message { playback_main::StoreSnapshot { ProjectBuilder(0.5).store() } };
                co_await post(std::move(message));
            }
            auto first = co_await until("Update");
            EXPECT_EQ(first, std::vector<std::string> { "Update Paused 0 0.5" });
            {
                PlaybackMainMessage message { playback_main::Play {} };
                co_await post(std::move(message));
            }
            auto played = co_await until("Update End");
            EXPECT_TRUE(played.back().starts_with("Update End"));
            // The first report while playing; its time is how far the clock
            // has gone by then, which a loaded machine makes more than 0.
            auto playing = std::find_if(played.begin(), played.end(),
                [](std::string const& line) { return line.starts_with("Update Playing "); });
            EXPECT_NE(playing, played.end()) << ::testing::PrintToString(played);
            std::size_t packets = 0;
            for (std::size_t i = 0; i + 1 < played.size(); ++i) {
                if (played[i] == "VideoPacket") {
                    ++packets;
                    EXPECT_TRUE(played[i + 1].ends_with(" layers")) << played[i + 1];
                }
            }
            EXPECT_GE(packets, 10u);
            EXPECT_GT(*m_audio, 10);
            EXPECT_FALSE(m_log.contains("Playback error"));
        });
    }

    // A take's sound plays to its end through the real renderers whether a
    // picture plays beside it or not: a microphone-only take (no picture in
    // the timeline at all) reaches End at its sound's end, not at once.
    TEST_F(PlaybackServiceTest, ATakesSoundPlaysToItsEndWithOrWithoutAPicture)
    {
        test_support::TempDir folder("playback-sound-end");
        auto const screen = folder / "screen.mp4";
        auto const mic = folder / "mic.wav";
        media_test_support::make_media(screen,
            media_test_support::picture_source(1.0, 64, 36, 30) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
        media_test_support::make_media(mic, media_test_support::sine_source(1.0) + " -c:a pcm_f32le");
        struct Case {
            char const* name;
            bool picture;
        };
        for (auto const& c : { Case { "microphone only", false }, Case { "screen and microphone", true } }) {
            SCOPED_TRACE(c.name);
            zevrat::testing::exports::ProjectBuilder built("sound end", 64, 36);
            built.source("mic", "Mic", store::SourceKind::Microphone {})
                .media("mm", store::MediaKind::Audio, "mic", mic.string(), 1.0)
                .scene("s", "a")
                .take("s", "t", 0)
                .clip("s", "t", "cm", "mm", "mic")
                .audio("s", "x", 0, 1.0, "t", "cm");
            if (c.picture)
                built.source("screen", "Screen", store::SourceKind::Screen { false })
                    .media("ms", store::MediaKind::Video, "screen", screen.string(), 1.0)
                    .clip("s", "t", "cs", "ms", "screen")
                    .video("s", "v", 0, 1.0, "t", "cs")
                    .layout("s", "l", 0, 1.0)
                    .screen_full("s", "v", "l");
            built.ready();
            store::Store s;
            s.root.projects["project"] = built.project();
            s.patch_sequence = 1;
            m_renderer = compositing_renderer();
            m_terminate = {};
            *m_audio = 0;
            run([&]() -> asio::awaitable<void> {
                start(co_await asio::this_coro::executor, { "project", { 64, 36 }, store::PlaybackQuality::Best });
                {
                    PlaybackMainMessage message { playback_main::StoreSnapshot { s } };
                    co_await post(std::move(message));
                }
                auto first = co_await until("Update");
                EXPECT_EQ(first.back(), "Update Paused 0 1");
                {
                    PlaybackMainMessage message { playback_main::Play {} };
                    co_await post(std::move(message));
                }
                auto played = co_await until("Update End");
                double at = 0, duration = 0;
                EXPECT_EQ(std::sscanf(played.back().c_str(), "Update End %lf %lf", &at, &duration), 2)
                    << ::testing::PrintToString(played);
                EXPECT_EQ(duration, 1.0);
                EXPECT_GE(at, 0.9) << "ended before its sound played";
                EXPECT_GT(*m_audio, 0);
                EXPECT_FALSE(m_log.contains("Playback error"));
                m_terminate.cancel();
                (void)co_await m_handler.join();
            });
        }
    }

    // A patch that shortens the timeline while paused pushes it, reports the
    // new duration and seeks to the kept time, at most 0.1 s before the new
    // end and never below 0. A snapshot in the loop does the same. One that
    // comes before the seek ahead of it was reported seeks from that seek's
    // time, not from the time reported before it.
    TEST_F(PlaybackServiceTest, ShorteningWhilePausedSeeksAgain)
    {
        struct Case {
            char const* name;
            double at;
            double new_duration;
            bool snapshot;
            char const* update;
            char const* time;
            bool told = true; // the seek was reported before the patch
        };
        Case const cases[] = {
            { "patch: before the new end", 1.5, 1.0, false, "Update Paused 1.5 1", "Update Paused 0.9 1" },
            { "patch: a timeline under 0.1 s", 0.05, 0.05, false, "Update Paused 0.05 0.05", "Update Paused 0 0.05" },
            { "snapshot in the loop", 1.5, 1.0, true, "Update Paused 1.5 1", "Update Paused 0.9 1" },
            { "patch right after a seek", 1.7, 1.8, false, "Update Paused", "Update Paused 1.7 1.8", false },
            { "snapshot right after a seek", 1.7, 1.8, true, "Update Paused", "Update Paused 1.7 1.8", false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            m_runtime = test_support::current_thread();
            run([&]() -> asio::awaitable<void> {
                start(co_await asio::this_coro::executor);
                {
                    PlaybackMainMessage message { playback_main::StoreSnapshot { ProjectBuilder(2.0).store() } };
                    co_await post(std::move(message));
                }
                (void)co_await until("Update");
                {
                    PlaybackMainMessage message { playback_main::Seek { c.at } };
                    co_await post(std::move(message));
                }
                if (c.told) {
                    auto at = fmt::format("Update Paused {} 2", c.at);
                    auto sought = co_await until(at.c_str());
                    EXPECT_TRUE(sought.back().starts_with(at)) << sought.back();
                }
                if (c.snapshot) {
                    auto shorter = ProjectBuilder(c.new_duration).store(5);
                    {
                        PlaybackMainMessage message { playback_main::StoreSnapshot { std::move(shorter) } };
                        co_await post(std::move(message));
                    }
                } else {
                    std::vector<store::GenericPatchRecord> records { shorten(2, c.new_duration) };
                    {
                        PlaybackMainMessage message { playback_main::StorePatch { std::move(records) } };
                        co_await post(std::move(message));
                    }
                }
                auto pushed = co_await until(c.update);
                EXPECT_TRUE(pushed.back().starts_with(c.update)) << pushed.back();
                auto resought = co_await until(c.time);
                EXPECT_TRUE(resought.back().starts_with(c.time)) << resought.back();
                m_terminate.cancel();
                (void)co_await m_handler.join();
                m_terminate = rt::CancellationToken();
            });
        }
    }

    // Records with old sequence numbers are skipped, yet a timeline kind
    // among them still pushes; an empty batch pushes nothing.
    TEST_F(PlaybackServiceTest, TimelinePatchesPushByKind)
    {
        run([&]() -> asio::awaitable<void> {
            start(co_await asio::this_coro::executor);
            {
                PlaybackMainMessage message { playback_main::StoreSnapshot { ProjectBuilder(2.0).store(5) } };
                co_await post(std::move(message));
            }
            (void)co_await until("Update");
            {
                PlaybackMainMessage message { playback_main::StorePatch {} };
                co_await post(std::move(message));
            }
            std::vector<store::GenericPatchRecord> records { shorten(3, 1.0) };
            {
                PlaybackMainMessage message { playback_main::StorePatch { std::move(records) } };
                co_await post(std::move(message));
            }
            // The start-up push reached both workers (2), the old record's push
            // both again (4); the empty batch pushed nothing.
            auto timelines_seen = [&] {
                std::lock_guard lock(m_seen->mutex);
                return m_seen->timelines;
            };
            for (int i = 0; i < 400 && timelines_seen() < 4; ++i)
                co_await rt::sleep(5ms);
            co_await rt::sleep(100ms);
            EXPECT_EQ(timelines_seen(), 4);
            EXPECT_TRUE(m_log.contains(
                "Received patch with sequence number less than or equal to the current patch sequence number"));
            // With or without the layers of the paused frame, which may have
            // come by now.
            auto reported = co_await until("Update Paused 0 2");
            EXPECT_TRUE(reported.back() == "Update Paused 0 2" || reported.back() == "Update Paused 0 2 layers")
                << reported.back() << ": the old record was skipped, so the duration stays";
            // The workers' threads end before the test does.
            m_terminate.cancel();
            (void)co_await m_handler.join();
            for (int i = 0; i < 400
                 && !(m_log.contains("Video renderer termination request received")
                     && m_log.contains("Renderer termination request received, terminating renderer"));
                 ++i)
                co_await rt::sleep(5ms);
            co_await rt::sleep(100ms);
        });
    }

}
}
