#pragma once

// A small table-driven command-line parser. A command is declared as data
// (subcommands, options, flags, positionals, help texts); parsing yields the
// chosen subcommand and its raw values, or a failure that says whether it was
// a help or version request (printed to standard output, status 0) or an error
// (printed to standard error, status 2). Parsing itself prints nothing.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::util::cli {

enum class ValueKind {
    Flag,
    Text,
    U32,
    I32,
};

struct ArgSpec {
    std::string id; // field name, e.g. "target_id"
    std::optional<char> short_name;
    std::string long_name; // without the dashes; empty for a positional
    ValueKind kind { ValueKind::Text };
    bool required { false };
    bool positional { false };
    std::string help;

    std::string value_name() const;
};

struct CommandSpec {
    std::string name;
    std::string about;
    std::string version; // empty: no version option
    std::vector<ArgSpec> args;
    std::vector<CommandSpec> subcommands;
};

// The raw result: the subcommand's name and the values given, by argument id.
// Flags appear with an empty value; typed values are already range-checked.
struct Parsed {
    std::string subcommand;
    std::map<std::string, std::string, std::less<>> values;

    bool flag(std::string_view id) const { return values.contains(id); }
    std::optional<std::string> text(std::string_view id) const;
    std::optional<int64_t> number(std::string_view id) const;
};

struct Failure {
    enum class Kind {
        Help,
        Version,
        Error,
    };
    Kind kind;
    std::string text; // the help, version or error text, ending in a line feed

    // The exit status parse-or-exit uses: 0 for help and version, 2 for errors.
    int exit_status() const { return kind == Kind::Error ? 2 : 0; }
};

struct ParseResult {
    std::optional<Parsed> parsed;
    std::optional<Failure> failure;
};

// Parses `args` (args[0] is the program path) against `command`, which must
// have subcommands: exactly one of them is required.
ParseResult parse(CommandSpec const& command, std::vector<std::string> const& args);

std::string help_text(CommandSpec const& root, CommandSpec const* subcommand);

}
