/*
 * Drives the FFmpeg binding through opening, reading, decoding, encoding and muxing, on small
 * media files made once for the whole suite. Reading tests open those shared files, while writing
 * tests add files of their own names to the same folder. `encode_pictures` runs the encoder and
 * muxer for the two MP4 writing tests, one of which leaves the trailer to its caller. Packet and
 * frame counts are checked against a separate probe of the same file or against the known length
 * of the source.
 */
#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/format_context.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace zevrat::avbind;
using zevrat::avbind::format::Input;
using zevrat::avbind::format::Output;
using zevrat::media_test_support::make_media;
using zevrat::media_test_support::picture_source;
using zevrat::media_test_support::probe;
using zevrat::media_test_support::sine_source;
using zevrat::test_support::TempDir;

namespace {

class AvbindFormat : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir("avbind");
        // Two seconds of H.264 pictures and AAC sound, and a WAV sine.
        make_media(*dir / "av.mp4",
            picture_source(2.0) + " " + sine_source(2.0) + " -c:v libx264 -preset ultrafast -c:a aac -shortest");
        make_media(*dir / "sine.wav", sine_source(1.0, 48000, 2) + " -c:a pcm_f32le");
    }
    static void TearDownTestSuite() { delete dir; }

    // One folder serves the whole suite, so a test must not change `av.mp4` or `sine.wav`; new
    // files need names no other test uses.
    static TempDir* dir;
};
TempDir* AvbindFormat::dir = nullptr;

TEST_F(AvbindFormat, OpensStreamsAndReadsEveryPacket)
{
    auto input = Input::open(*dir / "av.mp4");
    ASSERT_TRUE(input);
    ASSERT_EQ(input->stream_count(), 2);
    auto video = input->best(MediaType::Video);
    auto audio = input->best(MediaType::Audio);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->parameters().id(), codec::Id::H264);
    EXPECT_EQ(audio->parameters().id(), codec::Id::AAC);
    EXPECT_EQ(video->medium(), MediaType::Video);

    // The probe counts packets per stream and gives the counts as strings. They are summed because
    // `next_packet` hands out the packets of both streams in one sequence.
    auto const probed = probe(*dir / "av.mp4", "-count_packets -show_streams");
    int expected = 0;
    for (auto const& stream : probed["streams"])
        expected += std::stoi(stream["nb_read_packets"].get<std::string>());

    int packets = 0;
    // The result has two layers: an empty outer value means the end of the input, an inner error
    // means a failed read. Checking the inner one keeps a read error from passing for a short
    // file.
    while (auto next = input->next_packet()) {
        ASSERT_TRUE(*next) << next->error().message();
        ++packets;
    }
    EXPECT_EQ(packets, expected);
    EXPECT_FALSE(input->next_packet()); // stays at its end
}

TEST_F(AvbindFormat, OpenFailures)
{
    auto missing = Input::open(*dir / "missing.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errno_value(), ENOENT);

    // This file exists but holds no container, so opening gets past the file system and must fail
    // on the content.
    zevrat::test_support::write_file(*dir / "noise.mp4", std::string(4096, 'x'));
    EXPECT_FALSE(Input::open(*dir / "noise.mp4"));

    // A name that is not UTF-8 reaches the file system as its bytes.
    EXPECT_EQ(Input::open(*dir / "caf\xe9.mp4").error().errno_value(), ENOENT);
    EXPECT_FALSE(Output::open(*dir / "no-such-folder" / "out.mp4"));
}

TEST_F(AvbindFormat, NoVideoStreamInASoundFile)
{
    auto input = Input::open(*dir / "sine.wav");
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->best(MediaType::Video));
    auto audio = input->best(MediaType::Audio);
    ASSERT_TRUE(audio);
    auto context = codec::Context::from_stream(*input, audio->index());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->channel_layout().channels(), 2);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(context->time_base(), (Rational { 1, 48000 }));
}

