#pragma once

// The stop token wait that the long-lived actors select over beside their
// queues. Completes once `token` is cancelled, at once if it already is.

#include <zevrat/rt/cancel.hpp>

#include <asio/awaitable.hpp>

namespace zevrat::process::main::runtime::shutdown {

inline asio::awaitable<void> wait(rt::CancellationToken token)
{
    co_await token.cancelled();
}

}
