/*
 * Tracks which windows want a preview of which capture source and routes the captured data to
 * them. register_preview and unregister_preview queue requests; the actor's task applies them to
 * m_previews and then sends the capture actor the whole resulting list, not the change. Preview
 * packets come back as broadcast events and go on to the window actor while their source is still
 * in the map: pictures as frames, sound as a peak level. When a window closes, its keys are
 * unregistered by the same steps. The map has no lock, because only that one task touches it.
 */
#include "process/main/runtime/actors/source_preview/source_preview_actor.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

#include <cstring>
#include <set>
#include <unordered_map>

namespace zevrat::process::main::runtime::actors::source_preview {

namespace {

    namespace lc = local_capture;
    using zevrat::window::FrameFormat;
    using zevrat::window::FrameRead;

    // Lets the window side read a captured sample through its own interface. It holds the sample
    // pointer, so the sample stays alive while the window side keeps the frame.
    class PreviewFrame final : public zevrat::window::VideoSample {
    public:
        explicit PreviewFrame(sample::VideoSamplePtr sample)
            : m_sample(std::move(sample))
        {
        }
        std::uint32_t width() const override { return m_sample->width(); }
        std::uint32_t height() const override { return m_sample->height(); }
        FrameRead read() const override
        {
            auto view = m_sample->view();
            FrameRead out;
            // The format is chosen by its name; a name other than NV12 and RGBA is passed on as
            // BGRA.
            std::string_view name = sample::format_name(view.format);
            if (name == "NV12")
                out.format = FrameFormat::Nv12;
            else if (name == "RGBA")
                out.format = FrameFormat::Rgba;
            else
                out.format = FrameFormat::Bgra;
            for (auto const& plane : view.planes) {
                // The row stride goes along with the address and length, since a row may be padded
                // beyond the visible width.
                out.planes.push_back({ { reinterpret_cast<std::uint8_t const*>(plane.data.data()), plane.data.size() },
                    plane.bytes_per_row });
            }
            return out;
        }

    private:
        sample::VideoSamplePtr m_sample;
    };

    // One previewed source: the latest spec registered for it and the keys that want it. An entry
    // stays in the map only while it has at least one key.
    struct Entry {
        store::SourceSpec spec;
        std::set<SourcePreviewKey> keys;
    };

    // Turns the outcome of a try_send into a Result. The verb fills the text: "register" on a full
    // queue gives "Failed to register source preview actor, channel is full".
    Result<void> queued(rt::TrySend sent, std::string_view verb)
    {
        if (sent == rt::TrySend::Full)
            return Error(fmt::format("Failed to {} source preview actor, channel is full", verb));
        if (sent == rt::TrySend::Closed)
            return Error(fmt::format("Failed to {} source preview actor, channel is closed", verb));
        return {};
    }

    class Actor {
    public:
        Actor(lc::LocalCaptureActorHandle local_capture, window::WindowActorHandle window,
            rt::Sender<SourcePreviewActorRequest> own, rt::Receiver<SourcePreviewActorRequest> requests)
            : m_local_capture(std::move(local_capture))
            , m_window(std::move(window))
            , m_own(std::move(own))
            , m_requests(std::move(requests))
            , m_capture_events(m_local_capture.subscribe())
            , m_window_events(m_window.subscribe())
        {
        }

        // An error from a request or a capture event is logged and the loop goes on. The loop ends
        // when the request queue or the window's event channel closes.
        asio::awaitable<void> run()
        {
            for (;;) {
                auto next = co_await rt::select(m_requests, m_capture_events, m_window_events);
                if (next.index() == 0) {
                    auto& request = std::get<0>(next);
                    if (!request) {
                        ZV_DEBUG(log_target, "Source preview actor request channel closed");
                        co_return;
                    }
                    auto handled = co_await handle_request(std::move(*request));
                    if (handled.is_error())
                        ZV_ERROR(log_target, "Failed to handle source preview actor request: {}",
                            handled.error().to_string());
                } else if (next.index() == 1) {
                    auto& received = std::get<1>(next);
                    if (auto* event = std::get_if<lc::LocalCaptureEvent>(&received)) {
                        auto handled = co_await handle_capture_event(std::move(*event));
                        if (handled.is_error())
                            ZV_ERROR(log_target, "Failed to handle local capture preview actor packet: {}",
                                handled.error().to_string());
                    } else if (auto* lagged = std::get_if<rt::Lagged>(&received)) {
                        ZV_WARN(log_target, "Local capture preview actor packet channel lagged by {} packets",
                            lagged->missed);
                    } else {
                        ZV_WARN(log_target, "Local capture preview actor packet channel closed");
                        // Nothing comes any more: read a broadcast that stays silent instead.
                        auto [silent, receiver] = rt::broadcast<lc::LocalCaptureEvent>(1);
                        // The sender has to be kept. If it were dropped, the new receiver would
                        // report a closed channel too, and the loop would come back to this branch
                        // again and again without waiting.
                        m_silent = std::move(silent);
                        m_capture_events = std::move(receiver);
                    }
                } else {
                    auto& received = std::get<2>(next);
                    if (auto* event = std::get_if<window::WindowActorEvent>(&received)) {
                        // Only a closed window matters here; the other window events are read and
                        // dropped.
                        if (auto* closed = std::get_if<window::actor_event::WindowClosed>(event))
                            co_await window_closed(closed->window);
                    } else if (std::holds_alternative<rt::Lagged>(received)) {
                        ZV_WARN(log_target, "Window event channel lagged");
                    } else {
                        // Previews have nowhere to go without the window's events, so the task
                        // ends. The receiver is destroyed with the Actor, and later requests are
                        // answered with "channel is closed".
                        co_return;
                    }
                }
            }
        }

