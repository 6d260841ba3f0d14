#pragma once

// Registers the deep-link protocol and the project file type for the current
// user, so the desktop starts this executable for `zevrat://` links and
// `.zvproj` files. Every first instance writes the entries again, so a moved
// or reinstalled executable takes over.
//
// Files written, in order (the first failure stops, nothing is undone):
// 1. `<data>/applications/zevrat.desktop` (`zevrat-dev.desktop` in the dev
//    scope): a hidden entry that handles `x-scheme-handler/<protocol>` and runs
//    the executable with the link in its environment (`env
//    ZEVRAT_DEEP_LINK=%u <executable>`), not among its arguments: every
//    local user may read a process's arguments, and a sign-in link holds a
//    token. `env` shows it there only until it starts the executable.
// 2. `<data>/mime/packages/zevrat-project.xml` (the `application/x-zvproj`
//    type for `*.zvproj`) and `<data>/applications/zevrat-project.desktop`, the
//    entry that opens such files, shared by every scope (the last writer
//    wins), with the file icon when `resources/file-icon.png` exists.
// The desktop's caches are then refreshed with `update-desktop-database` and
// `update-mime-database`, when they are installed, by `DesktopCacheRefresh`
// beside the start: each tool has a few seconds, after which it is stopped
// (a FIFO another user put in those folders would hold it for ever); its
// failure or time-out is logged once and holds nothing of the program. A
// tool is run only on a folder of the user's that no one else may write in
// (its group included): it writes its files under temporary names there,
// through whatever link another user put at them. Elsewhere the cache is
// left as it is, logged.
//
// Nothing is written when `applications`, `mime` or `mime/packages` is not
// the user's own (another user's folder, or a link to one): the answer then
// names the folder, whose it is and what to do, for the user to be told.

#include <zevrat/base/result.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::process::main {

struct RegistrationTarget {
    std::filesystem::path data_home; // $XDG_DATA_HOME or ~/.local/share
    std::filesystem::path executable;
    execution_scope::ExecutionScope scope { execution_scope::ExecutionScope::Prod };
    // What the entries start, when not `executable` itself: the starter users
    // run (`bin/zevrat` beside it).
    std::filesystem::path starter {};
};

// The variable that hands the program the link its deep-link entry was
// opened with; the program reads it as its target and removes it before
// anything else runs.
inline constexpr char const* link_variable = "ZEVRAT_DEEP_LINK";

// "zevrat-dev" in the dev scope, "zevrat" otherwise.
std::string_view protocol_name(execution_scope::ExecutionScope);

// The executable as one argument of an `Exec=` line: in double quotes, with
// `"`, `` ` ``, `$` and `\` escaped by a backslash, then every backslash
// doubled again for the entry's string escaping and every `%` doubled.
// Fails for a path with a control character, which no entry can carry.
Result<std::string> exec_argument(std::filesystem::path const& executable);

// The start of an `Exec=` line that runs `program` (an `exec_argument`).
// The desktop's loader looks the program up as it is written, before it
// turns `%%` back into `%`, and refuses an entry whose program it cannot
// find: a path holding `%` is therefore started through `env`.
std::string exec_program(std::filesystem::path const& program, std::string const& argument);

// What a registration left undone that the user is to be told of, and the
// data folder whose caches are to be refreshed.
struct Registered {
    std::optional<std::string> refused_folder;
    std::filesystem::path data_home {};
};

Result<Registered> register_file_and_protocol(RegistrationTarget const&);

// Runs the desktop's cache tools on the entries' folders below `data_home`
// on a thread of its own, one after the other, each stopped once it has run
// for `limit`. Destroying it stops a tool still running and waits for the
// thread, so no tool outlives the program.
class DesktopCacheRefresh {
public:
    static constexpr std::chrono::seconds default_limit { 5 };

    explicit DesktopCacheRefresh(std::filesystem::path data_home, std::chrono::milliseconds limit = default_limit);
    DesktopCacheRefresh(DesktopCacheRefresh const&) = delete;
    DesktopCacheRefresh& operator=(DesktopCacheRefresh const&) = delete;
    ~DesktopCacheRefresh();

    // Stops a tool still running and waits for the thread; once only.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The same for this process: its scope, its executable and the user's data
// folder, which it gives back for the caches' refresh.
Result<Registered> register_file_and_protocol();

}
