#pragma once

// The audio output device layer the sink plays through: a host gives the
// default output device; a device lists the configurations it supports and
// builds output streams that pull interleaved samples from a data callback.
//
// Back-ends: PulseAudio (the server's default sink, through a threaded main
// loop), a null device that consumes at its rate on its own thread when no
// server answers, and a scripted fake for tests (fake_device.hpp).
//
// Threads: callbacks run on the back-end's own audio thread, never on a
// runtime thread; they may block briefly (a lock) but must not wait for
// asynchronous work. A stream stops when it is dropped, and no callback runs
// after its destructor returns.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::audio_sink {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "F32", "I16", ...
std::string_view format_name(SampleFormat);
std::size_t bytes_per_sample(SampleFormat);

// One configuration range a device supports.
struct ConfigRange {
    std::uint16_t channels { 0 };
    std::uint32_t min_rate { 0 };
    std::uint32_t max_rate { 0 };
    SampleFormat format { SampleFormat::F32 };

    bool contains(std::uint32_t rate) const { return min_rate <= rate && rate <= max_rate; }
    std::string debug() const;
    bool operator==(ConfigRange const&) const = default;
};

// What a stream is built for. The buffer size is left to the back-end.
struct StreamConfig {
    std::uint16_t channels { 0 };
    std::uint32_t rate { 0 };

    std::string debug() const;
    bool operator==(StreamConfig const&) const = default;
};

// The device's buffer for one callback: `count` interleaved values of
// `format`, to be filled completely.
struct OutputBuffer {
    SampleFormat format;
    void* data;
    std::size_t count;

    template<typename T> std::span<T> as() const { return { static_cast<T*>(data), count }; }
};

using DataCallback = std::function<void(OutputBuffer const&)>;
// Called with the back-end's description of a stream failure.
using ErrorCallback = std::function<void(std::string const&)>;

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Starts pulling from the data callback, or resumes after `pause`.
    virtual Result<void> start() = 0;
    // Stops pulling until the next `start`; the stream stays open and what the
    // device already holds plays after the resume. A stream that is not
    // running is left as it is.
    virtual Result<void> pause() = 0;
    // How long a value the data callback gives next takes to be heard, as the
    // back-end reckons it now: what the device holds ahead of it and the
    // device's own way out. None when the back-end cannot tell (yet).
    virtual std::optional<double> latency() { return std::nullopt; }
    // How often the device ran out of what it was given and played silence
    // of its own since the stream was built.
    virtual std::uint64_t underflows() { return 0; }
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual std::string name() const = 0;
    // Asked afresh on every call; may fail.
    virtual Result<std::vector<ConfigRange>> supported_output_configs() = 0;
    virtual Result<std::unique_ptr<OutputStream>> build_output_stream(
        StreamConfig const&, SampleFormat, DataCallback, ErrorCallback)
        = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // None when the host has no output device.
    virtual std::shared_ptr<OutputDevice> default_output_device() = 0;
};

// The PulseAudio host when a server answers (PULSE_SERVER or the user's
// default), otherwise the null host; the fall-back is logged once per process.
std::shared_ptr<Host> default_host();
// The PulseAudio host, or the error of connecting to the server.
Result<std::shared_ptr<Host>> pulse_host();
// A host whose one device takes 48000 Hz stereo float and discards it at
// real-time pace.
std::shared_ptr<Host> null_host();

}