    private:
        asio::awaitable<Result<void>> handle_request(SourcePreviewActorRequest request)
        {
            if (auto* reg = std::get_if<request::Register>(&request)) {
                for (auto& spec : reg->sources) {
                    // The map copies the source id as its key before the next line moves the spec
                    // away, so these two lines must stay in this order. Registering a source again
                    // replaces its spec for all of its keys.
                    auto& entry = m_previews[spec.source];
                    entry.spec = std::move(spec);
                    entry.keys.insert(reg->key);
                }
            } else {
                unregister(std::get<request::Unregister>(request));
            }
            // Sent after each request, even one that left the map as it was.
            co_return co_await send_preview_request();
        }

        // Removes one key from the named sources and skips sources that are not in the map. If
        // windows 1 and 2 both preview cam, the first unregistration leaves cam with one key, and
        // the second erases the entry, which takes cam off the next capture request.
        void unregister(request::Unregister const& unreg)
        {
            for (auto const& source : unreg.sources) {
                auto found = m_previews.find(source);
                if (found == m_previews.end())
                    continue;
                found->second.keys.erase(unreg.key);
                if (found->second.keys.empty())
                    m_previews.erase(found);
            }
        }

        asio::awaitable<Result<void>> send_preview_request()
        {
            lc::SourceSpecs specs;
            for (auto const& [source, entry] : m_previews)
                specs.push_back(capture_spec(entry.spec));
            // StopPreview stands unless at least one source is left, so StartPreview never carries
            // an empty list.
            lc::LocalCaptureRequest request = lc::request::StopPreview {};
            if (!specs.empty())
                request = lc::request::StartPreview { std::move(specs) };
            auto sending = m_local_capture.send(std::move(request));
            co_return co_await std::move(sending);
        }

        // Takes the event by value, so the source id and the sample can be moved out of it into
        // the frame.
        asio::awaitable<Result<void>> handle_capture_event(lc::LocalCaptureEvent event)
        {
            if (auto* video = std::get_if<lc::event::PreviewVideoPacket>(&event)) {
                // Packets already on their way when a source was unregistered still arrive here
                // and are dropped.
                if (!m_previews.contains(video->source))
                    co_return Result<void> {};
                std::vector<window::ChannelFrame> frames;
                frames.push_back({ std::move(video->source), window_frame(std::move(video->sample)) });
                // Does not wait for the window actor. A refused frame is logged and given up, and
                // the method still reports success.
                auto pushed = m_window.try_push_channel_data(std::move(frames));
                if (pushed.is_error())
                    ZV_ERROR(log_target, "Failed to update framebuffer data from source preview actor: {}",
                        pushed.error().to_string());
                co_return Result<void> {};
            }
            if (auto* audio = std::get_if<lc::event::PreviewAudioPacket>(&event)) {
                auto found = m_previews.find(audio->source);
                if (found == m_previews.end())
                    co_return Result<void> {};
                // Computed once per packet and sent to the window of each key.
                float peak = audio->sample->peak();
                // A copy: the entry may change while a send waits.
                auto keys = found->second.keys;
                for (auto const& key : keys) {
                    window::WindowActorRequest stats = window::request::SendAudioStats { key.window, peak, audio->source };
                    auto sending = m_window.send(std::move(stats));
                    // The first send that fails ends the loop, and the remaining keys get no level
                    // for this packet.
                    ZV_CO_TRY_VOID(co_await std::move(sending));
                }
            }
            co_return Result<void> {};
        }

