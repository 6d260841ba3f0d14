/*
 * Turns the argument list into one typed command. A table of subcommands and arguments is built
 * once, the general parser checks the arguments against it, and `convert` copies the parsed values
 * into the matching struct of the variant. The ids in the table are the keys `convert` looks
 * values up by, so the two have to change together. `parse_or_exit` adds the printing and the
 * process exit on top of `try_parse`.
 */
#include "cli.hpp"
#include "version.hpp"

#include <cstdio>
#include <cstdlib>

namespace zevrat {

using util::cli::ArgSpec;
using util::cli::CommandSpec;
using util::cli::ValueKind;

namespace {

    // `id` is the lookup key used after parsing, `long_name` is what the user types:
    // `override_log_path` against `override-log-path`. An id that differs from the one in
    // `convert` still compiles.
    ArgSpec option(std::string id, std::string long_name, std::string help, ValueKind kind = ValueKind::Text,
        bool required = false, std::optional<char> short_name = std::nullopt)
    {
        return ArgSpec { std::move(id), short_name, std::move(long_name), kind, required, false, std::move(help) };
    }

    ArgSpec flag(std::string id, std::string long_name, std::string help, std::optional<char> short_name = std::nullopt)
    {
        return ArgSpec { std::move(id), short_name, std::move(long_name), ValueKind::Flag, false, false,
            std::move(help) };
    }

    CommandSpec build_spec()
    {
        CommandSpec root { "zevrat", "", release_version, {}, {} };
        // `target` has neither a short nor a long name, unlike the other arguments, and is the
        // only one with the sixth field set.
        root.subcommands.push_back(CommandSpec { "main", "", "",
            {
                option("ui", "ui", "Target ui to run, could be 'bundled' or 'dev'", ValueKind::Text, false, 'u'),
                option("template", "template",
                    "If `project_path` is provided but it doesn't point to an existing project, create a new project "
                    "starting from the given template"),
                option("tool", "tool", "Which tool to focus on when starting Zevrat on a new project page"),
                flag("recorder", "recorder", "Open the recorder when starting Zevrat"),
                flag("preview_first_take", "preview-first-take",
                    "When specified, Zevrat will try to open the preview dialog for the first available take"),
                flag("create_if_not_exist", "create-if-not-exist",
                    "When specified, Zevrat will try to create the project if it doesn't exist"),
                ArgSpec { "target", std::nullopt, "", ValueKind::Text, false, true,
                    "If provided, the path to the project (directory) to open (or to save to) or a deep link to open" },
            },
            {} });
        // Both text options are required, and `convert` dereferences them without a check. Making
        // one optional here means changing `ServiceCommand` and `convert` too.
        root.subcommands.push_back(CommandSpec { "service", "", "",
            {
                option("service", "service", "Service to run", ValueKind::Text, true),
                option("ipc", "ipc", "IPC address to connect to", ValueKind::Text, true),
                flag("enable_gpu", "enable-gpu", "Enable GPU-based acceleration"),
            },
            {} });
        root.subcommands.push_back(CommandSpec { "log", "", "",
            {
                option("session", "session", "If provided, open the log for the given session (eg. 123456789)",
                    ValueKind::Text, false, 's'),
                flag("list", "list", "List all available sessions", 'l'),
                flag("watch", "watch", "Watch for new sessions, switching to the new one when available", 'w'),
                option("override_log_path", "override-log-path", "If provided, the path to the log directory to open"),
            },
            {} });
        root.subcommands.push_back(CommandSpec { "dump-build-info", "", "", {}, {} });
        // The region values are signed, so a negative x or y can be given. Each of the four is
        // optional on its own: the table does not demand that they come together.
        root.subcommands.push_back(CommandSpec { "screen-overlay", "Launches the screen overlay for the given target",
            "",
            {
                option("target", "target", "Target to overlay: 'screen' or 'window'", ValueKind::Text, true),
                option("target_id", "target-id",
                    "ID of the target to overlay: - 'screen': the display ID (eg. 1) - 'window': the window ID (eg. "
                    "158010)",
                    ValueKind::U32, true),
                option("region_x", "region-x", "Region to overlay: x, y, width, height", ValueKind::I32),
                option("region_y", "region-y", "", ValueKind::I32),
                option("region_width", "region-width", "", ValueKind::I32),
                option("region_height", "region-height", "", ValueKind::I32),
            },
            {} });
        root.subcommands.push_back(CommandSpec { "screen-picker", "", "",
            {
                option(
                    "mode", "mode", "Mode for the picker to use: 'region', 'window', 'screen'", ValueKind::Text, true),
            },
            {} });
        return root;
    }

