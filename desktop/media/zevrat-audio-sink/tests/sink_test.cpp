#include <zevrat/audio_sink/sink.hpp>

#include <zevrat/audio_sink/fake_device.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::audio_sink {
namespace {

    using namespace std::chrono_literals;
    using test_support::CapturedLog;

    // `seconds` of a 440 Hz sine at `level` in 48000 Hz stereo, as pushes of
    // 10 ms.
    std::vector<sample::AudioSamplePtr> sine(double seconds, float level)
    {
        std::vector<sample::AudioSamplePtr> chunks;
        std::int64_t frame = 0;
        for (int chunk = 0; chunk < static_cast<int>(seconds * 100); ++chunk) {
            std::vector<float> values(960);
            for (std::size_t i = 0; i < values.size(); i += 2, ++frame)
                values[i] = values[i + 1]
                    = level * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(frame) / 48000.0));
            chunks.push_back(std::make_shared<sample::OwnedAudioSample>(
                48000, sample::channel_layout::Stereo {}, sample::Time { frame - 480, 48000 }, std::move(values)));
        }
        return chunks;
    }

    void push_all(AudioSink& sink, std::vector<sample::AudioSamplePtr> chunks)
    {
        auto runtime = test_support::current_thread();
        runtime->block_on([](AudioSink& sink, std::vector<sample::AudioSamplePtr> chunks) -> asio::awaitable<void> {
            for (auto& chunk : chunks) {
                auto pushed = co_await sink.push_sample(std::move(chunk));
                EXPECT_TRUE(pushed) << pushed.error().to_string();
            }
        }(sink, std::move(chunks)));
    }

    // A gap in the device's calls longer than the still gap counts whole
    // as a stand-still: while it lasts as the one it stands in, after the
    // next call among those that ended. Calls in quick succession count
    // nothing, nor does the time before the first call.
    TEST(AudioSink, TellsHowLongItsDeviceStoodStill)
    {
        using Clock = std::chrono::steady_clock;
        auto device = std::make_shared<FakeDevice>(std::vector<ConfigRange> { { 2, 48000, 48000, SampleFormat::F32 } });
        FakeHost host(device);
        auto sink = AudioSink::create(host);
        ASSERT_TRUE(sink) << sink.error().to_string();
        std::this_thread::sleep_for(AudioSink::still_gap + 20ms);
        EXPECT_EQ(sink->stood_still().ended, Clock::duration {}) << "no call yet";
        EXPECT_EQ(sink->stood_still().standing, Clock::duration {});

        // Back to back: only a gap the machine itself made longer counts.
        auto const first = Clock::now();
        (void)device->pull<float>(96);
        auto const called = Clock::now();
        (void)device->pull<float>(96);
        auto const quick = Clock::now() - called;
        if (quick <= AudioSink::still_gap) {
            EXPECT_EQ(sink->stood_still().ended, Clock::duration {});
            EXPECT_EQ(sink->stood_still().standing, Clock::duration {});
        }

        // Two stand-stills, each counted from the call before it to the one
        // after it.
        auto const gap = AudioSink::still_gap * 3;
        for (int i = 1; i <= 2; ++i) {
            auto const before = sink->stood_still().ended;
            std::this_thread::sleep_for(gap);
            auto const standing = sink->stood_still();
            EXPECT_EQ(standing.ended, before) << i;
            EXPECT_GE(standing.standing, gap) << i;
            EXPECT_LE(standing.standing, Clock::now() - first) << i;
            (void)device->pull<float>(96);
            auto const after = sink->stood_still();
            EXPECT_EQ(after.standing, Clock::duration {}) << i;
            EXPECT_GE(after.ended - before, gap) << i;
            EXPECT_LE(after.ended - before, Clock::now() - first) << i;
        }
    }

    TEST(AudioSink, PlaysPushedAudioOnTheDevicesType)
    {
        auto device = std::make_shared<FakeDevice>(std::vector<ConfigRange> { { 2, 48000, 48000, SampleFormat::I16 } });
        FakeHost host(device);
        auto sink = AudioSink::create(host);
        ASSERT_TRUE(sink) << sink.error().to_string();
        EXPECT_EQ(sink->config(), (StreamConfig { 2, 48000 }));
        EXPECT_EQ(sink->format(), SampleFormat::I16);
        EXPECT_TRUE(device->started);

        // Nothing pushed yet: silence.
        EXPECT_EQ(device->pull<std::int16_t>(8), std::vector<std::int16_t>(8, 0));

        // A whole frame of 0.5 then -1.0, and a little more that waits.
        std::vector<float> values(2048 + 100, 0.5f);
        std::fill(values.begin() + 1024, values.end(), -1.0f);
        push_all(*sink,
            { std::make_shared<sample::OwnedAudioSample>(
                48000, sample::channel_layout::Stereo {}, sample::Time { 0, 48000 }, std::move(values)) });
        auto const played = device->pull<std::int16_t>(2100);
        EXPECT_EQ(played[0], 16384);
        EXPECT_EQ(played[1023], 16384);
        EXPECT_EQ(played[1024], -32768);
        EXPECT_EQ(played[2047], -32768);
        // The buffer ran dry: silence after the frame.
        EXPECT_EQ(played[2048], 0);
        EXPECT_EQ(played[2099], 0);

        CapturedLog log;
        device->raise_stream_error("device unplugged");
        EXPECT_EQ(log.count("Error building output sound stream: device unplugged"), 1u);
    }

    // The next sound pushed is heard after what the sink still holds and the
    // device's latency; none before the device can tell.
    TEST(AudioSink, TellsWhenTheSoundPushedNextIsHeard)
    {
        auto device = std::make_shared<FakeDevice>(std::vector<ConfigRange> { { 2, 48000, 48000, SampleFormat::F32 } });
        FakeHost host(device);
        auto sink = AudioSink::create(host);
        ASSERT_TRUE(sink) << sink.error().to_string();
        EXPECT_FALSE(sink->heard_at());

        // Before each look the device starts over (an underflow), so its
        // latency counts as told and not the time the test takes between
        // looks: the counting on is the reckoning's own test.
        auto const heard_in = [&] {
            ++device->underflows;
            auto const before = std::chrono::steady_clock::now();
            auto const heard = sink->heard_at();
            auto const after = std::chrono::steady_clock::now();
            EXPECT_TRUE(heard);
            EXPECT_LE(before, heard.value_or(before));
            return std::chrono::duration<double>(heard.value_or(before) - before).count()
                - std::chrono::duration<double>(after - before).count() / 2;
        };
        device->latency = 0.05;
        EXPECT_NEAR(heard_in(), 0.05, 0.002) << "a dry sink: the device's latency alone";

        // 4096 frames pushed, then 4096 more.
        push_all(*sink,
            { std::make_shared<sample::OwnedAudioSample>(48000, sample::channel_layout::Stereo {},
                  sample::Time { 0, 48000 }, std::vector<float>(2 * 4096, 0.25f)),
                std::make_shared<sample::OwnedAudioSample>(48000, sample::channel_layout::Stereo {},
                    sample::Time { 4096, 48000 }, std::vector<float>(2 * 4096, 0.25f)) });
        EXPECT_NEAR(heard_in(), 0.05 + 8192.0 / 48000, 0.002);
        // The device takes 2048 frames and holds more ahead.
        (void)device->pull<float>(2 * 2048);
        device->latency = 0.06;
        EXPECT_NEAR(heard_in(), 0.06 + 6144.0 / 48000, 0.002);
        // More than it holds: dry again, whatever the device filled with silence.
        (void)device->pull<float>(2 * 10000);
        EXPECT_NEAR(heard_in(), 0.06, 0.002);
    }

    // Sound of another rate than the device's is counted at the device's: a
    // thousand pushes of 1024 values at 44.1 kHz are 23.2 s held, not a
    // frame more for each push.
    TEST(AudioSink, CountsWhatItHoldsAtTheDevicesRate)
    {
        auto device = std::make_shared<FakeDevice>(std::vector<ConfigRange> { { 2, 48000, 48000, SampleFormat::F32 } });
        FakeHost host(device);
        auto sink = AudioSink::create(host);
        ASSERT_TRUE(sink) << sink.error().to_string();
        device->latency = 0.05;

        std::vector<sample::AudioSamplePtr> samples;
        for (std::int64_t i = 0; i < 1000; ++i)
            samples.push_back(std::make_shared<sample::OwnedAudioSample>(44100, sample::channel_layout::Stereo {},
                sample::Time { i * 1024, 44100 }, std::vector<float>(2 * 1024, 0.25f)));
        push_all(*sink, std::move(samples));
        auto const before = std::chrono::steady_clock::now();
        auto const heard = sink->heard_at();
        ASSERT_TRUE(heard);
        EXPECT_NEAR(std::chrono::duration<double>(*heard - before).count(), 0.05 + 1000 * 1024 / 44100.0, 0.002);
    }

    TEST(AudioSink, RefusesHostsWithoutAUsableDevice)
    {
        FakeHost none(nullptr);
        auto missing = AudioSink::create(none);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Default output device is not available");

        auto device = std::make_shared<FakeDevice>(std::vector<ConfigRange> {});
        FakeHost empty(device);
        auto unusable = AudioSink::create(empty);
        ASSERT_FALSE(unusable);
        EXPECT_EQ(unusable.error().to_string(), "No suitable audio output configuration found");

        device->ranges = { { 2, 44100, 48000, SampleFormat::F32 } };
        device->fail_start = true;
        EXPECT_FALSE(AudioSink::create(empty));
    }

    // The sink on the private server's default sink plays a pushed 440 Hz
    // sine: its monitor holds that tone at the pushed level.
    TEST(AudioSink, PlaysAToneIntoTheServersDefaultSink)
    {
        media_test_support::PulseServer server;
        auto sink = AudioSink::create();
        ASSERT_TRUE(sink) << sink.error().to_string();
        EXPECT_EQ(sink->config(), (StreamConfig { 2, 48000 }));

        std::thread recorder;
        std::vector<float> recorded;
        recorder = std::thread([&] { recorded = server.record_monitor(3.0); });
        push_all(*sink, sine(3.0, 0.25f));
        recorder.join();

        auto const tone = media_test_support::find_tone(recorded, 0.2f);
        ASSERT_TRUE(tone) << "no tenth of a second of sound in " << recorded.size() / 2 << " frames";
        EXPECT_NEAR(tone->peak, 0.25f, 0.01f);
        EXPECT_NEAR(tone->crossings, 88, 2);
    }

    // The private server stops for 300 ms while the sink plays a click every
    // 250 ms. Its null sink makes up the time when it runs again, faster
    // than the stream was given sound, so the stream runs dry and starts
    // again later: every click after is heard later by as much, and the sink
    // must tell so. Each click's told instant less its place in the monitor
    // is the same before the stall and after it.
    TEST(AudioSink, TellsTheSoundLaterAfterTheServerStalled)
    {
        using Clock = std::chrono::steady_clock;
        media_test_support::PulseServer server;
        auto sink = AudioSink::create();
        ASSERT_TRUE(sink) << sink.error().to_string();
        auto recording = server.start_monitor_recording(8.0);
        ASSERT_TRUE(recording.delivering());

        // 5 s of 10 ms pushes, each 40 ms ahead of its time; a click opens
        // every 25th.
        constexpr int chunks = 500;
        constexpr int click_every = 25;
        auto const start = Clock::now() + 100ms;
        auto const stall_at = start + 2125ms;
        std::thread staller([&] {
            std::this_thread::sleep_until(stall_at);
            server.stall(300ms);
        });
        std::vector<Clock::time_point> told;
        auto runtime = test_support::current_thread();
        for (int chunk = 0; chunk < chunks; ++chunk) {
            std::this_thread::sleep_until(start + chunk * 10ms - 40ms);
            std::vector<float> values(960);
            if (chunk % click_every == 0) {
                std::fill_n(values.begin(), 192, 0.8f);
                auto const heard = sink->heard_at();
                ASSERT_TRUE(heard) << "chunk " << chunk;
                told.push_back(*heard);
            } else {
                (void)sink->heard_at();
            }
            auto pushed = runtime->block_on(sink->push_sample(std::make_shared<sample::OwnedAudioSample>(
                48000, sample::channel_layout::Stereo {}, sample::Time { chunk * 480, 48000 }, std::move(values))));
            ASSERT_TRUE(pushed) << pushed.error().to_string();
        }
        staller.join();
        auto const recorded = recording.samples();

        // Each click's first loud frame after a tenth of a second of quiet.
        std::vector<double> onsets;
        std::size_t quiet = 0;
        for (std::size_t frame = 0; 2 * frame < recorded.size(); ++frame) {
            if (std::abs(recorded[2 * frame]) > 0.4f) {
                if (quiet >= 4800)
                    onsets.push_back(static_cast<double>(frame) / 48000);
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        ASSERT_EQ(onsets.size(), told.size());
        std::vector<double> before;
        std::vector<double> after;
        std::string offsets;
        for (std::size_t i = 0; i < told.size(); ++i) {
            double const offset = std::chrono::duration<double>(told[i] - start).count() - onsets[i];
            offsets += fmt::format(" {:+.1f}", 1000 * offset);
            auto const pushed = start + static_cast<int>(i) * click_every * 10ms;
            if (pushed + 200ms < stall_at)
                before.push_back(offset);
            else if (pushed > stall_at + 800ms)
                after.push_back(offset);
        }
        ASSERT_GE(before.size(), 5u);
        ASSERT_GE(after.size(), 5u);
        std::ranges::sort(before);
        double const anchor = before[before.size() / 2];
        std::printf("each click told less its place (ms):%s\n", offsets.c_str());
        for (double offset : after)
            EXPECT_NEAR(offset, anchor, 0.010) << "each click told less its place (ms):" << offsets;
    }

}
}
