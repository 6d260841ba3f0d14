// The player service's handler on scripted decoders: the status, position and
// duration it reports, frames by media id, and its audio mix of several
// medias by timeline time.

#include "player_scripted_decoder.hpp"

#include "service/services/player/mixer.hpp"
#include "service/services/player/service.hpp"

#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>

namespace zevrat::service::services::player {
namespace {

    using namespace testing;
    using namespace std::chrono_literals;

    class PlayerServiceTest : public ::testing::Test {
    protected:
        void start(std::vector<PlayerMedia> medias, std::map<std::string, std::vector<ScriptItem>> scripts)
        {
            auto [out_tx, out_rx] = rt::bounded<PlayerServiceMessage>(4096);
            m_out.emplace(std::move(out_rx));
            auto [in_tx, in_rx] = rt::bounded<PlayerMainMessage>(32);
            m_in = in_tx;
            PlayerEnvironment environment;
            environment.decoders = [scripts, log = m_log](decode::DecoderOptions options) -> Result<std::unique_ptr<decode::Decoder>> {
                auto script = scripts.find(options.path.string());
                if (script == scripts.end())
                    return Error("Input file does not exist");
                return std::unique_ptr<decode::Decoder>(std::make_unique<ScriptedDecoder>(script->second, log));
            };
            auto played = m_played;
            environment.open_audio = [played]() -> Result<AudioOutput> {
                return AudioOutput { [played](sample::AudioSamplePtr block) -> asio::awaitable<Result<void>> {
                    std::lock_guard lock(played->mutex);
                    played->blocks.push_back(std::move(block));
                    co_return Result<void> {};
                } };
            };
            MessageSink send = [out_tx](PlayerServiceMessage message) mutable { return out_tx.send(std::move(message)); };
            m_task.emplace(rt::spawn(m_runtime->executor(), "player-service",
                serve(PlayerArgs { std::move(medias) }, std::move(send), std::move(in_rx), m_cancel, std::move(environment))));
        }

        void post(PlayerMainMessage message) { ASSERT_EQ(m_in.try_send(std::move(message)), rt::TrySend::Sent); }

        std::optional<PlayerServiceMessage> next()
        {
            return m_runtime->block_on([](rt::Receiver<PlayerServiceMessage>& out) -> asio::awaitable<std::optional<PlayerServiceMessage>> {
                auto event = co_await rt::select(out, rt::Timeout::after(10s));
                if (event.index() == 1)
                    co_return std::nullopt;
                co_return std::move(std::get<0>(event));
            }(*m_out));
        }

        // The next status report, frames counted by media id on the way. A
        // media told unreadable or a stopped preview on the way is a failure
        // of the test, in its words.
        std::optional<player_service::UpdatePlayer> next_update()
        {
            for (;;) {
                auto message = next();
                if (!message)
                    return std::nullopt;
                if (auto* update = std::get_if<player_service::UpdatePlayer>(&*message))
                    return *update;
                if (auto* packet = std::get_if<player_service::VideoPacket>(&*message))
                    ++m_frames[packet->media_id];
                else if (auto* unreadable = std::get_if<player_service::MediaUnreadable>(&*message))
                    ADD_FAILURE() << "media " << unreadable->media_id << " told unreadable: " << unreadable->error;
                else if (auto* stopped = std::get_if<player_service::PlayerStopped>(&*message))
                    ADD_FAILURE() << "preview stopped: " << stopped->error;
            }
        }

        Result<void> stop()
        {
            m_cancel.cancel();
            return m_runtime->block_on(m_task->join()).value_or(Error("the handler did not end"));
        }

        struct Played {
            std::mutex mutex;
            std::vector<sample::AudioSamplePtr> blocks;
        };

