#pragma once

// The handlers of the service kinds, as the dispatcher runs them: each takes
// its arguments, its channel to the main process, the receiver of its
// 32-message queue and the shutdown token, and runs until the token fires,
// its queue closes or it fails.

#include "service/channel.hpp"
#include "service/kinds.hpp"

#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>

#include <memory>
#include <vector>

namespace zevrat::service::services {

template<typename Kind>
using Handler = asio::awaitable<Result<void>> (*)(typename Kind::Args, ServiceChannel<typename Kind::Service>,
    rt::Receiver<typename Kind::Main>, rt::CancellationToken);

namespace local_capture {
    asio::awaitable<Result<void>> run(LocalCaptureArgs, ServiceChannel<LocalCaptureServiceMessage>,
        rt::Receiver<LocalCaptureMainMessage>, rt::CancellationToken);
}

namespace player {
    asio::awaitable<Result<void>> run(
        PlayerArgs, ServiceChannel<PlayerServiceMessage>, rt::Receiver<PlayerMainMessage>, rt::CancellationToken);
}

namespace playback {
    asio::awaitable<Result<void>> run(
        PlaybackArgs, ServiceChannel<PlaybackServiceMessage>, rt::Receiver<PlaybackMainMessage>, rt::CancellationToken);
}

namespace source_detect {
    asio::awaitable<Result<void>> run(SourceDetectArgs, ServiceChannel<SourceDetectServiceMessage>,
        rt::Receiver<SourceDetectMainMessage>, rt::CancellationToken);
}

namespace task_worker {
    asio::awaitable<Result<void>> run(TaskWorkerArgs, ServiceChannel<TaskWorkerServiceMessage>,
        rt::Receiver<TaskWorkerMainMessage>, rt::CancellationToken);
}

}
