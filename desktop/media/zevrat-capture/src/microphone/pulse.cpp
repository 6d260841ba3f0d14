/*
 * Drives a PulseAudio main loop by hand so that asynchronous calls look blocking. Connecting and
 * waiting for an operation both check a state, then run one loop iteration, until the state
 * settles or the context fails.
 */
#include "pulse.hpp"

namespace zevrat::capture::pulse {

Result<std::unique_ptr<Connection>> Connection::connect(char const* client_name)
{
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop)
        return Error("Failed to create a PulseAudio main loop");
    std::unique_ptr<pa_context, ContextRelease> context(pa_context_new(pa_mainloop_get_api(loop.get()), client_name));
    if (!context)
        return Error("Failed to create a PulseAudio context");
    // Owned by the connection from here on, so every early return below releases the context
    // before its loop.
    auto connection = std::make_unique<Connection>(std::move(loop), std::move(context));
    if (pa_context_connect(connection->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error("Failed to connect to PulseAudio: " + connection->error_text());
    for (;;) {
        // Checked before iterating, because an iteration blocks until something happens.
        auto const state = pa_context_get_state(connection->context());
        if (state == PA_CONTEXT_READY)
            return connection;
        if (!PA_CONTEXT_IS_GOOD(state))
            return Error("Failed to connect to PulseAudio: " + connection->error_text());
        ZV_TRY_VOID(connection->iterate());
    }
}

Result<void> Connection::iterate() const
{
    if (pa_mainloop_iterate(m_loop.get(), 1, nullptr) < 0)
        return Error("PulseAudio main loop failed: " + error_text());
    return {};
}

Result<void> Connection::wait(pa_operation* operation) const
{
    if (!operation)
        return Error(error_text());
    // Drops the reference on every way out, errors included.
    std::unique_ptr<pa_operation, void (*)(pa_operation*)> owned(operation, &pa_operation_unref);
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        // A failed context brings no more replies, so waiting on would not end.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get())))
            return Error(error_text());
        ZV_TRY_VOID(iterate());
    }
    return {};
}

}
