#pragma once

// The `source_detect` service's body: it sends the machine's whole list of
// capture sources once, then each batch of changes the source manager
// publishes, one `SourcesUpdated` per batch, until the shutdown token fires.
// It answers nothing: the main process only ever asks it to exit.
//
// The source manager comes through `SourceFeed`, so tests run the same body
// on a feed whose broadcast they drive, and the service's channel through
// `Send`.

#include "service/types/source_detect.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/capture/source_manager.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>

#include <functional>
#include <memory>

namespace zevrat::service::services::source_detect {

// What the body uses of a source manager. The feed is owned by the body for
// as long as it runs; `sources` and `subscribe` are called on its task.
class SourceFeed {
public:
    virtual ~SourceFeed() = default;
    virtual capture::SourceList sources() const = 0;
    // Receives every batch published after the call.
    virtual rt::BroadcastReceiver<capture::SourceList> subscribe() const = 0;
};

// Makes the feed; blocking (the first enumeration of every device happens in
// it), so the body runs it on the blocking pool.
using CreateFeed = std::function<Result<std::unique_ptr<SourceFeed>>()>;

// Queues one message for the main process, waiting until it is accepted.
using Send = std::function<asio::awaitable<Result<void>>(SourceDetectServiceMessage)>;

// Runs the body. Returns success once `shutdown` fires (looked at only after
// the whole list has been sent, and between batches: a send in progress is
// not interrupted); fails with the feed's creation error, a send's error,
// "channel closed" when the broadcast ends, or "channel lagged by <n>" when
// this receiver fell more than the broadcast's capacity behind (the list is
// not read again: the service ends, and with it the main process's list
// stops changing).
asio::awaitable<Result<void>> serve(Send send, rt::CancellationToken shutdown, CreateFeed create_feed);

}
