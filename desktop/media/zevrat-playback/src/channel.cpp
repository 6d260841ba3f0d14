/*
 * Builds the channel errors outside the templates, so every `Sender<T>` and `Receiver<T>` shares
 * one definition of each text.
 */
#include <zevrat/playback/channel.hpp>

namespace zevrat::playback::channel {

Error send_closed_error()
{
    return Error("failed to send value on channel: channel closed");
}

Error send_full_error()
{
    return Error("failed to send value on channel: no available capacity");
}

Error disconnected_error()
{
    return Error("channel disconnected");
}

}
