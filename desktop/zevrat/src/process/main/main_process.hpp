#pragma once

#include <zevrat/window/resource.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zevrat::process::main {

using zevrat::window::UiTarget;

// What the `main` subcommand hands to the main-process start-up.
struct MainArgs {
    std::optional<std::string> template_name;
    std::optional<std::string> project_path;
    std::optional<std::string> deep_link;
    std::optional<std::string> tool;
    UiTarget ui_target { UiTarget::Bundled };
    bool create_if_not_exist { false };
    bool recorder { false };
    bool preview_first_take { false };
    // What start-up could not set up and the program runs without ("Logs
    // cannot be written: ..."), told in one notification once the main
    // window shows.
    std::vector<std::string> startup_problems;
};

// Whether `target` is a deep link rather than a project path: it begins with
// "zevrat://" or "zevrat-dev://" (byte-exact), whatever the execution scope.
bool is_deep_link(std::string_view target);

// Runs the main process: takes the single-instance lock or hands the command
// line to the running instance, then starts the store, the runtime and the
// window event loop, and shuts them down when the loop ends. Returns the
// process's exit status (2: the lock cannot be tried, 3: forwarding failed);
// fatal failures end the process itself.
int run(MainArgs const&);

}
