/*
 * Exercises samples and their packets from end to end, with real producer and consumer pools
 * within one process. The helpers build small frames whose bytes count upwards, so that a test can
 * tell from a single byte which plane it is reading. The tests then follow a sample through
 * description, retiming, conversion to a packet and back, and finish with the packets that must be
 * refused and the exact words of each refusal.
 */
#include <zevrat/sample/serialization.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace zevrat::sample {
namespace {

    namespace ts = test_support;

    // The process id keeps parallel test runs apart and the counter keeps the pools within one run
    // apart, so no two producers share a scope.
    std::string unique_scope()
    {
        static int counter = 0;
        return "s" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    }

    shared_pool::ProducerPool producer()
    {
        shared_pool::ProducerPoolOptions options;
        options.scope = unique_scope();
        options.drop_delay_ms = 0;
        return std::move(shared_pool::ProducerPool::create(std::move(options))).value();
    }

    // Fills n bytes counting up from first, wrapping after 255: n = 4 and first = 100 gives 100,
    // 101, 102, 103.
    std::vector<std::byte> bytes(std::size_t n, int first = 0)
    {
        std::vector<std::byte> out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::byte(static_cast<unsigned char>(first + i));
        return out;
    }

    // The stride is given in bytes and apart from the width, so a caller chooses the row length;
    // the plane holds stride * height bytes.
    VideoSamplePtr bgra(std::uint32_t width, std::uint32_t height, std::uint32_t stride, Time time)
    {
        return std::make_shared<OwnedVideoSample>(width, height, time, video_format::BGRA {},
            std::vector<OwnedVideoSample::Plane> { { bytes(stride * height), stride } });
    }

    // The smallest useful frame with two planes: 8 bytes counting from 0, then 4 counting from
    // 100, both with rows of 4 bytes. The different starts show whether a reader found the second
    // plane.
    VideoSamplePtr nv12_4x2()
    {
        return std::make_shared<OwnedVideoSample>(4, 2, Time { 1, 30 }, video_format::NV12 {},
            std::vector<OwnedVideoSample::Plane> { { bytes(8), 4 }, { bytes(4, 100), 4 } });
    }