    // An absent option stays `nullopt` instead of becoming 0, so "--region-x 0" can be told from
    // no region at all.
    std::optional<int32_t> i32_of(util::cli::Parsed const& parsed, std::string_view id)
    {
        // The parser has range-checked every typed value already.
        if (auto value = parsed.number(id))
            return static_cast<int32_t>(*value);
        return std::nullopt;
    }

    // The braces fill the structs by position, in the order the header declares the fields. `ui`,
    // `template_name` and `tool` have the same type, so swapping two of them would compile and mix
    // up the values.
    CliCommand convert(util::cli::Parsed const& p)
    {
        if (p.subcommand == "main") {
            return MainCommand { p.text("ui"), p.text("template"), p.text("tool"), p.flag("recorder"),
                p.flag("preview_first_take"), p.flag("create_if_not_exist"), p.text("target") };
        }
        if (p.subcommand == "service")
            return ServiceCommand { *p.text("service"), *p.text("ipc"), p.flag("enable_gpu") };
        if (p.subcommand == "log")
            return LogCommand { p.text("session"), p.flag("list"), p.flag("watch"), p.text("override_log_path") };
        if (p.subcommand == "dump-build-info")
            return DumpBuildInfoCommand {};
        if (p.subcommand == "screen-overlay") {
            // The cast keeps the value because `target_id` is declared as `U32` in the table;
            // 158010 arrives as 158010. Dereferencing relies on the option being required.
            return ScreenOverlayCommand { *p.text("target"), static_cast<uint32_t>(*p.number("target_id")),
                i32_of(p, "region_x"), i32_of(p, "region_y"), i32_of(p, "region_width"), i32_of(p, "region_height") };
        }
        // Reached by elimination: `screen-picker` is the one subcommand of the table not tested
        // above. A new subcommand needs its own branch before this line, or it would be taken for
        // the picker.
        return ScreenPickerCommand { *p.text("mode") };
    }

}

CommandSpec const& Cli::command_spec()
{
    // Built on the first call, with initialisation that is thread-safe by the language, and kept
    // until the process ends, so callers may hold the reference.
    static CommandSpec const spec = build_spec();
    return spec;
}

std::variant<Cli, util::cli::Failure> Cli::try_parse(std::vector<std::string> const& args)
{
    auto result = util::cli::parse(command_spec(), args);
    // The failure has to be looked at first: `parsed` is dereferenced only when there is none.
    if (result.failure)
        return std::move(*result.failure);
    return Cli { convert(*result.parsed) };
}

Cli Cli::parse_or_exit(std::vector<std::string> const& args)
{
    auto result = try_parse(args);
    if (auto* cli = std::get_if<Cli>(&result))
        return std::move(*cli);
    auto const& failure = std::get<util::cli::Failure>(result);
    // Only real errors go to standard error. Help and version text is the output the user asked
    // for and can be piped.
    FILE* stream = failure.kind == util::cli::Failure::Kind::Error ? stderr : stdout;
    // Written by length and not as a format string, so a "%" echoed from the user's arguments is
    // printed as it is.
    std::fwrite(failure.text.data(), 1, failure.text.size(), stream);
    // Puts the text out before `exit` runs its handlers.
    std::fflush(stream);
    // `exit` does not unwind the stack: destructors of the callers' local objects do not run, so
    // call this before anything that needs its own clean-up is set up.
    std::exit(failure.exit_status());
}

std::string process_name(CliCommand const& command)
{
    // There is one overload for each alternative and no catch-all, so adding a command to the
    // variant fails to compile until it has a name here.
    struct Visitor {
        std::string operator()(MainCommand const&) const { return "main"; }
        // With "service --service abc" the name is "abc", which tells several service processes
        // apart.
        std::string operator()(ServiceCommand const& c) const { return c.service; }
        std::string operator()(LogCommand const&) const { return "log"; }
        std::string operator()(DumpBuildInfoCommand const&) const { return "dump-build-info"; }
        std::string operator()(ScreenOverlayCommand const&) const { return "screen-overlay"; }
        std::string operator()(ScreenPickerCommand const&) const { return "screen-picker"; }
    };
    return std::visit(Visitor {}, command);
}

}
