/*
 * Runs one `AudioBuffer` from two sides at once, a coroutine pushing and a plain thread reading,
 * then compares what was read with the pushed ramp.
 */
#include <zevrat/audio_buffer/audio_buffer.hpp>

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zevrat::audio_buffer {
namespace {

    // Tasks push while a plain thread reads, as the device's thread does:
    // the values come out whole frames at a time, in the order pushed.
    TEST(AudioBufferHandle, TasksPushWhileAThreadReads)
    {
        AudioBuffer buffer(48000, 2);
        // Only the reader touches this until `join`, so it needs no lock.
        std::vector<float> read_back;
        std::atomic<bool> pushed { false };
        std::thread reader([&buffer, &read_back, &pushed] {
            std::vector<float> destination(960);
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                // Loaded before the read on purpose: an empty read then proves the buffer is
                // drained. Loaded afterwards, a push landing between the two could be missed.
                bool const last = pushed.load();
                auto got = buffer.read(destination);
                ASSERT_TRUE(got) << got.error().to_string();
                read_back.insert(read_back.end(), destination.begin(), destination.begin() + std::ptrdiff_t(*got));
                if (last && *got == 0)
                    break;
            }
        });

        // Ten chunks of 480 stereo samples: four whole frames of 1024.
        auto runtime = test_support::multi_thread(2);
        // The buffer is a parameter, not a capture, so the coroutine frame owns its handle across
        // each suspension.
        runtime->block_on([](AudioBuffer buffer) -> asio::awaitable<void> {
            for (int chunk = 0; chunk < 10; ++chunk) {
                std::vector<float> values(960);
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = static_cast<float>(chunk * 960 + int(i)) / 16384.0f;
                auto sample = std::make_shared<sample::OwnedAudioSample>(
                    48000, sample::channel_layout::Stereo {}, sample::Time { chunk * 480, 48000 }, std::move(values));
                auto result = co_await buffer.push(std::move(sample));
                EXPECT_TRUE(result) << result.error().to_string();
            }
        }(buffer));
        pushed = true;
        reader.join();

        // Of 4800 samples per channel, 4096 come out; the other 704 never fill a frame.
        ASSERT_EQ(read_back.size(), 4u * 2048u);
        // The odd step makes the checks alternate between left and right values.
        for (std::size_t i = 0; i < read_back.size(); i += 97)
            EXPECT_FLOAT_EQ(read_back[i], static_cast<float>(i) / 16384.0f) << i;
    }

}
}