        std::unique_ptr<rt::Runtime> m_runtime = test_support::multi_thread(2);
        std::shared_ptr<DecoderLog> m_log = std::make_shared<DecoderLog>();
        std::shared_ptr<Played> m_played = std::make_shared<Played>();
        rt::CancellationToken m_cancel;
        rt::Sender<PlayerMainMessage> m_in;
        std::optional<rt::Receiver<PlayerServiceMessage>> m_out;
        std::optional<rt::JoinHandle<Result<void>>> m_task;
        std::map<std::string, int> m_frames;
    };

    std::vector<ScriptItem> frames(int count)
    {
        std::vector<ScriptItem> out;
        for (int i = 0; i < count; ++i)
            out.push_back(video(i / 30.0));
        return out;
    }

    // The duration is the largest duration - start offset of every update so
    // far, unknown ids included, NaN ignored; before any session state every
    // report says Loading at time 0. The video's file lasts as long as its
    // updates say: a read that ends well short of its length is a cut file,
    // told unreadable and paused on whenever its worker gets there.
    TEST_F(PlayerServiceTest, MediaUpdatesGrowTheDurationOnly)
    {
        test_support::CapturedLog log;
        start({ { "v1", store::MediaKind::Video, std::nullopt }, { "a1", store::MediaKind::Audio, 0.5 } },
            { { "/v1.mp4", frames(8 * 30 + 1) }, { "/a1.wav", { audio(0.5) } } });
        post(player_main::MediaUpdate { "v1", "/v1.mp4", 2, 10 });
        post(player_main::MediaUpdate { "v1", "/v1.mp4", 0, 7 });
        post(player_main::MediaUpdate { "gone", "/x.mp4", 0, 20 });
        post(player_main::MediaUpdate { "a1", "/a1.wav", 0, std::nan("") });
        std::vector<double> durations;
        while (durations.empty() || durations.back() < 20) {
            auto update = next_update();
            ASSERT_TRUE(update);
            EXPECT_EQ(update->status, store::PlayerStatus::Loading);
            EXPECT_EQ(update->time, 0.0);
            if (durations.empty() || durations.back() != update->duration)
                durations.push_back(update->duration);
        }
        if (durations.front() == 0)
            durations.erase(durations.begin());
        EXPECT_EQ(durations, (std::vector<double> { 8, 20 }));
        EXPECT_TRUE(stop());
        EXPECT_EQ(log.count("Received media update for unknown media id gone"), 1u);
        EXPECT_EQ(log.count("Player handler cancelled"), 1u);
    }

    // Played through: Paused once ready, Playing, frames named by their
    // media id, times that move on, and End once the media has run out.
    TEST_F(PlayerServiceTest, PlaysFramesByMediaIdToTheEnd)
    {
        start({ { "v1", store::MediaKind::Video, std::nullopt } }, { { "/v1.mp4", frames(9) } });
        post(player_main::MediaUpdate { "v1", "/v1.mp4", 0, 0.3 });
        post(player_main::Play {});
        std::vector<store::PlayerStatus> statuses;
        double last_time = 0;
        while (statuses.empty() || statuses.back() != store::PlayerStatus::End) {
            auto update = next_update();
            ASSERT_TRUE(update) << "no end";
            last_time = update->time;
            if (statuses.empty() || statuses.back() != update->status)
                statuses.push_back(update->status);
        }
        // Paused once its one media is open, before the play. A tick of the
        // session may report it still loading before the media update is
        // taken.
        if (!statuses.empty() && statuses.front() == store::PlayerStatus::Loading)
            statuses.erase(statuses.begin());
        EXPECT_EQ(statuses, (std::vector<store::PlayerStatus> { store::PlayerStatus::Paused, store::PlayerStatus::Playing,
                                store::PlayerStatus::End }));
        EXPECT_GE(last_time, 0.2);
        EXPECT_GE(m_frames["v1"], 5);
        EXPECT_EQ(m_frames.size(), 1u);
        EXPECT_TRUE(stop());
    }

