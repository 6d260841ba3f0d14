// Prints the speed of our portable BLAKE3 beside `b3sum --num-threads 1` on
// the same 512 MiB file (goal: at least a fifth of its speed). The file is
// written once into a temporary folder and removed at the end; both sides
// read it from the page cache, best of three runs each.
//
// Usage: tasks_bench [MiB]

#include "../common/timing.hpp"

#include <zevrat/task/blake3.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zevrat;

int main(int argc, char** argv)
{
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    auto dir = std::filesystem::temp_directory_path() / ("tasks_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "input.bin";
    {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 13);
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < mib; ++i) {
            block[0] = char(i);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }

    std::string ours;
    double ours_ms = bench::best_ms(3, [&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        task::Blake3 hasher;
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
            hasher.update(std::span(reinterpret_cast<std::uint8_t const*>(buffer.data()), std::size_t(in.gcount())));
        ours = task::to_hex(hasher.finalize());
    });

    std::string command = "b3sum --num-threads 1 --no-names " + path.string() + " > " + (dir / "b3sum.txt").string();
    double theirs_ms = bench::best_ms(3, [&] {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "b3sum failed\n");
    });
    std::string theirs;
    std::ifstream(dir / "b3sum.txt") >> theirs;
    std::filesystem::remove_all(dir);

    double seconds_ours = ours_ms / 1000, seconds_theirs = theirs_ms / 1000;
    std::printf("BLAKE3 of %zu MiB: ours %.0f ms (%.0f MiB/s), b3sum --num-threads 1 %.0f ms (%.0f MiB/s); "
                "ours at %.2f of b3sum's speed (goal >= 0.20); digests %s\n",
        mib, ours_ms, double(mib) / seconds_ours, theirs_ms, double(mib) / seconds_theirs, theirs_ms / ours_ms,
        ours == theirs ? "agree" : "DIFFER");
    return ours == theirs ? 0 : 1;
}
