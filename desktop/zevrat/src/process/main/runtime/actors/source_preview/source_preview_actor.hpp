#pragma once

// The source preview actor shows live previews of capture sources in the
// windows that ask for them. A page registers sources under a tag of its own
// ("request.sources.preview.register", the command's window being the one
// that shows them) and unregisters them later; the actor keeps, per source,
// who wants it, asks the local capture actor to preview exactly the union of
// the registered sources (or nothing), and routes what comes back: every
// preview frame of a registered source becomes the current frame of the
// framebuffer named after the source (one request for all windows; a busy
// window actor loses frames, never gains latency), and every preview audio
// chunk a peak level that each registered window's page receives as
// `AudioStatsUpdate`. A closed window's registrations are removed.
//
// One task on the main runtime selects over its request queue (100), the
// local capture actor's preview broadcast (16) and the window actor's event
// broadcast (32), and goes on on the local capture actor's worker when a
// preview sample wakes it; it has no timer and no shutdown token of its own (it holds
// senders of everything it reads and ends with the runtime). Only that task
// touches the registrations. The registration calls never wait: they fail
// when the queue is full.

#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/window/messages.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::source_preview {

// The target of the actor's log records.
inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::source_preview";

// One registration: the window that made it and the page's tag.
struct SourcePreviewKey {
    std::uint32_t window = 0;
    std::optional<std::string> tag;
    auto operator<=>(SourcePreviewKey const&) const = default;
};

namespace request {
    // Registers `key` for each source, with the configuration it names
    // (the newest registration's configuration wins).
    struct Register {
        SourcePreviewKey key;
        std::vector<store::SourceSpec> sources;
    };
    struct Unregister {
        SourcePreviewKey key;
        std::vector<std::string> sources;
    };
}

using SourcePreviewActorRequest = std::variant<request::Register, request::Unregister>;

struct SourcePreviewActorHandle {
    static constexpr std::size_t request_capacity = 100;
    rt::Sender<SourcePreviewActorRequest> requests;
};

// Subscribes to both broadcasts at once (the actor sees every event sent
// after this call) and starts the actor on `executor`. Cannot fail.
SourcePreviewActorHandle spawn(rt::Executor const& executor, local_capture::LocalCaptureActorHandle local_capture,
    window::WindowActorHandle window);

// Queue a registration without waiting: "Failed to register source preview
// actor, channel is full" (or "is closed"); the request is then lost.
Result<void> register_preview(SourcePreviewActorHandle const&, std::vector<store::SourceSpec> sources,
    SourcePreviewKey key);
// The same for unregistering ("Failed to unregister source preview actor, ...").
Result<void> unregister_preview(SourcePreviewActorHandle const&, std::vector<std::string> sources,
    SourcePreviewKey key);

// The local capture form of a page's source and configuration, field for field.
local_capture::LocalCaptureSourceSpecRequest capture_spec(store::SourceSpec const& spec);

// A preview frame as the window host reads it: the sample's planes in place,
// no pixel copied.
zevrat::window::SharedVideoSample window_frame(sample::VideoSamplePtr sample);

}
