/*
 * Closes an owned descriptor at most once, or duplicates it for a second owner.
 */
#include <zevrat/platform/handle.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zevrat::platform {

void OwnedHandle::reset()
{
    if (m_handle != invalid_handle)
        ::close(std::exchange(m_handle, invalid_handle));
}

Result<OwnedHandle> OwnedHandle::duplicate() const
{
    // Sets close-on-exec atomically, so a program started meanwhile cannot inherit the copy.
    int copy = ::fcntl(m_handle, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return Error::from_errno("", errno);
    return OwnedHandle(copy);
}

}
