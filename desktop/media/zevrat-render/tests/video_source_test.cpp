// A video file through its decode worker: the first request seeks and reads
// up to the time, later ones read forward, the last frame holds at the end,
// the buffer keeps ten frames, and a missing file or a cancelled request are
// survived as they should be. The file has four frames a second, so frame
// times are exact in binary.

#include "video/pipeline/source/video/video.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace zevrat::render {
namespace {

    class VideoSourceTest : public ::testing::Test {
    protected:
        static void SetUpTestSuite()
        {
            s_dir = new test_support::TempDir("zevrat-video-source");
            media_test_support::make_media(*s_dir / "clip.mp4",
                "-f lavfi -i testsrc2=s=64x48:r=4:d=3 -f lavfi -i sine=d=3:r=48000 -c:v libx264 -g 4 -c:a aac "
                "-shortest");
            // A frame every four seconds: nothing within 3 s before 7.5 s.
            media_test_support::make_media(
                *s_dir / "sparse.mp4", "-f lavfi -i testsrc2=s=64x48:r=0.25:d=12 -c:v libx264 -g 1");
        }
        static void TearDownTestSuite()
        {
            delete s_dir;
            s_dir = nullptr;
        }
        static std::filesystem::path clip() { return *s_dir / "clip.mp4"; }

        static decode::DecoderOptions options(std::filesystem::path path)
        {
            decode::DecoderOptions o;
            o.path = std::move(path);
            o.video.formats = { sample::video_format::BGRA {}, sample::video_format::RGBA {} };
            return o;
        }

        Result<double> at(VideoSource& source, double t)
        {
            auto sample = m_runtime->block_on(source.frame_at(t));
            if (!sample)
                return std::move(sample).error();
            return sample_seconds(**sample);
        }

        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
        static test_support::TempDir* s_dir;
    };
    test_support::TempDir* VideoSourceTest::s_dir = nullptr;

