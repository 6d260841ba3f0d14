// The handlers whose bodies live with the playback subsystem. Until those
// land, each fails at once with a clear error, which the runner reports like
// any other service failure.

#include "service/services/services.hpp"

#include <fmt/format.h>

namespace zevrat::service::services {

namespace {
    Error unavailable(std::string_view name)
    {
        return Error(fmt::format("The '{}' service is not available in this build", name));
    }
}

asio::awaitable<Result<void>> playback::run(
    PlaybackArgs, ServiceChannel<PlaybackServiceMessage>, rt::Receiver<PlaybackMainMessage>, rt::CancellationToken)
{
    co_return unavailable("playback");
}

}
