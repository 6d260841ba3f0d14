/*
 * Mounts a size-limited tmpfs below a given root for the object's lifetime, and fills or frees it
 * through one filler file.
 */
#include <zevrat/test_support/small_disk.hpp>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace zevrat::test_support {

SmallDisk::SmallDisk(std::filesystem::path const& root, int kilobytes, std::uint32_t inodes)
    : m_path(root / "small")
{
    std::filesystem::create_directories(m_path);
    auto options = "size=" + std::to_string(kilobytes) + "k";
    if (inodes != 0)
        options += ",nr_inodes=" + std::to_string(inodes);
    // A failed mount does not throw: the reason is kept, and the destructor then unmounts nothing.
    if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0)
        m_mounted = true;
    else
        m_error = std::strerror(errno);
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH lets the unmount succeed while files on it are still open.
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const
{
    std::ofstream filler(m_path / "filler", std::ios::binary | std::ios::app);
    std::vector<char> block(4096, 'x');
    // Flushing each block makes a full disk set the stream's error state, which ends the loop at
    // the next write.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
        filler.flush();
}

void SmallDisk::free() const
{
    std::error_code ignored;
    std::filesystem::remove(m_path / "filler", ignored);
}

}
