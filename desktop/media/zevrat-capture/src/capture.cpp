/*
 * Builds one capture out of sessions made by per-kind back-ends and drives them as a group.
 * Capture::create opens the channels and a shared buffer pool, then gives microphones the
 * high-priority sender, cameras the normal one and screens the low one, while cursor packets and
 * errors have channels of their own. Start and stop walk the sessions in one fixed order and end
 * at the first error. A source that cannot be captured can be represented by a session that only
 * reports its failure.
 */
#include <zevrat/capture/capture.hpp>

#include <zevrat/capture/camera.hpp>
#include <zevrat/capture/cursor.hpp>
#include <zevrat/capture/microphone.hpp>
#include <zevrat/capture/screen/screen.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>

#include <utility>

namespace zevrat::capture {

namespace {

    // A kind without a back-end in this build: fine while nothing of it is asked for.
    Result<Sessions> make_sessions(SessionFactory const& factory, std::size_t wanted, char const* kind,
        CaptureOptions const& options, rt::BroadcastSender<CapturePacket> packets,
        rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool const& pool)
    {
        // A factory that is set runs even when `wanted` is 0, so it has to cope with an empty list
        // of sources.
        if (factory)
            return factory(options, std::move(packets), std::move(errors), pool);
        if (wanted == 0)
            return Sessions {};
        return Error(std::string("No capture back-end for ") + kind);
    }

}

namespace {

    constexpr char const* capture_target = "zevrat_capture::capture";

    class FailedSession final : public CaptureSession {
    public:
        FailedSession(rt::BroadcastSender<CaptureErrorPacket> errors, CaptureErrorPacket failure)
            : m_errors(std::move(errors))
            , m_failure(std::move(failure))
        {
        }

        Result<void> start() override
        {
            // The flag is set before the send, so a repeated start stays silent even if the first
            // send failed.
            if (std::exchange(m_told, true))
                return {};
            if (auto sent = m_errors.send(m_failure); !sent)
                ZV_ERROR(capture_target, "Failed to send error packet: {}", sent.error().to_string());
            // Success is returned although the source failed, because an error here would end
            // each_part and leave later sessions unstarted.
            return {};
        }

        Result<void> stop() override { return {}; }

    private:
        rt::BroadcastSender<CaptureErrorPacket> m_errors;
        CaptureErrorPacket m_failure;
        bool m_told { false };
    };

}

std::unique_ptr<CaptureSession> failed_session(rt::BroadcastSender<CaptureErrorPacket> errors, CaptureErrorPacket failure)
{
    // The source pointer is followed here and so must be set, while a null error is allowed.
    // Logging comes first because the next statement moves the failure away.
    ZV_ERROR(capture_target, "Source {} cannot be captured: {}", failure.source->name(),
        failure.error ? failure.error->to_string() : std::string("Unknown error"));
    return std::make_unique<FailedSession>(std::move(errors), std::move(failure));
}

CaptureBackends platform_backends()
{
    CaptureBackends backends;
    backends.microphones = &create_microphone_sessions;
    backends.cameras = &create_camera_sessions;
    // CursorCapture::create yields a pointer to the derived class, so the lambda unwraps the
    // result and converts it to the base pointer the back-end has to return.
    backends.cursor = [](CaptureOptions const& options,
                          rt::BroadcastSender<CursorPacket> events) -> Result<std::unique_ptr<CaptureSession>> {
        ZV_TRY(auto cursor, CursorCapture::create(options, std::move(events)));
        return std::unique_ptr<CaptureSession>(std::move(cursor));
    };
    backends.screens = &create_screen_sessions;
    return backends;
}

std::string Capture::pool_scope()
{
    return "capture-" + std::string(execution_scope::to_string(execution_scope::execution_scope()));
}

Capture::Capture(rt::BroadcastSender<CapturePacket> high, rt::BroadcastSender<CapturePacket> normal,
    rt::BroadcastSender<CapturePacket> low, rt::BroadcastSender<CursorPacket> extras,
    rt::BroadcastSender<CaptureErrorPacket> errors)
    : m_high(std::move(high))
    , m_normal(std::move(normal))
    , m_low(std::move(low))
    , m_extras(std::move(extras))
    , m_errors(std::move(errors))
{
}

Capture::~Capture()
{
    // The sessions go in this order and before the senders, since a destructor's body runs before
    // the members are destroyed.
    m_microphones.clear();
    m_cameras.clear();
    m_screens.clear();
    m_cursor.reset();
}

Result<std::unique_ptr<Capture>> Capture::create(CaptureOptions options, CaptureBackends const& backends)
{
    // Checked before any channel exists: a single capacity of 0 rejects the whole capture.
    if (!options.high_priority_capacity || !options.normal_priority_capacity || !options.low_priority_capacity)
        return Error("Capture channel capacities must be at least 1");
    auto capture = std::make_unique<Capture>(capture_channel<CapturePacket>(options.high_priority_capacity),
        capture_channel<CapturePacket>(options.normal_priority_capacity),
        capture_channel<CapturePacket>(options.low_priority_capacity), capture_channel<CursorPacket>(100),
        capture_channel<CaptureErrorPacket>(8));

    shared_pool::ProducerPoolOptions pool_options;
    pool_options.drop_delay_ms = options.pool_drop_delay_ms;
    pool_options.scope = pool_scope();
    ZV_TRY(auto pool, shared_pool::ProducerPool::create(std::move(pool_options)));

    // A failure below releases the capture and the groups already made.
    ZV_TRY(capture->m_microphones, make_sessions(backends.microphones, options.microphones.size(), "microphones",
                                       options, capture->m_high, capture->m_errors, pool));
    ZV_TRY(capture->m_cameras, make_sessions(backends.cameras, options.cameras.size(), "cameras", options,
                                   capture->m_normal, capture->m_errors, pool));
    ZV_TRY(capture->m_screens, make_sessions(backends.screens, options.screens.size(), "screens", options,
                                   capture->m_low, capture->m_errors, pool));
    // Without a cursor back-end m_cursor stays null, which is no error; each_part passes over it.
    if (backends.cursor) {
        ZV_TRY(capture->m_cursor, backends.cursor(options, capture->m_extras));
    }
    return capture;
}

template<typename F> Result<void> Capture::each_part(F const& action)
{
    // The first error returns at once: if the second of two microphones fails, the first has
    // already had the action, and no camera, screen or cursor gets it.
    for (auto* group : { &m_microphones, &m_cameras, &m_screens })
        for (auto& session : *group)
            ZV_TRY_VOID(action(*session));
    if (m_cursor)
        ZV_TRY_VOID(action(*m_cursor));
    return {};
}

Result<void> Capture::start()
{
    return each_part([](CaptureSession& part) { return part.start(); });
}

Result<void> Capture::stop()
{
    return each_part([](CaptureSession& part) { return part.stop(); });
}

}
