// shared_pool_bench: p50/p99 of handing one buffer from a producer process to
// a consumer process, by shared-pool reference and by pipe, in the same run.
//
// Each round, measured in the producer: fill the buffer, hand it over, wait
// for the consumer's acknowledgement. The consumer opens the reference (or
// reads the pipe), checks the first and last bytes, reads every byte, and
// acknowledges. Usage: shared_pool_bench [rounds]
//
// A first line per size fills and reads a pool buffer in one process, with
// no hand-over at all: both methods pay for it, so it is the shared pool's
// floor, and its share of the pipe's figure bounds the ratio the pool can
// reach. Both methods then run twice: with both processes on one CPU (no
// cache lines cross between cores, and a hand-over is two switches on that
// CPU) and with each process on a CPU of its own (the bytes cross between
// cores' caches, and each hand-over wakes the other CPU). The CPUs are the
// first two this process may run on. The indented lines around the pool's
// line, the producer's fill and the consumer's open, check and read alone,
// show what of the round is the hand-over itself. A last line per placement gives both ratios to
// the pipe at p50.

#include <zevrat/json/json.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include "../common/bench_main.hpp"
#include "../common/fd_io.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace shared_pool_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;

namespace {

using zevrat::bench::read_all;
using zevrat::bench::write_all;

// Reads every byte, so the consumer pays for touching the data either way.
// Eight independent sums let the read run at memory speed: one running sum
// is a chain of a million dependent additions at 8 MB, which took longer than
// the memory it reads and made the consumer's share of a round compute-bound.
std::uint64_t checksum(std::byte const* data, std::size_t size)
{
    constexpr std::size_t lanes = 8;
    std::uint64_t sums[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes * 8 <= size; i += lanes * 8)
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, data + i + lane * 8, 8);
            sums[lane] += word;
        }
    std::uint64_t sum = 0;
    for (auto lane_sum : sums)
        sum += lane_sum;
    for (; i < size; ++i)
        sum += static_cast<std::uint64_t>(data[i]);
    return sum;
}

double elapsed_us(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Reads one length-prefixed reference, in a single read when it has arrived
// whole, as it does: the producer writes it at once and sends nothing more
// until the acknowledgement, so bytes past its end would be a fault.
bool read_message(int socket, std::string& text)
{
    char bytes[512];
    std::size_t got = 0;
    while (got < 4) {
        auto n = ::read(socket, bytes + got, sizeof bytes - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    std::uint32_t length = 0;
    std::memcpy(&length, bytes, 4);
    if (got - 4 > length)
        return false;
    text.assign(bytes + 4, got - 4);
    auto have = text.size();
    text.resize(length);
    return read_all(socket, text.data() + have, length - have);
}

struct Figures {
    double p50_us;
    double p99_us;
};

Figures figures(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return { samples[samples.size() / 2], samples[samples.size() * 99 / 100] };
}

// The producer side of one method; returns the round latencies in microseconds.
template<typename HandOver> std::vector<double> produce(int rounds, HandOver hand_over, int ack_fd)
{
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        if (!hand_over(round))
            std::exit(2);
        char ack = 0;
        if (!read_all(ack_fd, &ack, 1) || ack != 'k')
            std::exit(3);
        latencies.push_back(elapsed_us(start));
    }
    return latencies;
}

void fill(std::byte* data, std::size_t size, int round)
{
    std::memset(data, round & 0xFF, size);
    data[size - 1] = std::byte(static_cast<unsigned char>(~round & 0xFF));
}

bool check(std::byte const* data, std::size_t size, int round)
{
    return data[0] == std::byte(static_cast<unsigned char>(round & 0xFF))
        && data[size - 1] == std::byte(static_cast<unsigned char>(~round & 0xFF));
}

void print(std::string const& label, Figures f)
{
    std::printf("%-50s p50 %9.1f us   p99 %9.1f us\n", label.c_str(), f.p50_us, f.p99_us);
    std::fflush(stdout);
}

// Where the two processes run: a CPU each, the same one for both when they
// are equal.
struct Placement {
    int producer_cpu;
    int consumer_cpu;
};

void pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
        std::exit(1);
}

// The first two CPUs this process may run on; the second is absent on a
// single-CPU mask.
std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

// Runs the producer in a child (so nothing of the consumer's is shared with
// it) and the consumer here; the child prints its figures and sends them back
// on the socket after the last round.
template<typename Producer, typename Consumer>
Figures run(std::string const& label, Placement placement, Producer producer, Consumer consumer)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        std::exit(1);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        std::exit(1);
    std::fflush(stdout); // the child must not print this process's pending output again
    auto child = ::fork();
    if (child == 0) {
        pin_to(placement.producer_cpu);
        ::close(sockets[1]);
        ::close(pipe_fds[0]);
        auto f = figures(producer(sockets[0], pipe_fds[1]));
        print(label, f);
        std::_Exit(write_all(sockets[0], &f, sizeof f) ? 0 : 5);
    }
    ::close(sockets[0]);
    ::close(pipe_fds[1]);
    pin_to(placement.consumer_cpu);
    consumer(sockets[1], pipe_fds[0]);
    Figures f { 0, 0 };
    bool received = read_all(sockets[1], &f, sizeof f);
    ::close(sockets[1]);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s: producer failed (%d)\n", label.c_str(), status);
    return f;
}

