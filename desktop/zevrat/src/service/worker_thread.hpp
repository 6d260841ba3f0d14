#pragma once

// The plain threads a service process runs beside its runtime for blocking
// media work, and how their failures are reported. A worker talks to the
// asynchronous side only through its owner's queues; when its body fails or
// throws, only that thread ends, never the process.

#include <zevrat/base/result.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zevrat::service {

// Runs `body` on the calling thread. An exception escaping it is reported as
// a panic of that thread and its text returned (its `what()`, "Box<Any>" for
// anything else); none when `body` returned.
std::optional<std::string> run_reporting_panics(std::function<void()> const& body);

// Starts a thread named `name` that runs `body`. An exception escaping `body`
// is reported as a panic of that thread ("thread '<name>' panicked at ...")
// and ends only that thread. Fails when the system cannot start a thread.
Result<std::thread> start_worker(std::string name, std::function<void()> body);

// A video source's decode worker, "decode-worker-<source name>", is the
// renderer's own (`render::start_decode_worker`): every process that renders
// a timeline runs that one.

// A player session's media decoder, "decoder-<media id>". A decoder that fails
// ends its thread as a panic "Failed to run decoder: <error>"; the rest of the
// player service goes on.
Result<std::thread> start_player_decoder(std::string media_id, std::function<Result<void>()> decoder);

}
