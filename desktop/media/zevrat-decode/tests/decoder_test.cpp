/*
 * Runs the decoder against real media files made for each test in a temporary directory and
 * compares what comes out with what was put in. Numbered pictures are written through the
 * project's own encoder, with the index stored as a grey level, so a decoded picture can be
 * matched to its place in the file by its pixels alone. The other files come from FFmpeg arguments
 * or generated tones. Tests open a decoder, optionally seek, then read until they have the sample
 * they want or reach the end. They cover refused inputs, audio and picture times, seeking,
 * scaling, log output, and who owns picture memory with and without a shared pool.
 */
#include <zevrat/decode/decoder.hpp>

#include "../src/ffmpeg/ffmpeg.hpp"

#include <zevrat/encode/encoder.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/time/time.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace zevrat::decode {
namespace {

    using media_test_support::make_media;
    using media_test_support::picture_source;
    using media_test_support::sine_source;
    using test_support::CapturedLog;
    using test_support::TempDir;

    constexpr int fps = 30;
    // The highest index is 89 and its grey level 16 + 2 * 89 = 194, so the byte in level() cannot
    // wrap. Beyond index 119 it would, and pictures would share levels.
    constexpr int frame_count = 90;

    // The grey level of picture `index`: far enough apart that a decoded
    // picture names its index.
    std::uint8_t level(int index)
    {
        return static_cast<std::uint8_t>(16 + 2 * index);
    }

    // Three seconds of 64x64 pictures written by our encoder, picture i in
    // grey level(i).
    void write_numbered_pictures(std::filesystem::path const& path)
    {
        // The ASSERT_ macros below need a function that returns void, and they leave only this
        // helper, not the test that called it.
        auto encoder = std::move(encode::create_encoder({ .output_path = path, .has_video = true })).value();
        for (int i = 0; i < frame_count; ++i) {
            std::vector<sample::OwnedVideoSample::Plane> planes;
            // A 64x64 NV12 picture has a full-size luma plane, then 32 rows of interleaved chroma
            // pairs, also 64 bytes a row. Chroma at 128 is neutral, so red, green and blue decode
            // to the same grey and reading red alone is enough.
            planes.push_back({ std::vector<std::byte>(64 * 64, std::byte(level(i))), 64 });
            planes.push_back({ std::vector<std::byte>(64 * 32, std::byte(128)), 64 });
            ASSERT_TRUE(encoder->encode_video(std::make_shared<sample::OwnedVideoSample>(
                64, 64, sample::Time { i, fps }, sample::video_format::NV12 {}, std::move(planes))));
        }
        ASSERT_TRUE(encoder->finalize());
    }

    // The picture index whose grey level the sample's first red value shows.
    int picture_index(sample::VideoSample const& picture)
    {
        // Undoes the limited-range conversion, where luma 16 to 235 becomes 0 to 255. Picture 10
        // has luma 36, which decodes to red 23; 23 * 219 / 255 + 16 is about 35.75, and half of
        // the 19.75 above 16 rounds to 10. Neighbouring pictures are about 2.3 red steps apart, so
        // rounding absorbs an error of one step from compression.
        auto const red = static_cast<double>(std::to_integer<int>(picture.view().planes[0].data[0]));
        double const luma = red * 219.0 / 255.0 + 16.0;
        return static_cast<int>(std::lround((luma - 16.0) / 2.0));
    }

    // A failure is recorded with EXPECT_, since ASSERT_ cannot be used in a function that returns
    // a value, and the caller then gets null.
    std::unique_ptr<Decoder> open(DecoderOptions options)
    {
        auto decoder = create_decoder(std::move(options));
        EXPECT_TRUE(decoder) << decoder.error().to_string();
        return decoder ? std::move(*decoder) : nullptr;
    }

    // The next video sample, reading past audio.
    sample::VideoSamplePtr next_video(Decoder& decoder)
    {
        // Null stands for both the end of the file and a failed read; only the failed read also
        // marks the test as failed. This lets a test count the remaining pictures with a plain
        // while loop.
        for (;;) {
            auto read = decoder.read();
            EXPECT_TRUE(read) << read.error().to_string();
            if (!read || std::holds_alternative<output::End>(*read))
                return nullptr;
            if (auto* video = std::get_if<output::Video>(&*read))
                return video->sample;
        }
    }

    // GoogleTest builds a new fixture object for each test, so `dir` is constructed afresh every
    // time.
    class Decode : public ::testing::Test {
    protected:
        TempDir dir { "decode" };
    };

