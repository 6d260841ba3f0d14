/*
 * Checks the file digest against the sha256sum command for a range of sizes, then the error texts
 * for a missing file and for a digest that does not match. Files are made in a temporary folder,
 * and the generator has a fixed seed, so each run hashes the same bytes.
 */
#include <zevrat/async_archive/file_digest.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace zevrat::async_archive {
namespace {

    using test_support::TempDir;

    // Keeps the 64 hex digits at the start of the output line and drops the file name after them.
    // If the command gives no output the result is empty, and the comparison with a 64-character
    // digest fails.
    std::string sha256sum(std::filesystem::path const& file)
    {
        std::string output;
        if (FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
            char buffer[256];
            if (std::fgets(buffer, sizeof buffer, pipe))
                output = buffer;
            ::pclose(pipe);
        }
        return output.substr(0, 64);
    }

    // Sizes around the 8192-byte read buffer and the 64-byte hash block.
    TEST(ModuleFileDigest, EqualsSha256sumForEverySize)
    {
        TempDir dir;
        std::mt19937 random(7);
        // The last size is 24641 bytes: three full buffers, then one hash block and a single byte.
        for (std::size_t size : { 0u, 1u, 63u, 64u, 8191u, 8192u, 8193u, 3u * 8192u + 65u }) {
            SCOPED_TRACE(size);
            auto file = dir / fmt::format("model-{}.bin", size);
            {
                // The inner scope closes the stream, so all bytes are in the file before it is
                // hashed.
                std::ofstream out(file, std::ios::binary);
                for (std::size_t i = 0; i < size; ++i)
                    out.put(static_cast<char>(random()));
            }
            auto digest = module_file_digest(file);
            ASSERT_TRUE(digest) << digest.error().to_string();
            EXPECT_EQ(digest->size(), 64u);
            EXPECT_EQ(*digest, sha256sum(file));
            EXPECT_TRUE(verify_module_file(file, *digest));
        }
    }

    TEST(ModuleFileDigest, FailuresAndMismatches)
    {
        TempDir dir;
        auto missing = module_file_digest(dir / "missing.bin");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
        auto unverified = verify_module_file(dir / "missing.bin", "");
        ASSERT_FALSE(unverified);
        EXPECT_EQ(unverified.error().to_string(), "unable to hash module: No such file or directory (os error 2)");

        auto file = dir / "empty.bin";
        std::ofstream(file).close();
        constexpr std::string_view empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        // With no bytes to read, the loop ends at its first read and the digest is that of empty
        // input.
        EXPECT_EQ(*module_file_digest(file), empty_digest);
        std::string upper(empty_digest);
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The same digest in capitals must be refused, and the error quotes both spellings.
        auto mismatch = verify_module_file(file, upper);
        ASSERT_FALSE(mismatch);
        EXPECT_EQ(mismatch.error().to_string(),
            fmt::format("invalid module checksum. expected \"{}\", got \"{}\"", upper, empty_digest));
    }

}
}
