#include <zevrat/test_support/temp_dir.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zevrat::test_support {

TempDir::TempDir(std::string_view prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // A child that is still ending may write into the folder while it goes
    // (a sound client's settings below a HOME of the test's): the removal is
    // tried again until nothing is left, for a second at most.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        if (!std::filesystem::exists(m_path, ignored))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void write_file(std::filesystem::path const& path, std::string const& contents)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}
