#pragma once

// A play that its workers' shared memory stopped, shared by the services
// that play to the editor's window: `playback` (its renderer workers) and
// `player` (its decoder workers). A worker whose render or decode fails
// hands the failure's text to its service on a queue without a bound
// (`WorkerFailures`), from its own thread, and ends its request as it did
// before. One that names the shared memory itself (full, read-only, missing)
// pauses the session where it stands and is told to the main process once
// a play; the next play asks every source afresh from there, so that a
// source that ended its request on the failure plays again once the shared
// memory can hold its buffers. Any other failure is left to the worker's
// own log and end of request.
//
// Used by the service's handler task only.

#include <zevrat/playback/session.hpp>
#include <zevrat/rt/unbounded.hpp>

#include <optional>
#include <string>

namespace zevrat::service::services {

using WorkerFailures = rt::UnboundedSender<std::string>;

class SharedMemoryStop {
public:
    // The words to tell the main process when `failure` is one of the shared
    // memory and this play has told none yet; the session is then paused.
    std::optional<std::string> failed(std::string const& failure, ::zevrat::playback::PlaybackSession& session);
    // Before a play is put down: a play that stopped so, with no seek put
    // down since, starts again at `time` (the session's last time) with
    // every source asked afresh.
    void before_play(::zevrat::playback::PlaybackSession& session, double time);
    // A seek asks every source afresh by itself.
    void seeking() { m_stopped = false; }

private:
    bool m_told = false;
    bool m_stopped = false;
};

}
