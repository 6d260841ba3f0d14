// The player's decoder workers: re-timing by the start offset, which
// requests read and which are ignored, the urgent copy, the picture at or
// before a seek's time, the reading stop on nearly full channels, ends of
// media and decoder errors.

#include "player_scripted_decoder.hpp"

#include "service/services/player/session.hpp"

#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace zevrat::service::services::player {
namespace {

    using namespace testing;
    using namespace std::chrono_literals;
    using ::zevrat::playback::AudioSourceMessage;
    using ::zevrat::playback::VideoSourceMessage;
    namespace channel = ::zevrat::playback::channel;

    // What one item of a sample channel says: its request id, and its
    // timeline time or -1 for an end.
    struct Seen {
        std::uint32_t request_id;
        double time;
        friend bool operator==(Seen const&, Seen const&) = default;
    };

    template<typename Message> Seen seen(Message const& message)
    {
        if (auto const* sample = message.as_sample())
            return { sample->request_id, time::to_seconds(sample->sample->time()) };
        return { message.request_id(), -1 };
    }

    std::ostream& operator<<(std::ostream& out, Seen const& s) { return out << "{" << s.request_id << ", " << s.time << "}"; }

    class DecoderWorkerTest : public ::testing::Test {
    protected:
        DecoderFactory factory(std::vector<ScriptItem> script, bool exact = false)
        {
            return [script, log = m_log, exact](decode::DecoderOptions) -> Result<std::unique_ptr<decode::Decoder>> {
                return std::unique_ptr<decode::Decoder>(std::make_unique<ScriptedDecoder>(script, log, exact));
            };
        }

        std::shared_ptr<DecoderWorker> spawn(double offset, std::vector<ScriptItem> script, bool exact = false)
        {
            auto worker
                = DecoderWorker::spawn(m_runtime->executor(), "m1", offset, nullptr, factory(std::move(script), exact));
            EXPECT_TRUE(worker) << worker.error().to_string();
            return worker.value();
        }

        void run(asio::awaitable<Result<void>> step)
        {
            auto result = m_runtime->block_on(std::move(step));
            ASSERT_TRUE(result) << result.error().to_string();
        }

        // Every item until the channel closes (the worker has ended).
        template<typename T> std::vector<Seen> until_closed(rt::Receiver<T>& receiver)
        {
            std::vector<Seen> out;
            for (;;) {
                auto next = m_runtime->block_on([](rt::Receiver<T>& r) -> asio::awaitable<std::optional<std::optional<T>>> {
                    auto event = co_await rt::select(r, rt::Timeout::after(10s));
                    if (event.index() == 1)
                        co_return std::nullopt;
                    co_return std::move(std::get<0>(event));
                }(receiver));
                if (!next) {
                    ADD_FAILURE() << "the worker did not end";
                    return out;
                }
                if (!*next)
                    return out;
                out.push_back(seen(**next));
            }
        }

        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
        std::shared_ptr<DecoderLog> m_log = std::make_shared<DecoderLog>();
    };

    // Offset 2.0: an Open seeks to 2.0 (timeline 0) and sends everything from
    // timeline 0 on without an urgent copy; RequestSamples(5.0, 3) seeks to
    // 6.9 (a little before 7.0), drops the audio at 6.5 (4.5 < 5.0), sends
    // the one at 7.0 as 5.0 with id 3, and copies only the first frame to
    // the urgent channel.
    // Requests before the first Open, with the last id (0 at first) or
    // repeating one are ignored.
    TEST_F(DecoderWorkerTest, RetimesByTheStartOffsetAndFollowsRequestIds)
    {
        auto worker = spawn(2.0, { audio(6.5), video(7.0), audio(7.0), video(7.1) });
        auto [video_tx, video_rx] = rt::bounded<VideoSourceMessage>(30);
        auto [urgent_tx, urgent_rx] = rt::bounded<VideoSourceMessage>(30);
        auto [audio_tx, audio_rx] = rt::bounded<AudioSourceMessage>(15);
        run(worker->register_video(channel::Sender(std::move(video_tx)), channel::Sender(std::move(urgent_tx))));
        run(worker->register_audio(channel::Sender(std::move(audio_tx))));
        run(worker->request_samples(false, 1.0, 7));
        run(worker->open("/m1.mp4"));
        run(worker->request_samples(true, 9.0, 0));
        run(worker->request_samples(false, 5.0, 3));
        run(worker->request_samples(false, 5.0, 3));
        worker.reset();

        EXPECT_EQ(until_closed(video_rx),
            (std::vector<Seen> { { 0, 5.0 }, { 0, 5.1 }, { 0, -1 }, { 3, 5.0 }, { 3, 5.1 }, { 3, -1 } }));
        EXPECT_EQ(until_closed(audio_rx), (std::vector<Seen> { { 0, 4.5 }, { 0, 5.0 }, { 0, -1 }, { 3, 5.0 }, { 3, -1 } }));
        EXPECT_EQ(until_closed(urgent_rx), (std::vector<Seen> { { 3, 5.0 } }));
        auto const seeks = m_log->seek_list();
        ASSERT_EQ(seeks.size(), 2u);
        EXPECT_DOUBLE_EQ(seeks[0], 2.0);
        EXPECT_NEAR(seeks[1], 6.9, 1e-9);
    }

