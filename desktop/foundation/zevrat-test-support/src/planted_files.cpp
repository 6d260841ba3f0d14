/*
 * Makes files as uid 65534 through a forked keeper process, whose lifetime is tied to a pipe.
 * plant() hands the keeper a list of paths in a temporary file, waits for its word "planted" on a
 * second pipe and returns an object owning the keeper's pid and the write end of the first.
 * Closing that end, in remove() or when this process dies, ends the keeper's read of its input,
 * and its script then deletes what it made.
 */
#include <zevrat/test_support/planted_files.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace zevrat::test_support {

namespace {

    // Run as the other user: makes every path named in the list (the file
    // argv[1]), says "planted" on its output, keeps them until its input
    // ends, then removes what it made.
    constexpr char const* keeper_script = "import os,sys\n"
                                          "os.umask(0)\n"
                                          "made=[]\n"
                                          "try:\n"
                                          " for n in open(sys.argv[1]).read().split('\\n'):\n"
                                          "  if not n: continue\n"
                                          "  os.close(os.open(n,os.O_CREAT|os.O_EXCL|os.O_RDWR,0o666))\n"
                                          "  made.append(n)\n"
                                          " sys.stdout.write('planted\\n'); sys.stdout.flush()\n"
                                          " sys.stdin.read()\n"
                                          "finally:\n"
                                          " for n in made:\n"
                                          "  try: os.unlink(n)\n"
                                          "  except OSError: pass\n";

}

bool PlantedFiles::possible()
{
    return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null && test -x /usr/bin/python3") == 0;
}

std::optional<PlantedFiles> PlantedFiles::plant(std::vector<std::filesystem::path> const& paths, std::string* error)
{
    auto fail = [&](std::string text) -> std::optional<PlantedFiles> {
        if (error)
            *error = std::move(text);
        return std::nullopt;
    };
    // The list, readable by the other user.
    char list[] = "/tmp/zevrat-planted-XXXXXX";
    // mkstemp makes the file with mode 0600, which uid 65534 could not read, hence the chmod
    // below.
    int const list_fd = ::mkstemp(list);
    if (list_fd < 0)
        return fail(std::string("Failed to make the list of planted files: ") + std::strerror(errno));
    ::close(list_fd);
    ::chmod(list, 0644);
    {
        // The block closes the stream, and so writes the list out, before the keeper is started to
        // read it.
        std::ofstream out(list);
        for (auto const& path : paths)
            out << path.string() << "\n";
    }
    // Both ends close on exec: only this process holds the input open.
    int hold[2];
    // The keeper's inherited write end of `hold` must close on exec, or its own copy would keep
    // its input from ever ending. The dup2 copies on 0 and 1 do not carry the flag and stay open.
    int told[2];
    if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) {
        ::unlink(list);
        return fail(std::string("Failed to make a pipe: ") + std::strerror(errno));
    }
    pid_t const keeper = ::fork();
    if (keeper == 0) {
        // A session of its own: a kill of the test's process group (a
        // timeout's) does not reach it, and it still removes the files.
        ::setsid();
        ::dup2(hold[0], STDIN_FILENO);
        ::dup2(told[1], STDOUT_FILENO);
        // The script runs from "/", so a relative path in the list is taken from there.
        if (::chdir("/") != 0)
            ::_exit(127);
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
            "-c", keeper_script, list, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(hold[0]);
    ::close(told[1]);
    if (keeper < 0) {
        ::close(hold[1]);
        ::close(told[0]);
        ::unlink(list);
        return fail(std::string("Failed to start the other user's process: ") + std::strerror(errno));
    }
    std::string said;
    char buffer[64];
    // Ends at the first newline, or at the end of input when the keeper exits without a word; the
    // latter is seen only because this process closed its own copy of told[1].
    for (ssize_t got; (got = ::read(told[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        said.append(buffer, std::size_t(got));
        if (said.find('\n') != std::string::npos)
            break;
    }
    ::close(told[0]);
    ::unlink(list);
    // Owns the keeper before its answer is checked, so that remove() can reap it on failure too.
    // When the second of three paths exists already, O_EXCL fails there, and the script removes
    // the first and exits with an error.
    PlantedFiles planted(keeper, hold[1]);
    if (said != "planted\n") {
        planted.remove();
        return fail("The other user could not make the planted files");
    }
    return planted;
}

PlantedFiles::PlantedFiles(pid_t keeper, int hold)
    : m_keeper(keeper)
    , m_hold(hold)
{
}

PlantedFiles::PlantedFiles(PlantedFiles&& other) noexcept
    : m_keeper(std::exchange(other.m_keeper, -1))
    , m_hold(std::exchange(other.m_hold, -1))
{
}

PlantedFiles& PlantedFiles::operator=(PlantedFiles&& other) noexcept
{
    // Without this check a self-assignment would remove the files it is meant to keep.
    if (this != &other) {
        remove();
        m_keeper = std::exchange(other.m_keeper, -1);
        m_hold = std::exchange(other.m_hold, -1);
    }
    return *this;
}

PlantedFiles::~PlantedFiles() { remove(); }

bool PlantedFiles::remove()
{
    // A moved-from object or a second call has no keeper left and counts as success.
    if (m_keeper < 0)
        return true;
    ::close(std::exchange(m_hold, -1));
    int status = 0;
    // Blocks until the script has finished its removals; a signal that interrupts the wait only
    // restarts it.
    while (::waitpid(m_keeper, &status, 0) < 0 && errno == EINTR) { }
    m_keeper = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}
