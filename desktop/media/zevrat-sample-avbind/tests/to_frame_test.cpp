/*
 * Checks that audio and video samples become FFmpeg frames that borrow the sample's memory, and
 * that FFmpeg's formats and layouts map back to sample types. The frame tests build an owned
 * sample, convert it, and compare the raw AVFrame fields with the sample's own pointers and sizes.
 * Null buffer fields there show that the frame owns none of the data.
 */
#include <zevrat/sample_avbind/sample_avbind.hpp>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include <memory>
#include <vector>

namespace zevrat::sample_avbind {
namespace {

    using sample::AudioSampleChannelLayout;
    namespace layout = sample::channel_layout;

    TEST(SampleAvbindAudio, FramesBorrowTheValuesAndCountWholeFrames)
    {
        struct Case {
            char const* name;
            AudioSampleChannelLayout layout;
            std::size_t values;
            int samples;
            int channels;
        };
        // The sample count is values divided by channels, rounded down: 2880 / 6 = 480 and 961 / 2
        // = 480. The last row has 12 values but no channels, so it covers the guard against
        // dividing by zero.
        Case const cases[] = {
            { "stereo", layout::Stereo {}, 960, 480, 2 },
            { "six channels", layout::Custom { 6 }, 2880, 480, 6 },
            { "empty mono", layout::Mono {}, 0, 0, 1 },
            { "stereo with an odd count loses the last value", layout::Stereo {}, 961, 480, 2 },
            { "no channels at all", layout::Custom { 0 }, 12, 0, 0 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const chunk = std::make_shared<sample::OwnedAudioSample>(
                48000, c.layout, sample::Time { 0, 48000 }, std::vector<float>(c.values, 0.25f));
            {
                // Lives in an inner scope so that it is freed before the values are read again
                // below, while `chunk` is still alive.
                auto frame = audio::to_frame(*chunk);
                AVFrame const* raw = frame.raw();
                EXPECT_EQ(raw->nb_samples, c.samples);
                EXPECT_EQ(raw->format, AV_SAMPLE_FMT_FLT);
                EXPECT_EQ(raw->sample_rate, 48000);
                EXPECT_EQ(raw->ch_layout.nb_channels, c.channels);
                EXPECT_EQ(frame.channel_layout(), avbind::ChannelLayout::default_for(c.channels));
                // Follows the value count, not the sample count: the odd stereo case expects 961 *
                // 4 = 3844 bytes, 4 more than its 480 whole frames need.
                EXPECT_EQ(raw->linesize[0], static_cast<int>(c.values * 4));
                EXPECT_EQ(raw->data[0], reinterpret_cast<std::uint8_t const*>(chunk->values().data()));
                // Packed audio keeps its channels interleaved in one plane, so the second pointer
                // stays null even for six channels.
                EXPECT_EQ(raw->data[1], nullptr);
                // With no buffer reference, freeing the frame has nothing of the sample to
                // release.
                EXPECT_EQ(raw->buf[0], nullptr);
                EXPECT_EQ(raw->pts, AV_NOPTS_VALUE);
            }
            // Freeing the frame left the values alone.
            if (c.values > 0) {
                // The empty case is skipped because `c.values - 1` is unsigned and would wrap
                // around. 0.25 is exact in binary, so plain equality is enough.
                EXPECT_EQ(chunk->values()[c.values - 1], 0.25f);
            }
        }
    }

    TEST(SampleAvbindVideo, Nv12FramePointsAtBothPlanes)
    {
        std::vector<sample::OwnedVideoSample::Plane> planes;
        planes.push_back({ std::vector<std::byte>(1280 * 720), 1280 });
        // The chroma plane has half the rows, 360, but the same 1280-byte stride: each row holds
        // 640 interleaved pairs of two bytes.
        planes.push_back({ std::vector<std::byte>(1280 * 360), 1280 });
        auto const frame_sample = std::make_shared<sample::OwnedVideoSample>(
            1280, 720, sample::Time { 0, 30 }, sample::video_format::NV12 {}, std::move(planes));
        // Borrows from `frame_sample`, so its plane addresses can be compared with those the frame
        // gets from its own view.
        auto const view = frame_sample->view();

        auto frame = video::to_frame(*frame_sample);
        AVFrame const* raw = frame.raw();
        EXPECT_EQ(raw->format, AV_PIX_FMT_NV12);
        EXPECT_EQ(raw->width, 1280);
        EXPECT_EQ(raw->height, 720);
        EXPECT_EQ(raw->data[0], reinterpret_cast<std::uint8_t const*>(view.planes[0].data.data()));
        EXPECT_EQ(raw->data[1], reinterpret_cast<std::uint8_t const*>(view.planes[1].data.data()));
        EXPECT_EQ(raw->data[2], nullptr);
        EXPECT_EQ(raw->linesize[0], 1280);
        EXPECT_EQ(raw->linesize[1], 1280);
        // The sample has two planes, so the third entry must keep the zero and null of a newly
        // allocated frame.
        EXPECT_EQ(raw->linesize[2], 0);
        EXPECT_EQ(raw->buf[0], nullptr);
    }

    TEST(SampleAvbindVideo, PackedFormatsUseOnePlane)
    {
        struct Case {
            sample::VideoSampleFormat format;
            int ffmpeg;
        };
        for (auto const& c : { Case { sample::video_format::BGRA {}, AV_PIX_FMT_BGRA },
                 Case { sample::video_format::RGBA {}, AV_PIX_FMT_RGBA } }) {
            std::vector<sample::OwnedVideoSample::Plane> planes;
            // Four pixels of 4 bytes fill 16 bytes of each 20-byte row. The 4 bytes of padding
            // prove that the line size comes from the sample's stride and is not computed from the
            // width.
            planes.push_back({ std::vector<std::byte>(20 * 3), 20 });
            sample::OwnedVideoSample const frame_sample(4, 3, sample::Time { 0, 30 }, c.format, std::move(planes));
            auto frame = video::to_frame(frame_sample);
            EXPECT_EQ(frame.raw()->format, c.ffmpeg);
            EXPECT_EQ(frame.raw()->linesize[0], 20);
            EXPECT_EQ(frame.raw()->data[1], nullptr);
        }
    }

    TEST(SampleAvbindAudio, MapsFormatsAndLayoutsBack)
    {
        EXPECT_TRUE(audio::format_from_avbind(avbind::Sample::packed(avbind::Sample::Kind::F32)));
        // Each entry breaks the accepted format in a different way: right kind but planar, packed
        // but 16-bit integer, and no format at all.
        for (auto const other : { avbind::Sample::planar(avbind::Sample::Kind::F32),
                 avbind::Sample::packed(avbind::Sample::Kind::I16), avbind::Sample::none() }) {
            auto const mapped = audio::format_from_avbind(other);
            ASSERT_FALSE(mapped);
            EXPECT_EQ(mapped.error().to_string(), "Unsupported format");
        }

        struct Case {
            avbind::ChannelLayout layout;
            char const* expected;
        };
        // One row for each outcome of the mapping: the two named layouts, a larger count that
        // becomes Custom, and a default-constructed layout whose 0 channels are refused.
        Case const cases[] = {
            { avbind::ChannelLayout::default_for(1), "Mono" },
            { avbind::ChannelLayout::default_for(2), "Stereo" },
            { avbind::ChannelLayout::default_for(6), "Custom(6)" },
            { avbind::ChannelLayout(), "Unsupported channel layout: 0" },
        };
        for (auto const& c : cases) {
            auto const mapped = audio::channel_layout_from_avbind(c.layout);
            // Flattens either outcome into one string so a single comparison covers both. The
            // error test must come first, as `*mapped` may be read only on success; `std::get`
            // then relies on Mono and Stereo having been ruled out.
            std::string got = !mapped                           ? mapped.error().to_string()
                : std::holds_alternative<layout::Mono>(*mapped) ? "Mono"
                : std::holds_alternative<layout::Stereo>(*mapped)
                ? "Stereo"
                : "Custom(" + std::to_string(std::get<layout::Custom>(*mapped).channels) + ")";
            EXPECT_EQ(got, c.expected);
        }
    }

}
}
