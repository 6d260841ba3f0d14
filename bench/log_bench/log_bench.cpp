// Throughput and latency of an info record through the installed logger:
// records per second and the 99th-percentile latency of one logging call,
// from 1 and 8 threads, with the file output alone and with the terminal
// output too (its streams pointed at /dev/null so the console is not measured).

#include "../common/bench_main.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/log/file_output.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/log/terminal.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace log_bench {

namespace {

using Clock = std::chrono::steady_clock;
namespace log = zevrat::log;

// The result of one measured run. The rate covers all threads together, while the percentile is
// taken over single calls.
struct Figures {
    double records_per_second;
    double p99_ns;
};

// Both counts must be at least 1: with no samples, the percentile iterator would equal `end()` and
// could not be dereferenced.
Figures run(int threads, int records_per_thread)
{
    // Sized before any thread starts and never resized, so each worker can hold a reference to its
    // own element and append without a lock.
    std::vector<std::vector<std::int64_t>> latencies(threads);
    std::vector<std::thread> workers;
    auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the worker runs.
        workers.emplace_back([&, t] {
            auto& mine = latencies[t];
            // Reserved up front so that no reallocation falls between the logging calls and lowers
            // the throughput.
            mine.reserve(records_per_thread);
            for (int i = 0; i < records_per_thread; ++i) {
                auto before = Clock::now();
                ZV_INFO("zevrat::bench", "Recorded frame {} of track {} in {} ms", i, t, 16.6);
                mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Read after the joins, so the span covers starting the threads and waiting for the slowest
    // one.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<std::int64_t> all;
    for (auto& mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    // Zero-based rank: 400000 samples give index 396000, leaving 3999 samples after it.
    auto p99 = all.begin() + static_cast<std::ptrdiff_t>(all.size() * 99 / 100);
    // Puts the value of that rank in place without a full sort; `p99` stays valid because elements
    // only move within the vector.
    std::nth_element(all.begin(), p99, all.end());
    return { static_cast<double>(all.size()) / seconds, static_cast<double>(*p99) };
}

}

} // namespace log_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace log_bench;
    // The process id keeps benches running at the same time in separate directories.
    auto dir = std::filesystem::temp_directory_path() / ("zevrat-log-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    for (bool with_terminal : { false, true }) {
        for (int threads : { 1, 8 }) {
            // Each combination logs into its own directory, such as `8-terminal`.
            auto session = dir / (std::to_string(threads) + (with_terminal ? "-terminal" : "-file"));
            std::filesystem::create_directories(session);
            std::vector<std::unique_ptr<log::LogOutput>> outputs;
            if (with_terminal) {
                outputs.push_back(std::make_unique<log::terminal::TerminalOutput>(log::Level::Info, "bench",
                    log::terminal::Stream::for_fd(null_fd, log::terminal::ColorChoice::Always),
                    log::terminal::Stream::for_fd(null_fd, log::terminal::ColorChoice::Always)));
            }
            outputs.push_back(log::FileOutput::create(log::Level::Info, "bench", session).value());
            log::logger::LoggerConfig config;
            config.process_name = "bench";
            log::set_sink(std::make_shared<log::logger::Logger>(config, std::move(outputs)));

            run(threads, 2000); // warm-up
            // The total stays at 400000 records: 8 threads write 50000 each.
            auto figures = run(threads, 400000 / threads);
            std::printf("%-16s %d thread%s: %10.0f records/s, p99 %7.0f ns\n", with_terminal ? "file+terminal" : "file",
                threads, threads == 1 ? " " : "s", figures.records_per_second, figures.p99_ns);
        }
    }
    // The sink is replaced before the descriptor is closed and the directory removed, so later
    // records go to stderr instead.
    log::set_sink(log::make_stderr_sink(log::Level::Info));
    ::close(null_fd);
    std::filesystem::remove_all(dir);
    return 0;
}
