// What the user runs as `zevrat` (`bin/zevrat` beside the program): it blocks
// the signals that ask the program to end, then puts the program in its place
// (the same process, its id and arguments kept).
//
// The program is linked to some 270 libraries, and the dynamic loader loads
// and relocates them all before the program's own first instruction runs:
// 0.1 to 0.2 s, longer on a busy machine. A SIGTERM, SIGINT or SIGHUP in that
// time would take the system's default action and end the start with the
// signal's status. A signal blocked here stays blocked across the exec and
// waits, pending; the program's first code catches the three and unblocks
// them, and a signal that came meanwhile ends the start cleanly.
//
// This file is linked statically and uses the C library only, so that the
// loader has no work before `main` here either.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    (void)sigprocmask(SIG_BLOCK, &ending, nullptr);

    // <folder>/bin/zevrat starts <folder>/zevrat.
    char program[PATH_MAX];
    ssize_t const length = readlink("/proc/self/exe", program, sizeof program - 1);
    char* bin = nullptr;
    if (length > 0) {
        program[length] = '\0';
        if (char* name = std::strrchr(program, '/'); name && name != program) {
            *name = '\0';
            bin = std::strrchr(program, '/');
        }
    }
    static char const own_name[] = "/zevrat";
    if (!bin || static_cast<std::size_t>(bin - program) + sizeof own_name > sizeof program) {
        std::fputs("Failed to find the program beside bin/zevrat\n", stderr);
        return 127;
    }
    std::memcpy(bin, own_name, sizeof own_name);

    char* fallback[] = { program, nullptr };
    execv(program, argc > 0 ? argv : fallback);
    std::fprintf(stderr, "Failed to start %s: %s\n", program, std::strerror(errno));
    return 127;
}
