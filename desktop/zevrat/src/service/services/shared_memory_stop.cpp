#include "service/services/shared_memory_stop.hpp"

#include <zevrat/shared_pool/failure_words.hpp>

#include <utility>

namespace zevrat::service::services {

std::optional<std::string> SharedMemoryStop::failed(
    std::string const& failure, ::zevrat::playback::PlaybackSession& session)
{
    auto words = shared_pool::shared_memory_words(failure);
    if (!words || m_told)
        return std::nullopt;
    m_told = true;
    m_stopped = true;
    session.pause();
    return words;
}

void SharedMemoryStop::before_play(::zevrat::playback::PlaybackSession& session, double time)
{
    m_told = false;
    if (std::exchange(m_stopped, false))
        session.seek(time);
}

}
