/*
 * Supplies the compile-time descriptions that `ServiceHandle` takes as its template argument; they
 * hold no state. `spawn` turns `name` and `enable_gpu` into the child's command line and sends the
 * encoded `Args` first, then the pump encodes `Main` values toward the service and decodes
 * `Service` values coming back.
 */
#pragma once

// The five service kinds: each fixes its name, whether its process is
// started with `--enable-gpu`, and its three payload types.

#include "service/types/local_capture.hpp"
#include "service/types/playback.hpp"
#include "service/types/player.hpp"
#include "service/types/source_detect.hpp"
#include "service/types/source_detect_main.hpp"
#include "service/types/task_worker.hpp"

#include <string_view>

namespace zevrat::service {

struct LocalCaptureKind {
    static constexpr std::string_view name = "local_capture";
    static constexpr bool enable_gpu = false;
    using Args = LocalCaptureArgs;
    using Main = LocalCaptureMainMessage;
    using Service = LocalCaptureServiceMessage;
};

struct PlayerKind {
    static constexpr std::string_view name = "player";
    static constexpr bool enable_gpu = false;
    using Args = PlayerArgs;
    using Main = PlayerMainMessage;
    using Service = PlayerServiceMessage;
};

struct PlaybackKind {
    static constexpr std::string_view name = "playback";
    // Makes `service_arguments` append `--enable-gpu` after the port's text.
    static constexpr bool enable_gpu = true;
    using Args = PlaybackArgs;
    using Main = PlaybackMainMessage;
    using Service = PlaybackServiceMessage;
};

// The pump tests for this `Main` type at compile time: whatever its outgoing queue yields counts
// as the handle's release, and nothing is encoded.
struct SourceDetectKind {
    static constexpr std::string_view name = "source_detect";
    static constexpr bool enable_gpu = false;
    using Args = SourceDetectArgs;
    using Main = SourceDetectMainMessage;
    using Service = SourceDetectServiceMessage;
};

struct TaskWorkerKind {
    static constexpr std::string_view name = "task_worker";
    static constexpr bool enable_gpu = false;
    using Args = TaskWorkerArgs;
    using Main = TaskWorkerMainMessage;
    using Service = TaskWorkerServiceMessage;
};

}