// Decoding contexts open only as the medium of their stream; a wrong one is
// refused and released.
TEST_F(AvbindFormat, DecoderViewsCheckTheMedium)
{
    auto input = Input::open(*dir / "av.mp4");
    ASSERT_TRUE(input);
    auto video = input->best(MediaType::Video);
    ASSERT_TRUE(video);

    auto wrong = codec::Context::from_stream(*input, video->index());
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(std::move(*wrong).decoder().audio().error().is(ErrorKind::InvalidData));

    // The first context was moved into the refused decoder, so a new one has to be made from the
    // stream.
    auto context = codec::Context::from_stream(*input, video->index());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->frame_rate(), (Rational { 30, 1 }));
    auto decoder = std::move(*context).decoder().video();
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->width(), 320u);

    auto frame = frame::Video::empty();
    // Before any packet is sent the decoder has nothing to give, and reports that it wants input
    // rather than an end or a failure.
    EXPECT_TRUE(decoder->receive_frame(frame).error().is(ErrorKind::Again));
    int frames = 0;
    while (auto next = input->next_packet()) {
        ASSERT_TRUE(*next);
        if ((*next)->stream_index() != video->index())
            continue;
        ASSERT_TRUE(decoder->send_packet(**next));
        // Packets and frames do not pair up one to one: the decoder may hold pictures back for
        // reordering, so everything ready is taken after each packet.
        while (decoder->receive_frame(frame)) {
            EXPECT_EQ(frame.format(), Pixel::YUV420P);
            ++frames;
        }
    }
    // Ends the input, which makes the decoder release the pictures it still holds. Without this
    // the count could fall short.
    ASSERT_TRUE(decoder->send_eof());
    Result<void> received;
    // The last result is kept so that the loop's end can be told apart: it must be the end of the
    // stream, not a request for more packets.
    while ((received = decoder->receive_frame(frame)))
        ++frames;
    EXPECT_TRUE(received.error().is(ErrorKind::Eof));
    // Two seconds at 30 pictures a second give 2 * 30 = 60.
    EXPECT_EQ(frames, 60);
}

// Stream parameters hold a share of their input: the format context lives
// until the last of them goes (the sanitizer tree sees a use after free).
TEST_F(AvbindFormat, ParametersKeepTheInputAlive)
{
    // Declared outside the block so that it outlives `input` and the temporary stream it was taken
    // from.
    std::optional<codec::Parameters> parameters;
    {
        auto input = Input::open(*dir / "av.mp4");
        ASSERT_TRUE(input);
        parameters = input->best(MediaType::Audio)->parameters();
    }
    EXPECT_EQ(parameters->id(), codec::Id::AAC);
    EXPECT_EQ(parameters->raw()->sample_rate, 48000);
}

