#pragma once

// A diagnostic service that sends every payload it receives straight back.
// It exists for the IPC tests and the IPC benchmark, which need a real
// service process; the dispatcher knows it only once `enable()` was called,
// which only the test program (`zevrat-test-program`) does, when the
// environment variable ZEVRAT_ENABLE_ECHO_SERVICE is "1": the program users
// run never knows it.

#include "service/channel.hpp"
#include "service/services/echo_args.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>

#include <optional>
#include <string_view>

namespace zevrat::service::services::echo {

inline constexpr std::string_view name = "ipc_echo";
inline constexpr char const* enable_variable = "ZEVRAT_ENABLE_ECHO_SERVICE";

struct EchoKind {
    static constexpr std::string_view name = echo::name;
    static constexpr bool enable_gpu = false;
    using Args = EchoArgs;
    using Main = json::Value;
    using Service = json::Value;
};

void enable();
bool enabled();

asio::awaitable<Result<void>> run(EchoArgs args, ServiceChannel<json::Value> channel, rt::Receiver<json::Value> queue,
    rt::CancellationToken shutdown);

}
