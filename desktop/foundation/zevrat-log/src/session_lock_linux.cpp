// Open-file-description locks: unlike classic POSIX record locks they belong
// to the open file, so two handles of one process conflict with each other.

#include <zevrat/log/session_lock.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace zevrat::log {

namespace {

    Result<void> lock_byte_zero(int fd, short type, int command)
    {
        struct flock range { };
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 1;
        while (fcntl(fd, command, &range) != 0) {
            if (errno != EINTR)
                return Error::from_errno("Failed to lock log session", errno);
        }
        return {};
    }

}

SessionLock::SessionLock(SessionLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_mode(other.m_mode)
{
}

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_mode = other.m_mode;
    }
    return *this;
}

SessionLock::~SessionLock()
{
    release();
}

Result<int> SessionLock::open_file(std::filesystem::path const& session_dir)
{
    auto path = session_dir / "lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error::from_errno("Failed to open " + path.string(), errno);
    return fd;
}

Result<SessionLock> SessionLock::shared(std::filesystem::path const& session_dir)
{
    ZV_TRY(int fd, open_file(session_dir));
    SessionLock lock(fd, Mode::Shared);
    ZV_TRY_VOID(lock_byte_zero(fd, F_RDLCK, F_OFD_SETLKW));
    return lock;
}

Result<SessionLock> SessionLock::try_exclusive(std::filesystem::path const& session_dir)
{
    ZV_TRY(int fd, open_file(session_dir));
    SessionLock lock(fd, Mode::Exclusive);
    ZV_TRY_VOID(lock_byte_zero(fd, F_WRLCK, F_OFD_SETLK));
    return lock;
}

void SessionLock::release()
{
    if (m_fd < 0)
        return;
    // Closing the last descriptor of the open file releases its locks; the
    // explicit unlock keeps the release independent of duplicated handles.
    (void)lock_byte_zero(m_fd, F_UNLCK, F_OFD_SETLK);
    ::close(m_fd);
    m_fd = -1;
}

}