// Writes `count` grey 64x64 pictures as H.264 into `output`, and the
// trailer when `finish`; returns the packets written.
int encode_pictures(Output& output, int count, bool finish = true)
{
    // The checks in this helper are EXPECT because googletest's ASSERT macros return without a
    // value and so need a void function.
    auto codec = codec::find_encoder(codec::Id::H264);
    EXPECT_TRUE(codec);
    auto encoder = codec::Context::new_with_codec(*codec).encoder().video();
    EXPECT_TRUE(encoder);
    encoder->set_width(64);
    encoder->set_height(64);
    encoder->set_format(Pixel::YUV420P);
    encoder->set_time_base({ 1, 30 });
    encoder->set_frame_rate({ 30, 1 });
    // Containers with this flag want the codec's headers in the stream parameters instead of in
    // the packets. The encoder must know before it is opened, and the parameters are taken from it
    // only afterwards.
    if (output.raw()->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->set_flags(encoder->flags() | AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_TRUE(encoder->open());

    auto stream = output.add_stream();
    EXPECT_TRUE(stream);
    stream->set_parameters(codec::Parameters::from(*encoder));
    stream->set_time_base({ 1, 30 });

    Dictionary options;
    // Starts a new fragment at each key frame and writes the index at the front without samples;
    // the `moof` boxes looked for later come from this.
    EXPECT_TRUE(options.set("movflags", "frag_keyframe+empty_moov"));
    EXPECT_TRUE(options.set("zevrat_unknown_option", "1"));
    auto left = output.write_header_with(std::move(options));
    EXPECT_TRUE(left);
    // The muxer gives back what it did not use.
    EXPECT_EQ(left->get("zevrat_unknown_option"), "1");
    EXPECT_FALSE(left->get("movflags"));

    auto empty = codec::Packet::empty();
    EXPECT_TRUE(empty.write_interleaved(output).error().is(ErrorKind::InvalidData));

    int written = 0;
    // Runs after every picture and once more after the end of input, since the encoder may delay
    // packets. The loop stops both when the encoder wants another picture and when it is finished.
    auto drain = [&] {
        auto packet = codec::Packet::empty();
        while (encoder->receive_packet(packet)) {
            packet.set_stream(0);
            // The requested 1/30 is only a hint, and writing the header may settle on another time
            // base. If the stream ended up with 1/15360, timestamp 1 would become 512.
            packet.rescale_ts({ 1, 30 }, output.stream(0).time_base());
            EXPECT_TRUE(packet.write_interleaved(output));
            ++written;
        }
    };
    for (int i = 0; i < count; ++i) {
        // Each picture gets new buffers, as the encoder may still hold references to those sent
        // earlier.
        auto picture = frame::Video::empty();
        picture.raw()->format = AV_PIX_FMT_YUV420P;
        picture.raw()->width = 64;
        picture.raw()->height = 64;
        // The format and size must be set first, because the buffers are sized from them.
        EXPECT_EQ(av_frame_get_buffer(picture.raw(), 32), 0);
        for (int p = 0; p < 3; ++p)
            std::memset(picture.plane(p).data(), 128, picture.plane(p).size());
        picture.set_pts(i);
        EXPECT_TRUE(encoder->send_frame(picture));
        drain();
    }
    EXPECT_TRUE(encoder->send_eof());
    drain();
    // Left out on request, so that the caller can write the trailer under conditions of its own.
    if (finish)
        EXPECT_TRUE(output.write_trailer());
    return written;
}

TEST_F(AvbindFormat, WritesAFragmentedMp4ThatFfprobeReads)
{
    // The block closes the output before the file is probed and read back.
    auto const path = *dir / "written.mp4";
    {
        auto output = Output::open(path);
        ASSERT_TRUE(output);
        EXPECT_FALSE(output->writes_no_file());
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(encode_pictures(*output, 45), 45);
    }
    auto const probed = probe(path, "-count_frames -show_streams");
    ASSERT_EQ(probed["streams"].size(), 1u);
    EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(probed["streams"][0]["nb_read_frames"], "45");
    std::string const bytes = zevrat::test_support::read_file(path);
    EXPECT_NE(bytes.find("moof"), std::string::npos);
}

// The file stops taking bytes before its last fragment and its end are
// written (a file-size limit standing in for a full disk): the trailer
// fails with the system's error, although the MP4 muxer's own answer is a
// positive count.
TEST_F(AvbindFormat, ATrailerThatCannotBeWrittenFails)
{
    auto const path = *dir / "cut.mp4";
    auto output = Output::open(path);
    ASSERT_TRUE(output);
    encode_pictures(*output, 45, false);
    // By default a write past the limit raises this signal and ends the process. Ignored, it lets
    // the write fail with an error code instead, so it has to be set before the limit.
    auto const ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    // The limit is the size already on disk, so any byte that would make the file longer is
    // refused. Only the soft limit moves, which allows it to be raised again.
    limited.rlim_cur = std::filesystem::file_size(path);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is checked only after the limit and the signal handler are restored: a failed
    // ASSERT leaves the test at once and would keep both in force for later tests.
    auto finished = output->write_trailer();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().to_string(), "AvbindError(Os(27, File too large):27)");
}

// A container that writes no file of its own opens nothing, and its release
// closes nothing.
TEST_F(AvbindFormat, ContainersWithoutAFileOpenNothing)
{
    // The name is a numbering pattern for an image sequence, whose muxer opens a file for each
    // picture itself. No file may appear under the literal pattern.
    auto const pattern = *dir / "still%03d.png";
    {
        auto output = Output::open(pattern);
        ASSERT_TRUE(output);
        EXPECT_TRUE(output->writes_no_file());
    }
    EXPECT_FALSE(std::filesystem::exists(pattern));
}

}
