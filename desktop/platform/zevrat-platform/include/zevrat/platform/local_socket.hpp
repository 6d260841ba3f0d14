#pragma once

// Local stream sockets named by a path in the file system, for the IPC
// channel between the processes of one user. Every socket is non-blocking
// and close-on-exec. Only the same user may use one: the listener's file is
// 0600 (its folder is expected to be 0700), and both ends check the user the
// peer runs as.

#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zevrat::platform {

// Fails with "IPC socket path too long: <path>" when `path` does not fit in a
// socket address.
Result<void> check_socket_path(std::filesystem::path const& path);

struct PeerCredentials {
    std::uint32_t uid { 0 };
};

// The user id this process acts as.
std::uint32_t effective_user_id();

// Accepts only a peer that runs as `own_uid`: "IPC peer runs as user <uid>,
// not as this user".
Result<void> check_peer_user(PeerCredentials const& peer, std::uint32_t own_uid);

// Reads the credentials of the peer of a connected socket and checks them
// against this process's user.
Result<void> check_peer_is_this_user(NativeHandle socket);

enum class WhenBusy {
    // A listener whose queue is full gives nothing: try again later.
    GiveNothing,
    // A listener whose queue is full is an error like any other.
    Fail,
};

// Connects to the socket at `path`. A missing socket or a refusal fails with
// "Failed to connect to <path>: ..."; the peer's user is not checked here.
Result<std::optional<OwnedHandle>> connect_local(std::filesystem::path const& path, WhenBusy when_busy);

// Ends both directions of a connected socket, waking a pending read or write
// on every handle of it.
void shutdown_socket(NativeHandle socket);

// A listening socket bound to a path. Destroying it closes the socket and
// removes the file while the file is still the one it bound.
class LocalListener {
public:
    // Binds `path` (file 0600) and listens. When the path holds a socket
    // nobody answers on, `may_replace_stale` decides whether its file is
    // removed and the bind tried again; a live socket makes this fail.
    static Result<std::unique_ptr<LocalListener>> bind(
        std::filesystem::path path, std::function<bool()> const& may_replace_stale);
    ~LocalListener();
    LocalListener(LocalListener const&) = delete;
    LocalListener& operator=(LocalListener const&) = delete;

    // The listening handle, readable when a connection waits. It stays owned
    // by this object.
    NativeHandle handle() const { return m_handle.get(); }
    std::filesystem::path const& path() const { return m_path; }

    // The next waiting connection, or nothing when none waits. On an error,
    // `last_error_was_resource` tells whether the system ran out of a
    // resource (handles, memory), so the caller can back off.
    Result<std::optional<OwnedHandle>> accept();
    bool last_error_was_resource() const { return m_resource_error; }

    // Made by `bind` only (public for std::make_unique).
    LocalListener(std::filesystem::path path, OwnedHandle handle, std::uint64_t file_id)
        : m_path(std::move(path))
        , m_handle(std::move(handle))
        , m_file_id(file_id)
    {
    }

private:
    std::filesystem::path m_path;
    OwnedHandle m_handle;
    std::uint64_t m_file_id;
    bool m_resource_error { false };
};

}
