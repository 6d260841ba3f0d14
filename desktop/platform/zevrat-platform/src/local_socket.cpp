/*
 * Compares the user id reported for an IPC peer with this process's own, refusing any other user.
 */
#include <zevrat/platform/local_socket.hpp>

#include <fmt/format.h>

namespace zevrat::platform {

Result<void> check_peer_user(PeerCredentials const& peer, std::uint32_t own_uid)
{
    if (peer.uid != own_uid)
        return Error(fmt::format("IPC peer runs as user {}, not as this user", peer.uid));
    return {};
}

}
