#pragma once

// An ext4 file system of a test's own, in an image file on a loop device, on
// which the machine's power can be cut: what the disk holds at that moment
// is copied, checked by fsck as after a reboot and mounted on its own, while
// the first one goes on. Its journal commits only when something is synced
// (every 60 s otherwise), so what was written without a sync is what a cut
// loses. Needs root, losetup, mkfs.ext4 and fsck.ext4; a test without them
// skips.
//
// The images sit on a tmpfs of the disk's own where it can mount one (in
// `root`'s folder otherwise), so a sync of the disk waits for its own writes
// only, not for a flush of the machine's disk behind what the builds and
// tests beside it wrote.

#include <filesystem>
#include <memory>
#include <string>

namespace zevrat::test_support {

class LoopDisk {
public:
    // A file system of `megabytes` in an image `name + ".img"`, mounted on
    // `root / name`; unmounted and detached when the object ends.
    LoopDisk(std::filesystem::path const& root, int megabytes, std::string const& name = "disk");
    ~LoopDisk();
    LoopDisk(LoopDisk const&) = delete;
    LoopDisk& operator=(LoopDisk const&) = delete;

    bool mounted() const { return m_mounted; }
    std::string const& error() const { return m_error; }
    std::filesystem::path const& path() const { return m_path; }

    // The disk as a power cut now would leave it, after fsck, mounted on
    // `root / (name + "-after-cut")`: see `mounted` and `error`.
    std::unique_ptr<LoopDisk> power_cut() const;
    // What fsck said of the copy `power_cut` made.
    std::string const& check_report() const { return m_check_report; }

    // Unmounts lazily, as a disk pulled out mid-write: files still open stay
    // written to, the path no longer reaches them.
    void unmount_lazily();
    // Mounts the same disk on the same path again, once it was unmounted
    // lazily (plugged back in); false (with `error`) when it cannot.
    bool mount_again();
    // Mounts a fresh file system of the same size on the same path, once
    // the first is unmounted; false (with `error`) when it cannot.
    bool mount_fresh();

private:
    struct Images;

    LoopDisk() = default;
    bool attach(std::filesystem::path const& image, std::filesystem::path const& at);
    void detach();

    std::filesystem::path m_root;
    // Where the images are; shared with the disks `power_cut` makes.
    std::shared_ptr<Images> m_images;
    std::string m_name;
    int m_megabytes = 0;
    std::filesystem::path m_image;
    std::filesystem::path m_path;
    std::string m_device;
    bool m_mounted = false;
    std::string m_error;
    std::string m_check_report;
};

}