    // Medias whose start offset no worker can start from are refused one by
    // one, each with its reason; the service goes on and plays the one it
    // can serve, and an update for a refused media is an unknown id's.
    TEST_F(PlayerServiceTest, AMediaItCannotServeIsRefusedAlone)
    {
        test_support::CapturedLog log;
        start({ { "minus", store::MediaKind::Video, -1.0 }, { "nan", store::MediaKind::Audio, std::nan("") },
                  { "huge", store::MediaKind::Video, 1e308 }, { "v1", store::MediaKind::Video, std::nullopt } },
            { { "/v1.mp4", frames(9) }, { "/minus.mp4", frames(9) } });
        post(player_main::MediaUpdate { "minus", "/minus.mp4", -1, 0.3 });
        post(player_main::MediaUpdate { "v1", "/v1.mp4", 0, 0.3 });
        post(player_main::Play {});
        std::optional<player_service::UpdatePlayer> update;
        do {
            update = next_update();
            ASSERT_TRUE(update) << "no end";
        } while (update->status != store::PlayerStatus::End);
        EXPECT_GE(m_frames["v1"], 5);
        EXPECT_EQ(m_frames.size(), 1u);
        EXPECT_TRUE(stop());
        EXPECT_EQ(log.count("Player registration of media minus refused: Invalid start offset -1 for media minus"), 1u);
        EXPECT_EQ(log.count("Player registration of media nan refused: Invalid start offset nan for media nan"), 1u);
        EXPECT_EQ(log.count("Player registration of media huge refused: Invalid start offset 1e+308 for media huge"), 1u);
        EXPECT_EQ(log.count("Received media update for unknown media id minus"), 1u);
    }

    sample::AudioSamplePtr block(double seconds, float level, std::size_t frames = 441)
    {
        return audio_at(seconds, level, frames);
    }

    struct Out {
        double time;
        std::size_t frames;
        float first;
        friend bool operator==(Out const&, Out const&) = default;
    };
    std::ostream& operator<<(std::ostream& out, Out const& o)
    {
        return out << "{" << o.time << ", " << o.frames << ", " << o.first << "}";
    }

    std::vector<Out> described(std::vector<sample::AudioSamplePtr> const& blocks)
    {
        std::vector<Out> out;
        for (auto const& b : blocks)
            out.push_back(
                { time::to_seconds(b->time()), b->values().size(), b->values().empty() ? 0.0f : b->values()[0] });
        return out;
    }

    // Two microphones: blocks at the same timeline time come out once, summed;
    // one that falls silent holds the other back only 0.25 s; a jump back
    // (a seek) starts afresh.
    TEST(TimelineAudioMixerTest, SumsSourcesByTimelineTime)
    {
        TimelineAudioMixer mixer({ "a", "b" });
        EXPECT_TRUE(mixer.add("a", block(0.0, 0.25)).empty());
        EXPECT_EQ(described(mixer.add("b", block(0.0, 0.5))), (std::vector<Out> { { 0.0, 441, 0.75f } }));
        EXPECT_TRUE(mixer.add("a", block(0.01, 0.25)).empty());
        EXPECT_EQ(described(mixer.add("b", block(0.01, 0.5, 882))), (std::vector<Out> { { 0.01, 441, 0.75f } }));
        // b is 10 ms ahead; a catches up and passes it.
        EXPECT_EQ(described(mixer.add("a", block(0.02, 0.25, 882))), (std::vector<Out> { { 0.02, 441, 0.75f } }));
        // b stops: a waits until it is 0.25 s past b's end.
        std::vector<Out> later;
        for (int i = 0; i < 60; ++i) {
            for (auto const& o : described(mixer.add("a", block(0.04 + i * 0.01, 0.25))))
                later.push_back(o);
        }
        ASSERT_FALSE(later.empty());
        EXPECT_EQ(later.front().time, 0.03);
        EXPECT_EQ(later.front().first, 0.25f);
        // A seek back to 0 (over half a second back): the stream starts there again.
        EXPECT_TRUE(mixer.add("a", block(0.0, 0.25)).empty());
        EXPECT_EQ(described(mixer.add("b", block(0.0, 0.5))), (std::vector<Out> { { 0.0, 441, 0.75f } }));
    }

}
}
