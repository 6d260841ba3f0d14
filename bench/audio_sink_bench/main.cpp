// audio_sink_bench: how closely the null output device keeps real time. It
// pulls from its data callback on a thread of its own; this runs it for a
// few seconds and prints the values taken per second against the rate its
// configuration asks (channels x frames per second), measured from the first
// block, as a loaded machine may start the device's thread late. Usage:
// audio_sink_bench [seconds]

#include <zevrat/audio_sink/config.hpp>
#include <zevrat/audio_sink/device.hpp>

#include "../common/bench_main.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace audio_sink_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;

}

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace audio_sink_bench;
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    auto device = audio_sink::null_host()->default_output_device();
    if (!device)
        return 1;
    auto chosen = audio_sink::choose_output_config(*device);
    if (!chosen) {
        std::fprintf(stderr, "audio_sink_bench: %s\n", chosen.error().to_string().c_str());
        return 1;
    }
    std::atomic<std::size_t> values { 0 };
    std::atomic<Clock::rep> first_block { 0 };
    auto stream = device->build_output_stream(
        chosen->config, chosen->format,
        [&](audio_sink::OutputBuffer const& buffer) {
            if (values == 0)
                first_block = Clock::now().time_since_epoch().count();
            values += buffer.count;
        },
        [](std::string const&) {});
    if (!stream || !(*stream)->start()) {
        std::fprintf(stderr, "audio_sink_bench: the null device's stream did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stream->reset();
    auto ended = Clock::now();
    auto started = Clock::time_point(Clock::duration(first_block.load()));
    double elapsed = std::chrono::duration<double>(ended - started).count();
    double expected = static_cast<double>(chosen->config.channels) * chosen->config.rate;
    double taken = static_cast<double>(values.load()) / elapsed;
    std::printf("audio_sink_bench: null device, %u channels at %u Hz, %.2f s from the first block\n",
        static_cast<unsigned>(chosen->config.channels), static_cast<unsigned>(chosen->config.rate), elapsed);
    std::printf("  values taken per second %12.0f, asked %12.0f, ratio %.3f\n", taken, expected, taken / expected);
    return 0;
}
