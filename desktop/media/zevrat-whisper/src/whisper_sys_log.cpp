/*
 * Passes the engine's log lines to the application's log. Once install_log_hook has registered the
 * trampoline, a line arrives there as a C string, is made valid UTF-8, trimmed and logged at the
 * matching level.
 */
#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/whisper/engine.hpp>
#include <zevrat/whisper/whisper_sys_log.hpp>

#include <mutex>
#include <string>

namespace zevrat::whisper {

namespace {

    std::string_view trim(std::string_view text)
    {
        constexpr std::string_view space = " \t\n\r\f\v";
        auto first = text.find_first_not_of(space);
        // Blank text has nothing to keep; past this point the second search is sure to find a
        // character.
        if (first == std::string_view::npos)
            return {};
        auto last = text.find_last_not_of(space);
        // "  loading\n" has first = 2 and last = 8, so 7 characters remain.
        return text.substr(first, last - first + 1);
    }

}

void whisper_cpp_log_trampoline(int level, char const* text, void*)
{
    auto target = whisper_sys_log_target;
    if (!text) {
        ZV_ERROR(target, "whisper_cpp_log_trampoline: text is nullptr");
        return;
    }
    // Kept in a named string because message is a view into it.
    std::string const decoded = json::to_lossy_utf8(text);
    auto const message = trim(decoded);
    switch (level) {
    case 1:
        // The text goes in as an argument, so braces in it are not read as format fields.
        ZV_DEBUG(target, "{}", message);
        break;
    case 2:
        ZV_INFO(target, "{}", message);
        break;
    case 3:
        ZV_WARN(target, "{}", message);
        break;
    case 4:
        ZV_ERROR(target, "{}", message);
        break;
    default:
        ZV_WARN(target, "whisper_cpp_log_trampoline: unknown log level {}: message: {}", level, message);
        break;
    }
}

void install_log_hook()
{
    // The engine's log target is process-wide: only the first call writes it,
    // and a caller that comes while it is being written waits for it.
    static std::once_flag installed;
    std::call_once(installed, [] { engine::whisper_log_set(whisper_cpp_log_trampoline, nullptr); });
}

}
