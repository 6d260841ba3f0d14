#pragma once

// The owner of one operating-system handle (a file descriptor here). Callers
// pass the raw handle to asio or back to this layer; only the owner closes it.

#include <zevrat/base/result.hpp>

#include <utility>

namespace zevrat::platform {

using NativeHandle = int;
inline constexpr NativeHandle invalid_handle = -1;

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(NativeHandle handle)
        : m_handle(handle)
    {
    }
    OwnedHandle(OwnedHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, invalid_handle))
    {
    }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, invalid_handle);
        }
        return *this;
    }
    OwnedHandle(OwnedHandle const&) = delete;
    OwnedHandle& operator=(OwnedHandle const&) = delete;
    ~OwnedHandle() { reset(); }

    bool valid() const { return m_handle != invalid_handle; }
    NativeHandle get() const { return m_handle; }
    // Gives up ownership: the caller (often an asio object) closes it.
    NativeHandle release() { return std::exchange(m_handle, invalid_handle); }
    void reset();

    // A second handle to the same open object, not inherited by children.
    // The error carries only the system's text; callers add their context.
    Result<OwnedHandle> duplicate() const;

private:
    NativeHandle m_handle { invalid_handle };
};

}
