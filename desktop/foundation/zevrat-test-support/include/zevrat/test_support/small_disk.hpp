#pragma once

// A file system that fills: a tmpfs of a given size mounted on a folder of
// the test's own, for writers that must meet a full disk. Mounting needs the
// right to mount; a test without it is skipped (`mounted` is false and
// `error` says why).

#include <filesystem>
#include <string>

namespace zevrat::test_support {

class SmallDisk {
public:
    // A tmpfs of `kilobytes` on `root`/"small", unmounted when this goes.
    SmallDisk(std::filesystem::path const& root, int kilobytes);
    ~SmallDisk();
    SmallDisk(SmallDisk const&) = delete;
    SmallDisk& operator=(SmallDisk const&) = delete;

    bool mounted() const { return m_mounted; }
    std::string const& error() const { return m_error; }
    std::filesystem::path const& path() const { return m_path; }

    // Takes every byte still free with a file of its own, "filler".
    void fill() const;

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
    std::string m_error;
};

}
