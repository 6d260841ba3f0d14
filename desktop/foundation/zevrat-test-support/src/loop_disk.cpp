#include <zevrat/test_support/loop_disk.hpp>

#include <zevrat/test_support/shell.hpp>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zevrat::test_support {

namespace {
    std::string quoted(std::filesystem::path const& path) { return "'" + path.string() + "'"; }

    // Makes an empty ext4 image of `megabytes` at `image`; the tools' words
    // when it fails.
    std::string make_image(std::filesystem::path const& image, int megabytes)
    {
        std::error_code ignored;
        std::filesystem::remove(image, ignored);
        auto said = run_shell("truncate -s " + std::to_string(megabytes) + "M " + quoted(image)
            + " && mkfs.ext4 -q -F " + quoted(image) + " && echo made");
        return said.ends_with("made\n") ? std::string() : said;
    }
}

// A tmpfs holding the images, big enough for the first image, its copy at a
// power cut and a fresh one (they are sparse). The last disk that uses it
// unmounts it lazily: a loop device still attached keeps its image.
struct LoopDisk::Images {
    std::filesystem::path folder;
    bool own_mount = false;

    Images(std::filesystem::path const& root, std::string const& name, int megabytes)
        : folder(root / (name + "-images"))
    {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        auto const options = "size=" + std::to_string(3 * megabytes + 16) + "m,mode=0700";
        own_mount = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Images()
    {
        if (own_mount)
            ::umount2(folder.c_str(), MNT_DETACH);
    }
    Images(Images const&) = delete;
    Images& operator=(Images const&) = delete;
};

LoopDisk::LoopDisk(std::filesystem::path const& root, int megabytes, std::string const& name)
    : m_root(root)
    , m_name(name)
    , m_megabytes(megabytes)
{
    if (::geteuid() != 0) {
        m_error = "not root";
        return;
    }
    m_images = std::make_shared<Images>(root, name, megabytes);
    m_image = m_images->folder / (name + ".img");
    m_error = make_image(m_image, megabytes);
    if (m_error.empty())
        attach(m_image, root / name);
}

LoopDisk::~LoopDisk() { detach(); }

bool LoopDisk::attach(std::filesystem::path const& image, std::filesystem::path const& at)
{
    m_image = image;
    m_path = at;
    std::filesystem::create_directories(at);
    auto device = run_shell("losetup -f --show " + quoted(image));
    if (!device.starts_with("/dev/loop")) {
        m_error = "losetup: " + device;
        return false;
    }
    device.pop_back();
    m_device = device;
    if (::mount(m_device.c_str(), at.c_str(), "ext4", 0, "commit=60") != 0) {
        m_error = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    m_mounted = true;
    m_error.clear();
    return true;
}

void LoopDisk::detach()
{
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    m_mounted = false;
    if (!m_device.empty())
        run_shell("losetup -d " + m_device);
    m_device.clear();
}

std::unique_ptr<LoopDisk> LoopDisk::power_cut() const
{
    std::unique_ptr<LoopDisk> after(new LoopDisk());
    after->m_root = m_root;
    after->m_images = m_images;
    after->m_name = m_name + "-after-cut";
    after->m_megabytes = m_megabytes;
    auto const image = m_images->folder / (after->m_name + ".img");
    // The loop device writes through to its image: a copy holds what reached
    // the disk, and nothing still in the page cache above it.
    auto copied = run_shell("cp --sparse=always " + quoted(m_image) + " " + quoted(image) + " && echo copied");
    if (!copied.ends_with("copied\n")) {
        after->m_error = "cp: " + copied;
        return after;
    }
    after->m_check_report = run_shell("fsck.ext4 -fy " + quoted(image));
    after->attach(image, m_root / after->m_name);
    return after;
}

void LoopDisk::unmount_lazily()
{
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    m_mounted = false;
}

bool LoopDisk::mount_again()
{
    // The same device: the kernel takes up the file system still held open
    // through the unmounted place, rather than a second copy of it.
    if (::mount(m_device.c_str(), m_path.c_str(), "ext4", 0, "commit=60") != 0) {
        m_error = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    m_mounted = true;
    return true;
}

bool LoopDisk::mount_fresh()
{
    auto const at = m_path;
    detach();
    auto const image = m_images->folder / (m_name + "-fresh.img");
    m_error = make_image(image, m_megabytes);
    return m_error.empty() && attach(image, at);
}

}
