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
// memory can hold its buffers. Until then the sources' ends that followed
// the failure are no end of the play: the session stands paused there, as
// it does when the shared memory cannot hold even the first buffers of a
// session just registered (every play, seek and refresh then fails at once
// and is paused, and told once a play). Any other failure is left to the
// worker's own log and end of request.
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
    // Whether `failure` is one of the shared memory, which pauses the
    // session; the words to tell the main process when this play has told
    // none yet.
    std::optional<std::string> failed(std::string const& failure, ::zevrat::playback::PlaybackSession& session);
    // Whether the session stands paused by the shared memory since the last
    // play or seek: an end it reports now is the sources' ends after the
    // failure, shown paused.
    bool stopped() const { return m_stopped; }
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
