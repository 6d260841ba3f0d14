#include <zevrat/recovery/recovery.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

using namespace zevrat;
using namespace zevrat::recovery;
using media_test_support::make_media;
using media_test_support::picture_source;
using media_test_support::probe;
using media_test_support::sine_source;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

class Recovery : public ::testing::Test {
protected:
    // A fragmented H.264 recording of `seconds`, one fragment a second, cut
    // at the start of its fragment number `keep` (counting from 0): what a
    // recording stopped there leaves behind.
    std::filesystem::path interrupted_recording(std::string const& name, int seconds, int keep)
    {
        auto const whole = dir / ("whole-" + name);
        make_media(whole,
            picture_source(seconds) + " -c:v libx264 -preset ultrafast -g 30 -bf 0 -movflags frag_keyframe+empty_moov");
        std::string bytes = read_file(whole);
        std::size_t cut = 0;
        for (int i = 0; i <= keep; ++i)
            cut = bytes.find("moof", cut + 1);
        EXPECT_NE(cut, std::string::npos);
        auto const path = dir / name;
        write_file(path, bytes.substr(0, cut - 4)); // the box size precedes its name
        return path;
    }

    TempDir dir { "recovery" };
};

// Five whole fragments survive the cut; the new file is a complete MP4 with
// their 150 pictures, lasting to the end of the last one, as the duration
// given says.
TEST_F(Recovery, FragmentedRecordingBecomesACompleteFile)
{
    auto const damaged = interrupted_recording("take.mp4", 6, 5);
    auto const repaired = dir / "repaired.mp4";
    auto duration = recover({ damaged, repaired, std::nullopt });
    ASSERT_TRUE(duration) << duration.error().to_string();
    EXPECT_NEAR(*duration, 5.0, 1e-9);

    auto const probed = probe(repaired, "-count_frames -show_streams -show_format");
    ASSERT_EQ(probed["streams"].size(), 1u);
    EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(probed["streams"][0]["nb_read_frames"], "150");
    EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 5.0, 0.05);
    // Not fragmented any more: one index at the end of the file.
    EXPECT_EQ(read_file(repaired).find("moof"), std::string::npos);
}

// A WAV written to a pipe never had its sizes filled in; its samples come
// across unchanged.
TEST_F(Recovery, SoundRecordingKeepsItsSamples)
{
    auto const damaged = dir / "mic.wav";
    make_media(damaged, sine_source(1.5) + " -c:a pcm_f32le -f wav pipe:1 | cat >");
    EXPECT_EQ(read_file(damaged).substr(4, 4), "\xff\xff\xff\xff"); // the RIFF size was never written
    auto const repaired = dir / "repaired.wav";
    auto duration = recover({ damaged, repaired, std::nullopt });
    ASSERT_TRUE(duration) << duration.error().to_string();
    EXPECT_GT(*duration, 1.4);

    auto const probed = probe(repaired);
    EXPECT_EQ(probed["streams"][0]["codec_name"], "pcm_f32le");
    EXPECT_EQ(probed["streams"][0]["sample_rate"], "48000");
    EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 1.5, 0.01);
}

TEST_F(Recovery, RefusedInputs)
{
    make_media(dir / "two.mp4", picture_source(0.5) + " " + sine_source(0.5) + " -c:v libx264 -preset ultrafast -c:a aac");
    std::filesystem::copy_file(dir / "two.mp4", dir / "clip.MP4");
    auto const header_only = interrupted_recording("header.mp4", 1, 0);

    struct Case {
        char const* name;
        std::filesystem::path input;
        std::string error;
    };
    Case const cases[] = {
        { "missing input", dir / "missing.mp4", "Input file does not exist" },
        { "extension compared exactly", dir / "clip.MP4", "Unsupported file type" },
        { "more than one stream", dir / "two.mp4", "Expected a single stream, found 2" },
        { "nothing to copy", header_only, "No packets could be recovered" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const output = dir / (std::string("out-") + c.input.filename().string() + ".mp4");
        auto result = recover({ c.input, output, std::nullopt });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.error);
    }
    // The output was opened before the extension was looked at.
    EXPECT_TRUE(std::filesystem::exists(dir / "out-clip.MP4.mp4"));
    EXPECT_EQ(std::filesystem::file_size(dir / "out-clip.MP4.mp4"), 0u);
}

// Progress nobody listens to does not stop the copy.
TEST_F(Recovery, ProgressWithoutReceiversIsIgnored)
{
    auto const damaged = interrupted_recording("take.mp4", 2, 1);
    auto [sender, receiver] = rt::broadcast<float>(4);
    { auto gone = std::move(receiver); }
    auto duration = recover({ damaged, dir / "repaired.mov", sender });
    ASSERT_TRUE(duration) << duration.error().to_string();
    EXPECT_EQ(probe(dir / "repaired.mov")["format"]["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
}

}