    TEST(VideoSample, PrintWritesTheDescriptionLine)
    {
        // Two rows of 8 bytes make the 16 bytes that the expected line reports.
        auto sample = bgra(2, 2, 8, { 7, 1000 });
        ::testing::internal::CaptureStdout();
        sample->print();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "VideoSample: width=2, height=2, time=Time { value: 7, timescale: 1000 }, format=BGRA, "
            "planes=[VideoSamplePlane { data.len(): 16, bytes_per_row: 8 }]\n");
        // A retimed sample prints its new time and the inner planes.
        EXPECT_EQ(video::with_time(nv12_4x2(), { 9, 1000 })->description(),
            "VideoSample: width=4, height=2, time=Time { value: 9, timescale: 1000 }, format=NV12, "
            "planes=[VideoSamplePlane { data.len(): 8, bytes_per_row: 4 }, "
            "VideoSamplePlane { data.len(): 4, bytes_per_row: 4 }]");
    }

    // The hand-kept names of descriptions and errors ("Unsupported format:
    // NV12") follow the formats' declared order.
    TEST(VideoSample, FormatNamesFollowTheFormats)
    {
        // Must list the alternatives in full, since a format left out here would have its name go
        // unchecked.
        VideoSampleFormat const formats[] = { video_format::BGRA {}, video_format::RGBA {}, video_format::NV12 {} };
        for (auto const& format : formats)
            EXPECT_EQ(format_name(format), json::debug_text(format));
    }

    TEST(AudioSample, PeakLayoutsAndRetiming)
    {
        struct Case {
            char const* name;
            std::vector<float> values;
            float peak;
        };
        // The values are chosen so that the peak is negative in two cases, which shows that
        // magnitudes are compared while the result is positive. The NaN comes first, where it
        // would stick if it were ever taken as the peak.
        Case const cases[] = {
            { "largest magnitude", { 0.25f, -0.75f, 0.5f }, 0.75f },
            { "empty chunk", {}, 0.0f },
            { "NaN is skipped", { std::nanf(""), -0.5f }, 0.5f },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(OwnedAudioSample(48000, channel_layout::Mono {}, {}, c.values).peak(), c.peak);
        }

        EXPECT_EQ(channel_count(channel_layout::Custom { 6 }), 6u);
        EXPECT_EQ(json::to_text(AudioSampleChannelLayout(channel_layout::Custom { 6 })), R"({"Custom":6})");

        // 960 values in stereo are 480 samples, which is the count the wrappers must pass on.
        auto chunk = std::make_shared<OwnedAudioSample>(48000, channel_layout::Stereo {}, Time { 0, 48000 },
            std::vector<float>(960, 0.5f));
        auto once = audio::with_time(chunk, { 480, 48000 });
        // Wraps a wrapper: the outermost time wins, and the inner one keeps its own.
        auto twice = audio::with_time(once, { 960, 48000 });
        EXPECT_EQ(once->samples(), 480u);
        EXPECT_EQ(once->sample_rate(), 48000u);
        EXPECT_EQ(once->time(), (Time { 480, 48000 }));
        EXPECT_EQ(twice->time(), (Time { 960, 48000 }));
        EXPECT_EQ(twice->values().data(), chunk->values().data()); // never copied
        EXPECT_EQ(twice->peak(), 0.5f);
    }

    TEST(SamplePacket, OwnedVideoPacketJsonAndRoundTrip)
    {
        // Created before the conversions so that it catches all they log. The comparison at the
        // end is with the complete list, so it also shows that to_packet logs nothing for owned
        // data.
        ts::CapturedLog log;
        auto packet = video::to_packet(*bgra(2, 1, 8, { 3, 1000 }));
        EXPECT_EQ(json::to_text(packet),
            R"({"width":2,"height":1,"time":{"value":3,"timescale":1000},"data":{"Owned":{"format":"BGRA",)"
            R"("planes":[{"data":[0,1,2,3,4,5,6,7],"bytes_per_row":8}]}}})");

        // An owned packet needs nothing from the pool, so one that has never seen a producer is
        // enough.
        shared_pool::ConsumerPool pool;
        auto sample = video::from_packet(packet, pool);
        ASSERT_TRUE(sample) << sample.error().to_string();
        EXPECT_EQ((*sample)->view().planes.at(0).data.size(), 8u);
        // The received sample stays without a shared buffer; reading a packet does not move its
        // bytes into one.
        EXPECT_FALSE((*sample)->shared());
        EXPECT_EQ(log.lines(),
            std::vector<std::string> {
                "WARN zevrat_sample::video::serialization: Using inefficient owned data deserialization" });
    }

    TEST(SamplePacket, IntoSharedAndBackByReference)
    {
        auto pool = producer();
        shared_pool::ConsumerPool consumer;

        auto shared = video::into_shared(nv12_4x2(), pool);
        ASSERT_TRUE(shared) << shared.error().to_string();
        auto data = (*shared)->shared();
        ASSERT_TRUE(data);
        // 8 and 4 bytes packed without a gap: the second plane starts at offset 8 and keeps its
        // row length of 4.
        EXPECT_EQ(data->shared_ref.size.value, 12u);
        EXPECT_EQ(data->planes,
            (std::vector<VideoSamplePacketSharedDataPlane> { { 0, 8, 4 }, { 8, 4, 4 } }));
        // Already shared: the same sample, nothing allocated.
        EXPECT_EQ(*video::into_shared(*shared, pool), *shared);

        auto packet = video::to_packet(**shared);
        ASSERT_TRUE(std::holds_alternative<video_data::Shared>(packet.data));
        auto received = video::from_packet(packet, consumer);
        ASSERT_TRUE(received) << received.error().to_string();
        auto chroma = (*received)->view().planes.at(1).data;
        // The second plane counts from 100. Reading it from offset 0 by mistake would give 0
        // instead.
        EXPECT_EQ(chroma[0], std::byte { 100 });
        // A received shared frame goes out again as the same reference.
        EXPECT_EQ(video::to_packet(**received), packet);
    }

    // A buffer filled in place becomes a sample over the given planes, offsets
    // kept; planes it does not hold are refused.
    TEST(SamplePacket, OverSharedBufferKeepsThePlanesItHolds)
    {
        auto pool = producer();
        shared_pool::ConsumerPool consumer;
        // Makes a fresh 20-byte buffer for each call, because over_shared_buffer takes ownership
        // even when it refuses. The 7 at byte 4 marks where the plane of the first call begins.
        auto filled = [&] {
            auto buffer = std::move(pool.allocate(20)).value();
            buffer->data_mut()[4] = std::byte { 7 };
            return buffer;
        };
        // 4 + 16 = 20 ends exactly at the buffer's end, the furthest a plane may reach.
        auto made = video::over_shared_buffer(1, 2, { 3, 30 }, video_format::RGBA {}, { { 4, 16, 8 } }, filled());
        ASSERT_TRUE(made) << made.error().to_string();
        auto received = video::from_packet(video::to_packet(**made), consumer);
        ASSERT_TRUE(received) << received.error().to_string();
        auto const plane = (*received)->view().planes.at(0);
        EXPECT_EQ(plane.data.size(), 16u);
        EXPECT_EQ(plane.bytes_per_row, 8u);
        EXPECT_EQ(plane.data[0], std::byte { 7 });
        EXPECT_EQ((*received)->time(), (Time { 3, 30 }));

        // The same size moved on by 4 bytes ends at 24 and no longer fits.
        auto past = video::over_shared_buffer(1, 2, {}, video_format::RGBA {}, { { 8, 16, 8 } }, filled());
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error().to_string(), "A plane of 16 bytes at offset 8 passes the shared buffer of 20 bytes");
        // Both planes lie within the buffer, so the refusal can come only from the plane count.
        auto two = video::over_shared_buffer(1, 2, {}, video_format::RGBA {}, { { 0, 8, 8 }, { 8, 8, 8 } }, filled());
        ASSERT_FALSE(two);
        EXPECT_EQ(two.error().to_string(), "A RGBA frame has 1 planes, not 2");
    }

    TEST(SamplePacket, FromPacketRefusesWhatItCannotReadSafely)
    {
        auto pool = producer();
        shared_pool::ConsumerPool consumer;
        // Held until the test ends, so that the reference names a live buffer and the plane cases
        // fail for their planes, not because the buffer is gone.
        auto buffer = std::move(pool.allocate(16)).value();
        auto reference = buffer->reference();
        auto shared_packet = [&](VideoSampleFormat format, std::vector<VideoSamplePacketSharedDataPlane> planes,
                                 SharedBufferRef ref) {
            return VideoSamplePacket { 2, 2, {}, video_data::Shared { format, ref, std::move(planes) } };
        };
        // The same slot under a version it does not have, as a reference would look after its slot
        // had been used again.
        auto stale = reference;
        stale.version += 1;

        struct Case {
            char const* name;
            VideoSamplePacket packet;
            char const* error;
            // The consumer pool has logged it already: the caller does not.
            bool logged = false;
        };
        // In the second case the 64-bit sum is 4294967312, far past the payload. In 32 bits it
        // would wrap to 16, exactly the payload's size, and be let through. The last two cases
        // share one error text but differ in the logged flag, which is how a caller knows whether
        // to log the failure itself.
        Case const cases[] = {
            { "a plane past the payload", shared_packet(video_format::BGRA {}, { { 8, 9, 4 } }, reference),
                "A plane of 9 bytes at offset 8 passes the shared buffer of 16 bytes" },
            { "offset + size wraps in 32 bits",
                shared_packet(video_format::BGRA {}, { { 0xFFFFFFF0u, 0x20, 4 } }, reference),
                "A plane of 32 bytes at offset 4294967280 passes the shared buffer of 16 bytes" },
            { "NV12 with one plane", shared_packet(video_format::NV12 {}, { { 0, 8, 4 } }, reference),
                "A NV12 frame has 2 planes, not 1" },
            { "owned BGRA with two planes",
                { 1, 1, {}, video_data::Owned { video_format::BGRA {}, { { { 1, 2, 3, 4 }, 4 }, { { 1 }, 4 } } } },
                "A BGRA frame has 1 planes, not 2" },
            { "a reused slot", shared_packet(video_format::BGRA {}, { { 0, 16, 8 } }, stale),
                "Shared buffer not found" },
            { "a buffer that is gone", shared_packet(video_format::BGRA {}, { { 0, 16, 8 } }, { "gone-buffer", 16, 0, 0 }),
                "Shared buffer not found", true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Calls receive instead of from_packet because only receive returns the logged flag.
            auto result = video::receive(c.packet, consumer);
            ASSERT_FALSE(result.sample);
            EXPECT_EQ(result.sample.error().to_string(), c.error);
            EXPECT_EQ(result.logged, c.logged);
        }
    }

    TEST(SamplePacket, SharedAudioReadsWholeFloatsOfThePayload)
    {
        auto pool = producer();
        shared_pool::ConsumerPool consumer;
        // 3842 is 960 floats of 4 bytes and 2 bytes over, which the sample must leave out.
        auto buffer = std::move(pool.allocate(3842)).value();
        float value = -0.25f;
        // Writes the second float, by memcpy since the payload is bytes. The peak found later
        // shows that the values are read from the payload and at the right offset.
        std::memcpy(buffer->data_mut().data() + 4, &value, 4);
        AudioSamplePacket packet { 48000, channel_layout::Stereo {}, PackedF32 {}, { 0, 48000 }, 480,
            audio_data::Shared { buffer->reference() } };
        auto sample = audio::from_packet(packet, consumer);
        ASSERT_TRUE(sample) << sample.error().to_string();
        EXPECT_EQ((*sample)->values().size(), 960u);
        EXPECT_EQ((*sample)->peak(), 0.25f);
        // The reference and the stated count of 480 both survive the round trip, so the chunk can
        // be passed on without copying.
        EXPECT_EQ(audio::to_packet(**sample), packet);
    }

}
}