    // After a seek the first picture sent, on the urgent channel and first on
    // the sample channel, is the latest at or before the seek's time: the one
    // a still screen's recording holds from long before (found by seeking
    // further back, as far as the start), or the frame just before on a
    // moving one; the pictures between the place sought and the time are
    // not sent, the ones after it all are.
    TEST_F(DecoderWorkerTest, ASeekSendsThePictureAtOrBeforeItsTimeFirst)
    {
        struct Case {
            char const* name;
            std::vector<ScriptItem> script;
            double time;
            std::vector<double> sent;
            std::vector<double> seeks;
        };
        Case const cases[] = {
            { "a still screen", { video(0), video(2.0), audio(2.0), video(2.1) }, 1.5, { 0.0, 2.0, 2.1 },
                { 1.4, 1.3, 1.0, 0.5, 0.0 } },
            { "a moving screen", { video(1.3), video(1.4), video(1.45), audio(1.5), video(1.55) }, 1.5,
                { 1.45, 1.55 }, { 1.4 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            m_log = std::make_shared<DecoderLog>();
            auto worker = spawn(0, c.script, true);
            auto [video_tx, video_rx] = rt::bounded<VideoSourceMessage>(30);
            auto [urgent_tx, urgent_rx] = rt::bounded<VideoSourceMessage>(30);
            run(worker->register_video(channel::Sender(std::move(video_tx)), channel::Sender(std::move(urgent_tx))));
            run(worker->open("/m1.mp4"));
            run(worker->request_samples(false, c.time, 4));
            worker.reset();
            std::vector<double> sent;
            for (auto const& item : until_closed(video_rx))
                if (item.request_id == 4 && item.time >= 0)
                    sent.push_back(item.time);
            EXPECT_EQ(sent, c.sent);
            EXPECT_EQ(until_closed(urgent_rx), (std::vector<Seen> { { 4, c.sent.front() } }));
            auto const seeks = m_log->seek_list();
            ASSERT_EQ(seeks.size(), c.seeks.size() + 1);
            for (std::size_t i = 0; i < c.seeks.size(); ++i)
                EXPECT_NEAR(seeks[i + 1], c.seeks[i], 1e-9) << i;
        }
    }

    // Reading needs two free slots in every held sample channel: with 29 of
    // 30 taken the decoder is not asked at all, with 28 it is asked once.
    TEST_F(DecoderWorkerTest, StopsReadingBeforeASampleChannelIsFull)
    {
        for (std::size_t queued : { 29u, 28u }) {
            SCOPED_TRACE(queued);
            m_log = std::make_shared<DecoderLog>();
            auto worker = spawn(0, { video(0), video(0.1), video(0.2) });
            auto [video_tx, video_rx] = rt::bounded<VideoSourceMessage>(30);
            auto [urgent_tx, urgent_rx] = rt::bounded<VideoSourceMessage>(30);
            for (std::size_t i = 0; i < queued; ++i)
                ASSERT_EQ(video_tx.try_send(VideoSourceMessage::end(9)), rt::TrySend::Sent);
            run(worker->register_video(channel::Sender(std::move(video_tx)), channel::Sender(std::move(urgent_tx))));
            run(worker->open("/m1.mp4"));
            worker.reset();
            // The urgent channel stays empty and closes when the worker ends;
            // the sample channel is not drained before, so nothing makes room.
            EXPECT_TRUE(until_closed(urgent_rx).empty());
            EXPECT_EQ(video_rx.size(), 29u);
            EXPECT_EQ(m_log->reads.load(), queued == 29 ? 0 : 1);
        }
    }

    // With only a video channel, an end of media sends one End and waits; a
    // decoder error sends End too and keeps the decoder, so the next request
    // reads on from it.
    TEST_F(DecoderWorkerTest, EndsAndErrorsSendOneEndAndWait)
    {
        auto worker = spawn(0, { video(0), failure(), video(0.5) });
        auto [video_tx, video_rx] = rt::bounded<VideoSourceMessage>(30);
        run(worker->register_video(channel::Sender(std::move(video_tx)), channel::Sender<VideoSourceMessage>()));
        run(worker->open("/m1.mp4"));
        run(worker->request_more(false, 0.1));
        worker.reset();
        EXPECT_EQ(until_closed(video_rx), (std::vector<Seen> { { 0, 0.0 }, { 0, -1 }, { 0, 0.5 }, { 0, -1 } }));
        EXPECT_EQ(m_log->reads.load(), 4);
    }

    TEST_F(DecoderWorkerTest, StartOffsetsThatAreNoDurationAreRefused)
    {
        for (double offset : { -0.5, std::nan(""), std::numeric_limits<double>::infinity() }) {
            auto worker = DecoderWorker::spawn(m_runtime->executor(), "m1", offset, nullptr, factory({}));
            ASSERT_FALSE(worker);
            EXPECT_TRUE(worker.error().to_string().starts_with("Invalid start offset")) << worker.error().to_string();
        }
    }

}
}
