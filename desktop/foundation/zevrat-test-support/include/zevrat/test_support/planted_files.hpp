#pragma once

// Files another user (uid 65534, as anyone on the machine could be) makes
// for a test: empty, open to all, each made exclusively. A process of that
// user makes them and keeps them while its standard input stays open; when
// the test lets go of them, or its process ends however it ends (a failed
// assertion, a timeout's kill), that input closes and the other user's
// process removes what it made. So a test that plants names in /dev/shm or
// elsewhere never leaves them behind for the next run or the machine.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::test_support {

class PlantedFiles {
public:
    // Whether this machine lets a test act as another user: root, setpriv
    // and python3.
    static bool possible();

    // Makes `paths` as the other user and returns once they all exist; an
    // error's text when one could not be made (none is left then).
    static std::optional<PlantedFiles> plant(std::vector<std::filesystem::path> const& paths, std::string* error);

    PlantedFiles(PlantedFiles&& other) noexcept;
    // Removes the files held so far first.
    PlantedFiles& operator=(PlantedFiles&& other) noexcept;
    PlantedFiles(PlantedFiles const&) = delete;
    ~PlantedFiles();

    // Removes the files and waits for the other user's process: true when
    // it removed them all.
    bool remove();

private:
    PlantedFiles(pid_t keeper, int hold);

    pid_t m_keeper = -1;
    int m_hold = -1;
};

}