// One placement's pool and pipe lines and their ratio line.
void compare(std::size_t size, int rounds, std::string const& scope, Placement placement, Figures floor)
{
    auto label = [&](char const* method) { return std::string(method) + " " + std::to_string(size) + " bytes"; };

    // Shared pool: the reference travels as one JSON line, prefixed by its length.
    std::vector<double> consumer_work;
    auto pool = run(label("shared pool"), placement,
        [&](int socket, int) {
            shared_pool::ProducerPoolOptions options;
            options.scope = scope;
            options.drop_delay_ms = 0;
            auto pool = std::move(shared_pool::ProducerPool::create(options)).value();
            std::vector<double> fills;
            auto latencies = produce(rounds, [&](int round) {
                auto buffer = pool.allocate(size);
                if (!buffer)
                    return false;
                auto start = Clock::now();
                fill((*buffer)->data_mut().data(), size, round);
                fills.push_back(elapsed_us(start));
                auto text = json::to_text((*buffer)->reference());
                auto length = static_cast<std::uint32_t>(text.size());
                std::string message(reinterpret_cast<char const*>(&length), 4);
                message += text;
                // The buffer goes back to the pool now; the consumer's lock
                // keeps it from reuse until the consumer is done.
                return write_all(socket, message.data(), message.size());
            }, socket);
            print(label("  producer's fill"), figures(std::move(fills)));
            return latencies;
        },
        [&](int socket, int) {
            shared_pool::ConsumerPool pool;
            for (int round = 0; round < rounds; ++round) {
                std::string text;
                if (!read_message(socket, text))
                    return;
                auto start = Clock::now();
                auto reference = json::from_text<shared_pool::SharedBufferRef>(text);
                auto view = reference ? pool.open(*reference) : Result<std::unique_ptr<shared_pool::SharedBufferView>>(Error("bad reference"));
                bool ok = view && *view && check((*view)->data().data(), size, round);
                volatile auto sum = ok ? checksum((*view)->data().data(), size) : 0;
                (void)sum;
                if (view && *view)
                    view->reset();
                consumer_work.push_back(elapsed_us(start));
                char ack = ok ? 'k' : 'x';
                write_all(socket, &ack, 1);
            }
        });
    print(label("  consumer's open, check and read"), figures(std::move(consumer_work)));

    // Pipe: the same bytes through a pipe, the acknowledgement on the socket.
    auto pipe = run(label("pipe"), placement,
        [&](int socket, int pipe) {
            std::vector<std::byte> data(size);
            return produce(rounds, [&](int round) {
                fill(data.data(), size, round);
                return write_all(pipe, data.data(), size);
            }, socket);
        },
        [&](int socket, int pipe) {
            std::vector<std::byte> data(size);
            for (int round = 0; round < rounds; ++round) {
                if (!read_all(pipe, data.data(), size))
                    return;
                bool ok = check(data.data(), size, round);
                volatile auto sum = checksum(data.data(), size);
                (void)sum;
                char ack = ok ? 'k' : 'x';
                write_all(socket, &ack, 1);
            }
        });
    // The floor's share bounds the ratio: the pool can only add to it.
    std::printf("%-50s p50 %9.3fx  (floor alone %.3fx)\n", label("pool / pipe").c_str(), pool.p50_us / pipe.p50_us,
        floor.p50_us / pipe.p50_us);
}

}

} // namespace shared_pool_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace shared_pool_bench;
    int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    std::printf("shared_pool_bench: %d rounds per line, producer and consumer in two processes\n", rounds);
    std::string scope = "bench" + std::to_string(::getpid());
    std::string floor_scope = scope + "floor";
    auto cpus = allowed_cpus();
    if (cpus.empty())
        return 1;
    std::vector<Placement> placements { { cpus[0], cpus[0] } };
    if (cpus.size() > 1)
        placements.push_back({ cpus[0], cpus[1] });

    for (std::size_t size : { std::size_t(3840), std::size_t(8294400) }) {
        Figures floor { 0, 0 };
        {
            pin_to(cpus[0]);
            // A buffer of a pool of this process's own: the same kind of
            // memory, at the same offset after the header, as the pool's.
            shared_pool::ProducerPoolOptions options;
            options.scope = floor_scope;
            auto pool = std::move(shared_pool::ProducerPool::create(options)).value();
            auto buffer = std::move(pool.allocate(size)).value();
            auto* data = buffer->data_mut().data();
            std::vector<double> latencies;
            for (int round = 0; round < rounds; ++round) {
                auto start = Clock::now();
                fill(data, size, round);
                bool ok = check(data, size, round);
                volatile auto sum = checksum(data, size);
                (void)sum;
                if (!ok)
                    return 4;
                latencies.push_back(elapsed_us(start));
            }
            floor = figures(std::move(latencies));
            print("fill and read alone " + std::to_string(size) + " bytes", floor);
        }
        for (auto placement : placements) {
            if (placement.producer_cpu == placement.consumer_cpu)
                std::printf("both processes on CPU %d:\n", placement.producer_cpu);
            else
                std::printf("producer on CPU %d, consumer on CPU %d:\n", placement.producer_cpu, placement.consumer_cpu);
            compare(size, rounds, scope, placement, floor);
        }
    }
    shared_pool::remove_scope_objects(scope);
    shared_pool::remove_scope_objects(floor_scope);
    return 0;
}
