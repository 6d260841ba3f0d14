#pragma once

// The executable's command line: six subcommands and their arguments.

#include "util/cli_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat {

struct MainCommand {
    std::optional<std::string> ui;
    std::optional<std::string> template_name;
    std::optional<std::string> tool;
    bool recorder { false };
    bool preview_first_take { false };
    bool create_if_not_exist { false };
    std::optional<std::string> target;
};

struct ServiceCommand {
    std::string service;
    std::string ipc;
    bool enable_gpu { false };
};

struct LogCommand {
    std::optional<std::string> session;
    bool list { false };
    bool watch { false };
    std::optional<std::string> override_log_path;
};

struct DumpBuildInfoCommand { };

struct ScreenOverlayCommand {
    std::string target;
    uint32_t target_id { 0 };
    std::optional<int32_t> region_x;
    std::optional<int32_t> region_y;
    std::optional<int32_t> region_width;
    std::optional<int32_t> region_height;
};

struct ScreenPickerCommand {
    std::string mode;
};

using CliCommand = std::variant<MainCommand, ServiceCommand, LogCommand, DumpBuildInfoCommand, ScreenOverlayCommand,
    ScreenPickerCommand>;

struct Cli {
    CliCommand command;

    // The definition: name, version, subcommands and arguments.
    static util::cli::CommandSpec const& command_spec();

    // Parses `args` (args[0] is the program path) into a Cli, printing nothing.
    static std::variant<Cli, util::cli::Failure> try_parse(std::vector<std::string> const& args);

    // Parses `args`; on a help or version request prints it to standard output
    // and exits 0, on any other failure prints the error to standard error and
    // exits 2.
    static Cli parse_or_exit(std::vector<std::string> const& args);
};

// The name that identifies the process in its logs: the subcommand's name, or
// for `service` the service name as given.
std::string process_name(CliCommand const&);

}
