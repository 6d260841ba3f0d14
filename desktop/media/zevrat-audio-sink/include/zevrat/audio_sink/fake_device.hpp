#pragma once

// A scripted output device for tests: it offers the ranges it is given, can
// fail its listing or its stream, counts how often it was asked, and lets the
// test run the data callback of the stream built on it, as the audio thread
// would.

#include <zevrat/audio_sink/device.hpp>

#include <cstring>
#include <mutex>
#include <vector>

namespace zevrat::audio_sink {

class FakeDevice final : public OutputDevice, public std::enable_shared_from_this<FakeDevice> {
public:
    explicit FakeDevice(std::vector<ConfigRange> ranges)
        : ranges(std::move(ranges))
    {
    }

    std::string name() const override { return "fake"; }
    Result<std::vector<ConfigRange>> supported_output_configs() override;
    Result<std::unique_ptr<OutputStream>> build_output_stream(
        StreamConfig const&, SampleFormat, DataCallback, ErrorCallback) override;

    // Runs the built stream's data callback on a buffer of `count` values
    // prefilled with `garbage` bytes, and returns the buffer. Requires a
    // started stream that is still alive.
    template<typename T> std::vector<T> pull(std::size_t count, unsigned char garbage = 0xab)
    {
        std::vector<T> buffer(count);
        std::memset(buffer.data(), garbage, count * sizeof(T));
        run_callback({ built_format, buffer.data(), count });
        return buffer;
    }
    void raise_stream_error(std::string const& message);

    // The script.
    std::vector<ConfigRange> ranges;
    // The listing with this number (counting from 1) fails.
    int fail_listing_at { 0 };
    bool fail_build { false };
    bool fail_start { false };
    // What the stream tells of its latency and of its underflows.
    std::optional<double> latency;
    std::uint64_t underflows { 0 };

    // What happened.
    int listings { 0 };
    std::optional<StreamConfig> built_config;
    SampleFormat built_format { SampleFormat::F32 };
    bool started { false };
    bool stream_alive { false };
    // Calls of `start`, and of `pause` on a running stream.
    int starts { 0 };
    int pauses { 0 };

private:
    friend class FakeStream;
    void run_callback(OutputBuffer const&);

    std::mutex m_mutex;
    DataCallback m_data;
    ErrorCallback m_error;
};

class FakeHost final : public Host {
public:
    explicit FakeHost(std::shared_ptr<OutputDevice> device)
        : m_device(std::move(device))
    {
    }
    std::shared_ptr<OutputDevice> default_output_device() override { return m_device; }

private:
    std::shared_ptr<OutputDevice> m_device;
};

}
