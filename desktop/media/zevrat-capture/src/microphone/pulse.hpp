#pragma once

// A blocking PulseAudio client connection for one thread: its own main loop
// and context, connected to the server PulseAudio clients reach here
// (PULSE_SERVER, else the user's), never spawning one. Only the owning thread
// uses it, except `wake`, which any thread may call while it lives.

#include <zevrat/base/result.hpp>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <memory>
#include <string>

namespace zevrat::capture::pulse {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
    void operator()(pa_context* context) const
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

class Connection {
public:
    // Connects and waits until the context is ready, or fails with the
    // server's text.
    static Result<std::unique_ptr<Connection>> connect(char const* client_name);

    pa_mainloop* loop() const { return m_loop.get(); }
    pa_context* context() const { return m_context.get(); }
    // The text of the context's last error.
    std::string error_text() const { return pa_strerror(pa_context_errno(m_context.get())); }
    // Sleeps until an event comes (data, a state change, a wake) and handles it.
    Result<void> iterate() const;
    // Runs the loop until `operation` is done; takes the operation.
    Result<void> wait(pa_operation* operation) const;

    Connection(std::unique_ptr<pa_mainloop, MainloopFree> loop, std::unique_ptr<pa_context, ContextRelease> context)
        : m_loop(std::move(loop))
        , m_context(std::move(context))
    {
    }

private:
    // The context goes before its loop.
    std::unique_ptr<pa_mainloop, MainloopFree> m_loop;
    std::unique_ptr<pa_context, ContextRelease> m_context;
};

}
