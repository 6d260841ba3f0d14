#pragma once

// What a benchmark that drives the local capture service keeps of its
// messages: `harness::receive_until`, with the previews dropped as they come,
// so that a long take keeps only what it needs. Header-only; a bench includes
// it by its path relative to its own folder.

#include "local_capture_child.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

namespace zevrat::bench {

// Messages until `done()` or `limit`, like `harness::receive_until`, but
// previews are dropped as they come: only what the take needs is kept.
template<typename Done>
asio::awaitable<bool> keep_until_done(rt::Receiver<service::LocalCaptureServiceMessage>& messages,
    service::harness::Messages& seen, Done done, std::chrono::milliseconds limit)
{
    namespace out_msg = service::local_capture_service;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        bool reached = co_await service::harness::receive_until(
            messages, seen, done, std::max(left, std::chrono::milliseconds(1)));
        std::erase_if(seen, [](auto const& message) {
            return std::holds_alternative<out_msg::PreviewVideoPacket>(message)
                || std::holds_alternative<out_msg::PreviewAudioPacket>(message);
        });
        if (reached || std::chrono::steady_clock::now() >= deadline)
            co_return reached;
    }
}

}
