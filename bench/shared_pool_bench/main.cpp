// shared_pool_bench: p50/p99 of handing one buffer from a producer process to
// a consumer process, by shared-pool reference and by pipe, in the same run.
//
// Each round, measured in the producer: fill the buffer, hand it over, wait
// for the consumer's acknowledgement. The consumer opens the reference (or
// reads the pipe), checks the first and last bytes, reads every byte, and
// acknowledges. Usage: shared_pool_bench [rounds]
//
// A third line per size fills and reads the same bytes in one process, with
// no hand-over at all: both methods pay for it, so it is the shared pool's
// floor, and its share of the pipe's figure bounds the ratio the pool can
// reach. A last line per size gives both ratios to the pipe at p50.

#include <zevrat/json/json.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include "../common/fd_io.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zevrat;
using Clock = std::chrono::steady_clock;

namespace {

using zevrat::bench::read_all;
using zevrat::bench::write_all;

// Reads every byte, so the consumer pays for touching the data either way.
std::uint64_t checksum(std::byte const* data, std::size_t size)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    return sum;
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
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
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
    std::printf("%-34s p50 %9.1f us   p99 %9.1f us\n", label.c_str(), f.p50_us, f.p99_us);
    std::fflush(stdout);
}

// Runs the producer in a child (so nothing of the consumer's is shared with
// it) and the consumer here; the child prints its figures and sends them back
// on the socket after the last round.
template<typename Producer, typename Consumer> Figures run(std::string const& label, Producer producer, Consumer consumer)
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
        ::close(sockets[1]);
        ::close(pipe_fds[0]);
        auto f = figures(producer(sockets[0], pipe_fds[1]));
        print(label, f);
        std::_Exit(write_all(sockets[0], &f, sizeof f) ? 0 : 5);
    }
    ::close(sockets[0]);
    ::close(pipe_fds[1]);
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

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    std::printf("shared_pool_bench: %d rounds per line, producer and consumer in two processes\n", rounds);
    std::string scope = "bench" + std::to_string(::getpid());

    for (std::size_t size : { std::size_t(3840), std::size_t(8294400) }) {
        auto label = [&](char const* method) { return std::string(method) + " " + std::to_string(size) + " bytes"; };
        Figures floor { 0, 0 };

        {
            std::vector<std::byte> data(size);
            std::vector<double> latencies;
            for (int round = 0; round < rounds; ++round) {
                auto start = Clock::now();
                fill(data.data(), size, round);
                bool ok = check(data.data(), size, round);
                volatile auto sum = checksum(data.data(), size);
                (void)sum;
                if (!ok)
                    return 4;
                latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            floor = figures(std::move(latencies));
            print(label("fill and read alone"), floor);
        }

        // Shared pool: the reference travels as one JSON line, prefixed by its length.
        auto pool = run(label("shared pool"),
            [&](int socket, int) {
                shared_pool::ProducerPoolOptions options;
                options.scope = scope;
                options.drop_delay_ms = 0;
                auto pool = std::move(shared_pool::ProducerPool::create(options)).value();
                return produce(rounds, [&](int round) {
                    auto buffer = pool.allocate(size);
                    if (!buffer)
                        return false;
                    fill((*buffer)->data_mut().data(), size, round);
                    auto text = json::to_text((*buffer)->reference());
                    auto length = static_cast<std::uint32_t>(text.size());
                    std::string message(reinterpret_cast<char const*>(&length), 4);
                    message += text;
                    // The buffer goes back to the pool now; the consumer's lock
                    // keeps it from reuse until the consumer is done.
                    return write_all(socket, message.data(), message.size());
                }, socket);
            },
            [&](int socket, int) {
                shared_pool::ConsumerPool pool;
                for (int round = 0; round < rounds; ++round) {
                    std::uint32_t length = 0;
                    std::string text;
                    if (!read_all(socket, &length, 4))
                        return;
                    text.resize(length);
                    if (!read_all(socket, text.data(), length))
                        return;
                    auto reference = json::from_text<shared_pool::SharedBufferRef>(text);
                    auto view = reference ? pool.open(*reference) : Result<std::unique_ptr<shared_pool::SharedBufferView>>(Error("bad reference"));
                    bool ok = view && *view && check((*view)->data().data(), size, round);
                    volatile auto sum = ok ? checksum((*view)->data().data(), size) : 0;
                    (void)sum;
                    if (view && *view)
                        view->reset();
                    char ack = ok ? 'k' : 'x';
                    write_all(socket, &ack, 1);
                }
            });

        // Pipe: the same bytes through a pipe, the acknowledgement on the socket.
        auto pipe = run(label("pipe"),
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
        std::printf("%-34s p50 %9.3fx  (floor alone %.3fx)\n", label("pool / pipe").c_str(),
            pool.p50_us / pipe.p50_us, floor.p50_us / pipe.p50_us);
    }
    shared_pool::remove_scope_objects(scope);
    return 0;
}
