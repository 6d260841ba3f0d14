/*
 * Runs `compute_waveform` on generated media files and compares the envelope's size with the
 * length of the sound. Each case writes its own file into a temporary directory; a path that was
 * never written then checks the error.
 */
#include <zevrat/waveform/waveform.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::waveform {
namespace {

    using media_test_support::make_media;
    using media_test_support::picture_source;
    using media_test_support::sine_source;
    using test_support::TempDir;

    TEST(WaveformFromFile, OnePairOfBytesPerSliceOfTheSound)
    {
        TempDir dir { "waveform" };
        struct Case {
            char const* name;
            std::string source;
            std::size_t bytes;
        };
        // Sizes are counted after decoding to 16000 mono: half a second of 44100 Hz stereo becomes
        // 8000 values, 50 slices of 160, so 100 bytes.
        Case const cases[] = {
            { "a last slice of 80 values", sine_source(1.005, 16000), 202 },
            { "ending on a slice boundary", sine_source(1.0, 16000), 200 },
            { "44100 Hz stereo", sine_source(0.5, 44100, 2), 100 },
            { "no sound", picture_source(0.5) + " -c:v libx264 -preset ultrafast", 0 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // An expected size of 0 also picks the container: the case without sound holds video
            // and gets .mp4.
            auto const path = dir.path() / (std::string(c.name) + (c.bytes == 0 ? ".mp4" : ".wav"));
            make_media(path, c.source);
            auto bytes = compute_waveform(path, 100);
            ASSERT_TRUE(bytes) << bytes.error().to_string();
            EXPECT_EQ(bytes->size(), c.bytes);
            // The sine peaks at 1/8 of full scale, drawn larger by the curves.
            for (std::size_t i = 0; i + 1 < bytes->size() && i < 20; i += 2) {
                // Silence would give 127 for both bytes and fail the two checks.
                EXPECT_LT((*bytes)[i], 127);
                EXPECT_GT((*bytes)[i + 1], 128);
            }
        }

        auto missing = compute_waveform(dir.path() / "missing.wav", 100);
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().to_string().find("unable to open decoder"), std::string::npos);
        EXPECT_NE(missing.error().to_string().find("Input file does not exist"), std::string::npos);
    }

}
}