    TEST_F(VideoSourceTest, AnswersFromTheFramesAroundTheTime)
    {
        test_support::CapturedLog log;
        auto source = VideoSource::start(options(clip())).value();
        EXPECT_EQ(source->thread_name(), "decode-worker-clip.mp4");
        struct Case {
            double request, frame;
        };
        // In order: a first request, the last frame before a time closer to
        // the next one, reading forward, a jump back, a negative time, the end
        // holding. Each answer is the latest frame at or before the time.
        Case const cases[] = { { 1.2, 1.0 }, { 1.45, 1.25 }, { 1.6, 1.5 }, { 2.0, 2.0 }, { 0.3, 0.25 }, { -0.5, 0.0 },
            { 2.8, 2.75 }, { 100.0, 2.75 } };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.request);
            auto frame = at(*source, c.request);
            ASSERT_TRUE(frame) << frame.error().to_string();
            EXPECT_DOUBLE_EQ(*frame, c.frame);
        }
        EXPECT_TRUE(source->eof());
        EXPECT_TRUE(log.contains("Time must be >= 0 for video source, but received -0.5"));

        // More than 0.1 s past the last frame with nothing buffered: the seek
        // meets the end at once and there is nothing to show.
        auto fresh = VideoSource::start(options(clip())).value();
        auto past = at(*fresh, 2.9);
        ASSERT_FALSE(past);
        EXPECT_EQ(
            past.error().to_string(), "Unable to find closest sample for frame_at: Unable to find closest sample");
        EXPECT_TRUE(log.contains("Dumping information to debug failed `find_closest_sample` request (requested time: "
                                 "2.9, EOF: true, buffered samples: 0)"));
    }

    TEST_F(VideoSourceTest, PlayingForwardKeepsTheNewestTenFrames)
    {
        test_support::CapturedLog log;
        auto source = VideoSource::start(options(clip())).value();
        for (int i = 0; i < 12; ++i) {
            auto frame = at(*source, i * 0.25);
            ASSERT_TRUE(frame) << frame.error().to_string();
            EXPECT_DOUBLE_EQ(*frame, i * 0.25);
        }
        EXPECT_EQ(source->buffer().size(), 10u);
        EXPECT_GE(log.count("Dropped video sample in renderer source due to buffer overflow. Frame time: Some("), 2u);
    }

    TEST_F(VideoSourceTest, AMissingFileFailsEveryRequest)
    {
        test_support::CapturedLog log;
        auto source = VideoSource::start(options(*s_dir / "missing.mp4")).value();
        for (int i = 0; i < 2; ++i) {
            auto frame = at(*source, 1.0);
            ASSERT_FALSE(frame);
            // The worker may end before or after the seek is queued: either
            // the seek or the read finds the channel closed.
            EXPECT_EQ(frame.error().root_cause().message(), "channel closed") << frame.error().to_string();
        }
        source.reset(); // the worker has ended: its thread is joined
        EXPECT_TRUE(log.contains("Decode worker error: Input file does not exist"));
    }

    // A failing loop leaves exactly one record with the whole chain of
    // causes; a loop that ends well leaves none.
    TEST_F(VideoSourceTest, AFailingWorkerLogsItsErrorWithItsCausesOnce)
    {
        test_support::CapturedLog log;
        auto failing = start_decode_worker(
            "decode-worker-clip", [] { return Result<void>(Error("disk gone").context("Failed to decode frame")); });
        ASSERT_TRUE(failing.has_value());
        failing.value().join();
        auto fine = start_decode_worker("decode-worker-clip", [] { return Result<void> {}; });
        ASSERT_TRUE(fine.has_value());
        fine.value().join();

        EXPECT_EQ(log.count("Decode worker error: "), 1u);
        EXPECT_TRUE(log.contains("Decode worker error: Failed to decode frame\n\nCaused by:\n    0: disk gone"));
    }

    TEST_F(VideoSourceTest, FramesFarApartBeforeTheTimeFailTheSeek)
    {
        test_support::CapturedLog log;
        auto source = VideoSource::start(options(*s_dir / "sparse.mp4")).value();
        auto frame = at(*source, 7.5);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().to_string(), "Unable to seek before time 7.5");
        EXPECT_TRUE(log.contains("Dumping information to debug failed `seek_before` request (requested time: 7.5"));
    }

    // A worker of frames every 0.1 s from the last seek (the decoder skips
    // what lies before it), counting the seeks it is asked for.
    struct FakeWorker {
        std::atomic<int> seeks { 0 };
        std::thread thread;

        explicit FakeWorker(rt::Receiver<DecodeRequest> requests)
            : thread([this, r = std::move(requests)]() mutable {
                std::int64_t next = 0; // tenths of a second
                while (auto request = r.blocking_recv()) {
                    if (auto const* seek = std::get_if<decode_request::Seek>(&*request)) {
                        ++seeks;
                        next = static_cast<std::int64_t>(std::ceil(seek->seconds * 10 - 1e-9));
                    } else if (auto* read = std::get_if<decode_request::Read>(&*request)) {
                        auto frame = std::make_shared<sample::OwnedVideoSample>(1, 1, time::Time { next++, 10 },
                            sample::VideoSampleFormat { sample::video_format::RGBA {} },
                            std::vector<sample::OwnedVideoSample::Plane> { { std::vector<std::byte>(4), 4 } });
                        (void)read->reply.send(decode::output::Video { std::move(frame) });
                    }
                }
            })
        {
        }
        ~FakeWorker() { thread.join(); }
    };

    TEST_F(VideoSourceTest, ALagOfAtMostATenthOfASecondReadsOnAndMoreSeeks)
    {
        struct Case {
            double request;
            int seeks;
            double frame;
        };
        // After a first request for 1.97 the buffer holds 1.9 and 2.0.
        for (auto const c : { Case { 2.03, 1, 2.0 }, Case { 2.09, 1, 2.0 }, Case { 2.12, 2, 2.1 } }) {
            SCOPED_TRACE(c.request);
            auto [sender, receiver] = rt::bounded<DecodeRequest>(10);
            FakeWorker worker(std::move(receiver));
            {
                VideoSource source(std::move(sender), "decode-worker-fake");
                auto first = at(source, 1.97);
                ASSERT_TRUE(first) << first.error().to_string();
                EXPECT_DOUBLE_EQ(*first, 1.9);
                EXPECT_EQ(worker.seeks, 1);
                auto frame = at(source, c.request);
                ASSERT_TRUE(frame) << frame.error().to_string();
                EXPECT_DOUBLE_EQ(*frame, c.frame);
                EXPECT_EQ(worker.seeks, c.seeks);
            }
        }
    }

    TEST_F(VideoSourceTest, AWorkerDropsAnAnswerNobodyWaitsForAndServesOn)
    {
        auto [sender, receiver] = rt::bounded<DecodeRequest>(10);
        std::thread worker([o = options(clip()), r = std::move(receiver)]() mutable {
            EXPECT_TRUE(run_decode_worker(std::move(o), std::move(r)));
        });
        {
            auto [reply, abandoned] = rt::oneshot<decode::DecoderOutput>();
            abandoned = {};
            ASSERT_TRUE(sender.blocking_send(decode_request::Read { std::move(reply) }));
        }
        auto [reply, answer] = rt::oneshot<decode::DecoderOutput>();
        ASSERT_TRUE(sender.blocking_send(decode_request::Read { std::move(reply) }));
        auto output = answer.blocking_recv();
        ASSERT_TRUE(output) << output.error().to_string();
        EXPECT_FALSE(std::holds_alternative<decode::output::End>(*output));
        sender = {};
        worker.join();
    }

}
}
