#pragma once

// A small file system of a test's own: a tmpfs mounted on a folder, to fill
// up while the code under test writes to it. Needs the right to mount (root);
// a test without it skips.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zevrat::test_support {

class SmallDisk {
public:
    // A tmpfs of `kilobytes` on `root / "small"`, and of at most `inodes`
    // entries when that is not 0; unmounted when the object ends.
    SmallDisk(std::filesystem::path const& root, int kilobytes, std::uint32_t inodes = 0);
    ~SmallDisk();
    SmallDisk(SmallDisk const&) = delete;
    SmallDisk& operator=(SmallDisk const&) = delete;

    bool mounted() const { return m_mounted; }
    std::string const& error() const { return m_error; }
    std::filesystem::path const& path() const { return m_path; }

    // Takes every byte still free with a file of its own, "filler".
    void fill() const;
    // Gives the filler's bytes back.
    void free() const;

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
    std::string m_error;
};

}
