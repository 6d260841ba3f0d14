#pragma once

// A private temporary folder per test, and whole-file reads and writes for
// the files a test prepares or checks.

#include <filesystem>
#include <string>
#include <string_view>

namespace zevrat::test_support {

// A fresh folder under the system's temporary folder, named `<prefix>-XXXXXX`;
// it and everything in it are removed when the value goes. Throws when the
// folder cannot be made, which fails the test that asked for it.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "zevrat-test");
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Writes `contents` as the whole file, making its parent folders first.
void write_file(std::filesystem::path const& path, std::string const& contents);

// The whole file's bytes; empty when it cannot be read.
std::string read_file(std::filesystem::path const& path);

}
