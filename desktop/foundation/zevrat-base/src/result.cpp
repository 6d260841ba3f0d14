/*
 * Builds errors from errno numbers and renders an error with its causes, joined by colons or as a
 * numbered list. Both renderings follow m_cause from the outermost error inwards until it is null.
 */
#include <zevrat/base/result.hpp>

#include <cstring>

namespace zevrat {

Error Error::from_errno(std::string_view context, int error_number)
{
    std::string message(context);
    if (!message.empty())
        message += ": ";
    message += std::strerror(error_number);
    message += " (os error ";
    message += std::to_string(error_number);
    message += ")";
    return Error(std::move(message));
}

std::string Error::to_string() const
{
    std::string text = m_message;
    for (Error const* e = m_cause.get(); e; e = e->m_cause.get()) {
        text += ": ";
        text += e->m_message;
    }
    return text;
}

std::string Error::detailed() const
{
    std::string text = m_message;
    if (!m_cause)
        return text;
    text += "\n\nCaused by:";
    // Counts causes only: the direct cause is 0, and the error itself carries no number.
    int index = 0;
    for (Error const* e = m_cause.get(); e; e = e->m_cause.get()) {
        text += "\n    ";
        text += std::to_string(index++);
        text += ": ";
        text += e->m_message;
    }
    return text;
}

}
