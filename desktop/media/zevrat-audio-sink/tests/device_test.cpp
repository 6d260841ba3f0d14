#include <zevrat/audio_sink/config.hpp>
#include <zevrat/audio_sink/device.hpp>

#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

using namespace zevrat;
using namespace zevrat::audio_sink;

namespace {

// A stream on the private server's default sink, fed a 440 Hz sine at half
// scale: the sink's monitor holds that tone at that level.
TEST(PulseDevice, PlaysIntoTheDefaultSink)
{
    media_test_support::PulseServer server;
    auto host = pulse_host();
    ASSERT_TRUE(host) << host.error().to_string();
    auto device = (*host)->default_output_device();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), media_test_support::PulseServer::sink_name);
    auto chosen = choose_output_config(*device);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->config, (StreamConfig { 2, 48000 }));
    EXPECT_EQ(chosen->format, SampleFormat::F32);

    std::atomic<std::thread::id> callback_thread;
    double phase = 0.0;
    auto stream = device->build_output_stream(
        chosen->config, chosen->format,
        [&](OutputBuffer const& buffer) {
            callback_thread = std::this_thread::get_id();
            auto values = buffer.as<float>();
            for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
                values[i] = values[i + 1] = static_cast<float>(0.5 * std::sin(phase));
                phase += 2.0 * std::numbers::pi * 440.0 / 48000.0;
            }
        },
        [](std::string const& message) { ADD_FAILURE() << message; });
    ASSERT_TRUE(stream) << stream.error().to_string();
    ASSERT_TRUE((*stream)->start());

    auto const recorded = server.record_monitor(2.5);
    stream->reset();
    EXPECT_NE(callback_thread.load(), std::this_thread::get_id());

    // The start of the recording may precede the stream.
    auto const tone = media_test_support::find_tone(recorded, 0.4f);
    ASSERT_TRUE(tone) << "no tenth of a second of sound in " << recorded.size() / 2 << " frames";
    EXPECT_NEAR(tone->peak, 0.5f, 0.01f);
    // 44 periods in 0.1 s: 88 sign changes, give or take the window's edges.
    EXPECT_NEAR(tone->crossings, 88, 2);
}

// Without a server the default host is the null device, which pulls from
// the callback on a thread of its own (bench/audio_sink_bench measures its
// pace against real time).
TEST(NullDevice, ConsumesOnAThreadOfItsOwnWithoutAServer)
{
    media_test_support::NoPulseServer no_server;
    EXPECT_FALSE(pulse_host());
    auto host = default_host();
    auto device = host->default_output_device();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "null");
    auto chosen = choose_output_config(*device);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->config, (StreamConfig { 2, 48000 }));

    // The callback tells when it has taken a few blocks, so the test waits for
    // them and not for a guessed time.
    constexpr int blocks_wanted = 3;
    std::mutex mutex;
    std::condition_variable changed;
    int blocks = 0;
    std::size_t values = 0;
    bool on_other_thread = true;
    auto const test_thread = std::this_thread::get_id();
    auto stream = device->build_output_stream(
        chosen->config, chosen->format,
        [&](OutputBuffer const& buffer) {
            std::lock_guard lock(mutex);
            ++blocks;
            values += buffer.count;
            if (std::this_thread::get_id() == test_thread)
                on_other_thread = false;
            changed.notify_all();
        },
        [](std::string const&) {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    {
        std::unique_lock lock(mutex);
        // The limit only catches a device that stopped pulling.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return blocks >= blocks_wanted; }));
    }
    stream->reset();
    std::lock_guard lock(mutex);
    EXPECT_GT(values, 0u);
    EXPECT_EQ(values % 2, 0u) << "whole stereo frames";
    EXPECT_TRUE(on_other_thread);
}

// Counts the callbacks of a stream and lets the test wait for the next ones.
struct CallbackCount {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;

    DataCallback callback()
    {
        return [this](OutputBuffer const& buffer) {
            std::memset(buffer.data, 0, buffer.count * bytes_per_sample(buffer.format));
            std::lock_guard lock(mutex);
            ++calls;
            changed.notify_all();
        };
    }
    int now()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    // The limit only catches a stream that stopped pulling.
    bool reaches(int wanted)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= wanted; });
    }
};

// A paused stream stays open and pulls nothing (a call already under way
// when the pause came may still finish); started again, it pulls again. On
// the server's sink (corked) and on the null device alike.
TEST(OutputStream, APausedStreamPullsNothingUntilStartedAgain)
{
    auto check = [](OutputDevice& device) {
        auto chosen = choose_output_config(device);
        ASSERT_TRUE(chosen);
        CallbackCount count;
        auto stream = device.build_output_stream(chosen->config, chosen->format, count.callback(), [](std::string const&) {});
        ASSERT_TRUE(stream) << stream.error().to_string();
        ASSERT_TRUE((*stream)->start());
        ASSERT_TRUE(count.reaches(3));
        ASSERT_TRUE((*stream)->pause());
        // What was asked for before the pause reached the device settles first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int const paused = count.now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(count.now(), paused);
        ASSERT_TRUE((*stream)->start());
        EXPECT_TRUE(count.reaches(paused + 3));
    };
    {
        SCOPED_TRACE("pulse");
        media_test_support::PulseServer server;
        auto host = pulse_host();
        ASSERT_TRUE(host) << host.error().to_string();
        auto device = (*host)->default_output_device();
        ASSERT_TRUE(device);
        check(*device);
    }
    {
        SCOPED_TRACE("null");
        check(*null_host()->default_output_device());
    }
}

}