    TEST_F(Decode, RefusesMissingFilesAndOutputsWithoutRgba)
    {
        // The path lies inside the test's own directory, where nothing has been written yet.
        auto missing = create_decoder({ .path = dir.path() / "missing.mp4" });
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Input file does not exist");

        auto const movie = dir.path() / "movie.mp4";
        make_media(movie, picture_source(0.5));
        auto const wav = dir.path() / "sound.wav";
        make_media(wav, sine_source(0.5));
        // The format list is checked only against a file that has pictures. The movie is refused
        // because RGBA is not in the list, while the WAV file further down opens with the very
        // same list.
        DecoderOptions bgra_only { .path = movie };
        bgra_only.video.formats = { sample::video_format::BGRA {} };
        auto refused = create_decoder(bgra_only);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Unsupported video format. Avbind decoder only supports RGBA");
        bgra_only.path = wav;
        EXPECT_TRUE(create_decoder(bgra_only));
    }

    // A WAV file: audio only, then End for good; 44100 Hz read at 48000 Hz
    // comes in 1/48000 s and its times follow on without a gap.
    TEST_F(Decode, WavGivesAudioThenEndForGood)
    {
        auto const wav = dir.path() / "sound.wav";
        // The source is mono at 44100 Hz, so the options below make the decoder change both the
        // rate and the channel count.
        make_media(wav, sine_source(1.0, 44100, 1));
        DecoderOptions options { .path = wav };
        options.audio.sample_rate = 48000;
        options.audio.channel_layout = sample::channel_layout::Stereo {};
        auto decoder = open(options);
        EXPECT_NEAR(decoder->duration(), 1.0, 1e-3);

        std::uint64_t total = 0;
        // Counts in 1/48000 s and holds the end of the previous chunk, which the next chunk may
        // not start before.
        std::int64_t expected_start = 0;
        for (;;) {
            auto read = decoder->read();
            ASSERT_TRUE(read) << read.error().to_string();
            if (std::holds_alternative<output::End>(*read))
                break;
            auto const* audio = std::get_if<output::Audio>(&*read);
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->sample->time().timescale, 48000);
            // The resampler holds a few samples back at first: never an overlap.
            EXPECT_GE(audio->sample->time().value, expected_start);
            EXPECT_TRUE(std::holds_alternative<sample::channel_layout::Stereo>(audio->sample->channel_layout()));
            // samples() counts per channel, while values() holds both channels of the stereo
            // output, hence twice as many.
            EXPECT_EQ(audio->sample->values().size(), audio->sample->samples() * 2);
            expected_start = audio->sample->time().value + static_cast<std::int64_t>(audio->sample->samples());
            total += audio->sample->samples();
        }
        // One second of input should give one second at the new rate; the margin of 64 samples
        // allows for what the resampler holds back or rounds.
        EXPECT_NEAR(static_cast<double>(total), 48000.0, 64.0);
        // Reading past the end is allowed and keeps answering End instead of turning into an
        // error.
        for (int i = 0; i < 2; ++i) {
            auto again = decoder->read();
            ASSERT_TRUE(again);
            EXPECT_TRUE(std::holds_alternative<output::End>(*again));
        }
        // Going up in rate, the buffer needs the scaled count plus ten spare samples: 1024 * 48000
        // / 44100 is about 1114.6, and with 10 added it is cut to 1124. Going down, the output
        // cannot outgrow the input, so the input count of 1024 is kept.
        EXPECT_EQ(ffmpeg::output_capacity(1024, 44100, 48000), 1124);
        EXPECT_EQ(ffmpeg::output_capacity(1024, 48000, 44100), 1024);
    }

    // Audio times follow the stream's time base, whatever the container
    // counts in: Matroska stamps its blocks in milliseconds.
    TEST_F(Decode, AudioTimesFollowTheStreamsTimeBase)
    {
        for (std::string name : { "sound.wav", "sound.mka" }) {
            SCOPED_TRACE(name);
            auto const file = dir.path() / name;
            // The same sound goes into both containers, so a difference in the result can come
            // only from how each one stamps its blocks.
            make_media(file, sine_source(3.0, 48000, 1) + " -c:a pcm_f32le");
            DecoderOptions options { .path = file };
            options.audio.sample_rate = 48000;
            options.audio.channel_layout = sample::channel_layout::Mono {};
            auto decoder = open(options);
            ASSERT_TRUE(decoder->seek(2.0));
            auto read = decoder->read();
            ASSERT_TRUE(read) << read.error().to_string();
            auto const* audio = std::get_if<output::Audio>(&*read);
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->sample->time().timescale, 48000);
            // A stamp of 2000 ms taken unchanged as 1/48000 s would read as about 0.04 s here, far
            // outside the margin. The margin itself leaves room for a seek that lands on a block
            // boundary near the target.
            double const start = double(audio->sample->time().value) / 48000.0;
            EXPECT_NEAR(start, 2.0, 0.1);
        }
    }

    // A seek forgets the sound read before it, also when it is resampled: a
    // second of silence then a second of tone at 48 kHz, read at 44.1 kHz
    // into the tone, then sought back into the silence (for the same rate
    // and for another), gives only silence from the seek's time on.
    TEST_F(Decode, ASeekGivesNoSoundFromBeforeIt)
    {
        auto const wav = dir.path() / "silence-then-tone.wav";
        make_media(wav,
            "-f lavfi -i \"aevalsrc=exprs='0.8*sin(2*PI*1000*t)*gte(t,1)':s=48000:d=2\" -c:a pcm_f32le");
        // 44100 goes through a rate conversion, which can keep old samples inside the resampler;
        // 48000 matches the file, so its path has no rate to change.
        for (std::uint32_t rate : { 44100u, 48000u }) {
            SCOPED_TRACE(rate);
            DecoderOptions options { .path = wav };
            options.audio.sample_rate = rate;
            auto decoder = open(options);
            ASSERT_TRUE(decoder->seek(1.5));
            // Several reads inside the tone fill whatever the decoder buffers with loud samples,
            // so leftovers would show up after the next seek.
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(decoder->read());
            ASSERT_TRUE(decoder->seek(0.5));
            // The silence lasts from the target at 0.5 s to the tone at 1.0 s, so the ten chunks
            // have to fit in half a second, 0.05 s each on average. Longer chunks would run into
            // the real tone and fail the check below.
            for (int i = 0; i < 10; ++i) {
                auto read = decoder->read();
                ASSERT_TRUE(read) << read.error().to_string();
                auto const* audio = std::get_if<output::Audio>(&*read);
                ASSERT_NE(audio, nullptr);
                double const start = time::to_seconds(audio->sample->time());
                if (i == 0)
                    EXPECT_NEAR(start, 0.5, 0.01);
                float peak = 0;
                for (float value : audio->sample->values())
                    peak = std::max(peak, std::fabs(value));
                // The tone peaks at 0.8, so even a faint remainder of it is well above this limit.
                EXPECT_LT(peak, 1e-3) << "chunk " << i << " at " << start << " s";
            }
        }
    }

    TEST_F(Decode, ScaleDividesTheSize)
    {
        auto const movie = dir.path() / "hd.mp4";
        make_media(movie, picture_source(0.2, 1920, 1080));
        DecoderOptions options { .path = movie };
        // The scale is a divisor: 2 turns 1920x1080 into 960x540.
        options.video.scale = 2.0f;
        auto decoder = open(options);
        auto picture = next_video(*decoder);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), 960u);
        EXPECT_EQ(picture->height(), 540u);
        auto const view = picture->view();
        EXPECT_TRUE(std::holds_alternative<sample::video_format::RGBA>(view.format));
        ASSERT_EQ(view.planes.size(), 1u);
        // 960 RGBA pixels take 3840 bytes; a row may be longer because of padding. The plane size
        // below counts that padding on the last row too, so code that walks the rows must step by
        // bytes_per_row and not by the width.
        EXPECT_GE(view.planes[0].bytes_per_row, 3840u);
        EXPECT_EQ(view.planes[0].data.size(), std::size_t(view.planes[0].bytes_per_row) * 540);
    }

    // Pictures read in order name their own index; after a seek the first
    // picture is the one at the target, and a negative target is 0.
    TEST_F(Decode, SeeksLandOnTheFirstPictureAtTheTarget)
    {
        auto const movie = dir.path() / "numbered.mp4";
        write_numbered_pictures(movie);
        auto decoder = open({ .path = movie });
        for (int i = 0; i < 5; ++i) {
            auto picture = next_video(*decoder);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture_index(*picture), i);
            EXPECT_DOUBLE_EQ(time::to_seconds(picture->time()), double(i) / fps);
        }

        // The first target lies ahead of the five pictures already read and the others lie behind
        // the last position, so seeking is tried both ways. At 30 pictures a second the targets
        // are the exact times of pictures 60, 30 and 15.
        for (double target : { 2.0, 1.0, 0.5 }) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(decoder->seek(target));
            auto picture = next_video(*decoder);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture_index(*picture), static_cast<int>(target * fps));
        }

        // The capture has to exist before the seek, since the warning is logged during it.
        CapturedLog log;
        ASSERT_TRUE(decoder->seek(-1.0));
        EXPECT_EQ(log.count("Time must be >= 0 for avbind decoding, but received -1"), 1u);
        auto first = next_video(*decoder);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(picture_index(*first), 0);

        // Starts at one because picture 0 was read above. Reaching 90 also shows that pictures the
        // codec still holds back at the end of the file are handed out before End.
        int read = 1;
        while (next_video(*decoder))
            ++read;
        EXPECT_EQ(read, frame_count);
    }

    // A time base of 1001/30000 (an AVI at 29.97 a second): picture n is at
    // n x 1001/30000 s, so a seek to 2.0 s lands on picture 60 (2.002 s).
    TEST_F(Decode, PictureTimesTakeTheTimeBasesNumerator)
    {
        auto const movie = dir.path() / "ntsc.avi";
        make_media(movie, "-f lavfi -i testsrc2=size=160x120:rate=30000/1001:duration=3 -c:v mjpeg");
        auto decoder = open({ .path = movie });
        auto first = next_video(*decoder);
        ASSERT_NE(first, nullptr);
        auto second = next_video(*decoder);
        ASSERT_NE(second, nullptr);
        // If the numerator were dropped, the second picture would be stamped 1 instead of 1001.
        EXPECT_EQ(second->time().value, 1001);
        EXPECT_EQ(second->time().timescale, 30000);
        ASSERT_TRUE(decoder->seek(2.0));
        auto picture = next_video(*decoder);
        ASSERT_NE(picture, nullptr);
        // Picture 59 is at about 1.969 s, before the target, so the first picture not earlier than
        // 2.0 s is number 60, at 60060 / 30000 s.
        EXPECT_EQ(picture->time().value, 60 * 1001);
        EXPECT_EQ(picture->time().timescale, 30000);
    }

    TEST_F(Decode, AStreamBesideTheChosenOnesFailsTheRead)
    {
        auto const two = dir.path() / "two.mka";
        // The two -map arguments put both tones into the file as separate audio streams, so one is
        // left over once the decoder has chosen its own.
        make_media(two, sine_source(0.5) + " " + sine_source(0.5) + " -map 0:a -map 1:a");
        auto decoder = open({ .path = two });
        bool failed = false;
        // The error comes when a packet of the other stream turns up, which need not be the first
        // read. The bound keeps the test from running forever; reaching End without an error
        // leaves `failed` false and fails the test.
        for (int i = 0; i < 100 && !failed; ++i) {
            auto read = decoder->read();
            if (!read) {
                // rfind with position 0 matches only at the very start, so this tests the prefix
                // and leaves the stream number open.
                EXPECT_EQ(read.error().to_string().rfind("Unable to read packet from stream index ", 0), 0u)
                    << read.error().to_string();
                failed = true;
            } else if (std::holds_alternative<output::End>(*read)) {
                break;
            }
        }
        EXPECT_TRUE(failed);
    }

    TEST_F(Decode, DiagnosticsNameTheInputAndStreams)
    {
        auto const wav = dir.path() / "sound.wav";
        make_media(wav, sine_source(0.5));
        auto decoder = open({ .path = wav });
        // Capturing starts after the decoder is open, so the exact comparison below sees only what
        // diagnostics() logs. A WAV file has no video, so the list has an audio part alone.
        CapturedLog log;
        decoder->diagnostics();
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> {
                "INFO zevrat_decode::ffmpeg: Decoder diagnostics:",
                "INFO zevrat_decode::ffmpeg:  - Input file: \"" + wav.string() + "\"",
                "INFO zevrat_decode::ffmpeg:  - Duration: 0.5 seconds",
                "INFO zevrat_decode::ffmpeg::audio:  - Audio diagnostics:",
                "INFO zevrat_decode::ffmpeg::audio:   - Stream index: 0",
            }));
    }

    // Picture memory is taken again once a picture has gone, never while
    // the caller still holds it: every held picture keeps its own pixels
    // however many are read after it.
    TEST_F(Decode, HeldPicturesKeepTheirPixelsAndGoneOnesLendTheirMemory)
    {
        auto const movie = dir.path() / "numbered.mp4";
        write_numbered_pictures(movie);
        auto decoder = open({ .path = movie });
        // Keeping all ten samples alive stops the decoder from taking any of their memory again,
        // so each must have its own.
        std::vector<sample::VideoSamplePtr> held;
        for (int i = 0; i < 10; ++i) {
            held.push_back(next_video(*decoder));
            ASSERT_NE(held.back(), nullptr);
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(picture_index(*held[i]), i);

        // This address is only compared, never read through, because the sample that owned it is
        // released on the next line.
        auto const* const gone = held.back()->view().planes[0].data.data();
        // The vector holds the test's last reference to this picture, so removing it makes its
        // memory free for the next read.
        held.pop_back();
        auto next = next_video(*decoder);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->view().planes[0].data.data(), gone);
        EXPECT_EQ(picture_index(*next), 10);
        // Checked again after memory has been reused, to show that the new picture did not write
        // over one that is still held.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(picture_index(*held[i]), i);
        // Pictures outlive their decoder.
        decoder.reset();
        EXPECT_EQ(picture_index(*next), 10);
    }

    // With a pool every picture is converted straight into one of its shared
    // buffers: the same pixels as without, its rows and first pixel 64-byte
    // aligned wherever the width leaves them, and a consumer of its packet
    // reads them at the plane's offset.
    TEST_F(Decode, PicturesGoIntoThePoolWhenGivenOne)
    {
        auto const numbered = dir.path() / "numbered.mp4";
        write_numbered_pictures(numbered);
        auto const narrow = dir.path() / "narrow.mp4";
        // At 100 pixels a row takes 400 bytes, which is not a multiple of 64, so the pooled rows
        // need padding up to at least 448. The 64-pixel pictures need 256 bytes and fit without
        // any.
        make_media(narrow, picture_source(0.2, 100, 60) + " -pix_fmt yuv420p");
        shared_pool::ProducerPoolOptions pool_options;
        // The process id keeps two runs of the tests at the same time from sharing a scope name.
        pool_options.scope = "decode" + std::to_string(::getpid());
        pool_options.drop_delay_ms = 0;
        auto pool = shared_pool::ProducerPool::create(std::move(pool_options));
        ASSERT_TRUE(pool) << pool.error().to_string();
        auto shared = std::make_shared<shared_pool::ProducerPool const>(std::move(*pool));
        shared_pool::ConsumerPool consumer;

        for (auto const& movie : { numbered, narrow }) {
            SCOPED_TRACE(movie.filename().string());
            // Two decoders read the same file in step, one without the pool as the reference, so
            // each pair of pictures must agree in time, size and pixels.
            auto plain = open({ .path = movie });
            auto pooled = open({ .path = movie, .pool = shared });
            for (int i = 0; i < 3; ++i) {
                auto in_memory = next_video(*plain);
                auto in_pool = next_video(*pooled);
                ASSERT_TRUE(in_memory && in_pool);
                EXPECT_FALSE(in_memory->shared());
                ASSERT_TRUE(in_pool->shared());
                EXPECT_EQ(in_pool->time(), in_memory->time());
                ASSERT_EQ(in_pool->width(), in_memory->width());
                ASSERT_EQ(in_pool->height(), in_memory->height());
                auto const a = in_memory->view().planes[0];
                auto const b = in_pool->view().planes[0];
                // Counts only the visible bytes of a row. The three views can have different row
                // lengths, and padding bytes carry no promise.
                std::size_t const pixels = std::size_t(in_pool->width()) * 4;
                EXPECT_EQ(b.bytes_per_row % 64, 0u);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data.data()) % 64, 0u);
                ASSERT_EQ(b.data.size(), std::size_t(b.bytes_per_row) * in_pool->height());

                // Sends the picture through its packet form and opens it again from the consumer's
                // side, which is how a receiver would get at the pixels.
                auto received = sample::video::from_packet(sample::video::to_packet(*in_pool), consumer);
                ASSERT_TRUE(received) << received.error().to_string();
                auto const c = (*received)->view().planes[0];
                ASSERT_EQ(c.data.size(), b.data.size());
                for (std::uint32_t row = 0; row < in_pool->height(); ++row) {
                    // Each side steps by its own bytes_per_row and compares only the visible part,
                    // so a difference in padding cannot fail the test.
                    auto const expected = a.data.subspan(std::size_t(row) * a.bytes_per_row, pixels);
                    ASSERT_TRUE(std::ranges::equal(expected, b.data.subspan(std::size_t(row) * b.bytes_per_row, pixels)))
                        << "row " << row;
                    ASSERT_TRUE(std::ranges::equal(expected, c.data.subspan(std::size_t(row) * c.bytes_per_row, pixels)))
                        << "row " << row << " as received";
                }
                // Only the numbered movie carries an index in its grey level; the narrow one is
                // compared with its unpooled twin alone.
                if (movie == numbered)
                    EXPECT_EQ(picture_index(*in_pool), i);
            }
        }
    }

}
}
