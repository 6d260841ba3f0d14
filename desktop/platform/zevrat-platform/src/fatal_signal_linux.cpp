#include <zevrat/platform/fatal_signal.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    constexpr std::array fatal_signals { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };

    // The lines, written before the handlers are installed: the handler
    // only calls write and raise.
    struct FatalSignalLine {
        char text[256];
        std::size_t length;
    };
    std::array<FatalSignalLine, fatal_signals.size()> g_fatal_signal_lines {};
    // Where the line is noted too, empty for nowhere.
    char g_note_path[4096] {};

    void on_fatal_signal(int signal)
    {
        for (std::size_t i = 0; i < fatal_signals.size(); ++i)
            if (fatal_signals[i] == signal) {
                (void)!::write(STDERR_FILENO, g_fatal_signal_lines[i].text, g_fatal_signal_lines[i].length);
                if (g_note_path[0] == '\0')
                    continue;
                int const note = ::open(g_note_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (note >= 0) {
                    (void)!::write(note, g_fatal_signal_lines[i].text, g_fatal_signal_lines[i].length);
                    (void)::close(note);
                }
            }
        // The handler was reset on entry: the signal now ends the process.
        ::raise(signal);
    }

}

void report_fatal_signals(std::string_view who)
{
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        int const signal = fatal_signals[i];
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
            || current.sa_handler != SIG_DFL)
            continue;
        auto const text = fmt::format("{} stopped by signal {} ({})\n", who, signal, ::strsignal(signal));
        auto& line = g_fatal_signal_lines[i];
        line.length = std::min(text.size(), sizeof line.text);
        std::memcpy(line.text, text.data(), line.length);
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        (void)::sigaction(signal, &action, nullptr);
    }
}

void note_fatal_signals_in(std::filesystem::path const& file)
{
    auto const& text = file.native();
    if (text.size() >= sizeof g_note_path)
        return;
    std::memcpy(g_note_path, text.c_str(), text.size() + 1);
}

}