        // Queues an unregistration per key of the window. The actor is the
        // only reader of its queue: when the queue is full, the key is
        // unregistered at once instead.
        asio::awaitable<void> window_closed(std::uint32_t window_id)
        {
            // Collected before anything is unregistered, because handle_request below may erase
            // entries, which must not happen while the map is being iterated.
            std::vector<SourcePreviewKey> keys;
            for (auto const& [source, entry] : m_previews) {
                for (auto const& key : entry.keys) {
                    if (key.window == window_id)
                        keys.push_back(key);
                }
            }
            for (auto const& key : keys) {
                request::Unregister unreg { key, {} };
                for (auto const& [source, entry] : m_previews) {
                    if (entry.keys.contains(key))
                        unreg.sources.push_back(source);
                }
                // Sends a copy, so that unreg is still whole for the direct call when the queue is
                // full. Waiting for room instead would never end, as this task is the one that
                // empties the queue.
                auto sent = m_own.try_send(SourcePreviewActorRequest(unreg));
                if (sent == rt::TrySend::Closed) {
                    ZV_ERROR(log_target, "Failed to unregister window: channel closed");
                    co_return;
                }
                if (sent == rt::TrySend::Full) {
                    auto handled = co_await handle_request(std::move(unreg));
                    if (handled.is_error())
                        ZV_ERROR(log_target, "Failed to handle source preview actor request: {}",
                            handled.error().to_string());
                }
            }
        }

        // The two handles must stay declared before the event receivers: members are initialized
        // in the order of declaration, and the receivers subscribe through these handles.
        lc::LocalCaptureActorHandle m_local_capture;
        window::WindowActorHandle m_window;
        // The actor's own way into its queue, used by window_closed.
        rt::Sender<SourcePreviewActorRequest> m_own;
        rt::Receiver<SourcePreviewActorRequest> m_requests;
        rt::BroadcastReceiver<lc::LocalCaptureEvent> m_capture_events;
        rt::BroadcastReceiver<window::WindowActorEvent> m_window_events;
        // Empty until the capture events close; from then on it keeps the replacement channel
        // open.
        rt::BroadcastSender<lc::LocalCaptureEvent> m_silent;
        // Keyed by source id. Its iteration order is unspecified, and so is the order of the specs
        // in a capture request.
        std::unordered_map<std::string, Entry> m_previews;
    };

    // Owns the actor in the coroutine frame, so it outlives its own loop and is destroyed when the
    // task ends.
    asio::awaitable<void> run(std::unique_ptr<Actor> actor)
    {
        co_await actor->run();
    }

}

lc::LocalCaptureSourceSpecRequest capture_spec(store::SourceSpec const& spec)
{
    // The configuration stays empty when the spec has none, or has one that is neither Camera nor
    // Screen.
    lc::LocalCaptureSourceSpecRequest out { spec.source, std::nullopt };
    if (!spec.configuration)
        return out;
    if (auto const* camera = spec.configuration->get_if<store::SourceConfiguration::Camera>()) {
        // Width and height become a pair, and the frame rate is narrowed from double to float.
        out.configuration = service::source_configuration::Camera {
            { camera->width, camera->height }, static_cast<float>(camera->framerate) };
    } else if (auto const* screen = spec.configuration->get_if<store::SourceConfiguration::Screen>()) {
        // A screen without a region still yields a Screen configuration, with its region left
        // unset, which differs from no configuration at all.
        service::source_configuration::Screen region;
        if (screen->region)
            region.region = capture::ScreenCaptureRegion {
                screen->region->x, screen->region->y, screen->region->width, screen->region->height };
        out.configuration = std::move(region);
    }
    return out;
}

zevrat::window::SharedVideoSample window_frame(sample::VideoSamplePtr sample)
{
    // Shared and const: the frame can have several holders, and the last one to let go releases
    // the sample.
    return std::make_shared<PreviewFrame const>(std::move(sample));
}

SourcePreviewActorHandle spawn(rt::Executor const& executor, lc::LocalCaptureActorHandle local_capture,
    window::WindowActorHandle window)
{
    auto [requests, receiver] = rt::bounded<SourcePreviewActorRequest>(SourcePreviewActorHandle::request_capacity);
    // Subscribed here, before the task starts.
    auto actor = std::make_unique<Actor>(std::move(local_capture), std::move(window), requests, std::move(receiver));
    rt::spawn(executor, "source-preview-actor", run(std::move(actor)));
    return SourcePreviewActorHandle { std::move(requests) };
}

Result<void> register_preview(
    SourcePreviewActorHandle const& handle, std::vector<store::SourceSpec> sources, SourcePreviewKey key)
{
    auto requests = handle.requests;
    // A handle without a sender is reported like a closed queue.
    if (!requests)
        return queued(rt::TrySend::Closed, "register");
    // Never waits. Success means only that the queue took the request; an error while it is
    // handled later is logged by the actor and does not reach the caller.
    return queued(requests.try_send(request::Register { std::move(key), std::move(sources) }), "register");
}

Result<void> unregister_preview(
    SourcePreviewActorHandle const& handle, std::vector<std::string> sources, SourcePreviewKey key)
{
    auto requests = handle.requests;
    if (!requests)
        return queued(rt::TrySend::Closed, "unregister");
    // An unregistration refused by a full queue is not kept for later, so the key stays registered
    // unless the caller tries again or its window closes.
    return queued(requests.try_send(request::Unregister { std::move(key), std::move(sources) }), "unregister");
}

}
