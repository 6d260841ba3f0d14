#include "service/services/shared_memory_stop.hpp"

#include <zevrat/shared_pool/failure_words.hpp>

#include <utility>

namespace zevrat::service::services {

std::optional<std::string> SharedMemoryStop::failed(
    std::string const& failure, ::zevrat::playback::PlaybackSession& session)
{
    auto words = shared_pool::shared_memory_words(failure);
    if (!words)
        return std::nullopt;
    // Each failure pauses, the play's first is told: a seek or a refresh
    // that fails again leaves the session paused, not at its end.
    m_stopped = true;
    session.pause();
    if (std::exchange(m_told, true))
        return std::nullopt;
    return words;
}

void SharedMemoryStop::before_play(::zevrat::playback::PlaybackSession& session, double time)
{
    m_told = false;
    if (std::exchange(m_stopped, false))
        session.seek(time);
}

}
