/*
 * Parses a command line of the form "program subcommand arguments" against a CommandSpec tree, and
 * builds the matching usage, help and error texts. parse deals with what stands in the
 * subcommand's place and hands the rest to a SubcommandParser, which collects values as text under
 * each argument's id. The result holds either the parsed values or a Failure whose text is
 * complete; nothing here prints or exits. Help and version requests are Failures too, told apart
 * by their kind. Numbers are checked while parsing but stay text, and are converted again when
 * Parsed::number is asked for them.
 */
#include "util/cli_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace zevrat::util::cli {

namespace {

    // Changes ASCII letters only, whatever the locale: "media_path" gives "MEDIA_PATH", while
    // digits, underscores and other bytes pass through.
    std::string upper_snake(std::string_view id)
    {
        std::string name;
        for (char c : id)
            name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        return name;
    }

    // Gives "[INPUT]" for a positional, "--verbose" for a flag and "--output <OUTPUT>" for an
    // option with a value. The square brackets mean optional, so callers that show a required
    // positional write "<INPUT>" themselves.
    std::string display(ArgSpec const& arg)
    {
        if (arg.positional)
            return fmt::format("[{}]", arg.value_name());
        if (arg.kind == ValueKind::Flag)
            return "--" + arg.long_name;
        return fmt::format("--{} <{}>", arg.long_name, arg.value_name());
    }

    // Required options are spelled out, optional ones are covered by "[OPTIONS]", and positionals
    // come last in declaration order, for example "Usage: app run --model <MODEL> [OPTIONS]
    // <INPUT> [OUTPUT]". A null sub gives the program's own line.
    std::string usage(CommandSpec const& root, CommandSpec const* sub)
    {
        if (!sub)
            return fmt::format("Usage: {} <COMMAND>", root.name);
        std::string text = fmt::format("Usage: {} {}", root.name, sub->name);
        for (auto const& arg : sub->args) {
            if (!arg.positional && arg.required)
                text += " " + display(arg);
        }
        // The help flag is always optional, so every subcommand has options.
        text += " [OPTIONS]";
        for (auto const& arg : sub->args) {
            if (arg.positional)
                text += arg.required ? fmt::format(" <{}>", arg.value_name()) : " " + display(arg);
        }
        return text;
    }

    // A null sub means that no subcommand has been settled on yet, so the usage line shown is the
    // program's.
    Failure error(CommandSpec const& root, CommandSpec const* sub, std::string message)
    {
        return Failure { Failure::Kind::Error,
            fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage(root, sub)) };
    }

    // Pads the left column to its longest entry so that the right column lines up. With "-h,
    // --help" (10) and "-V, --version" (13), the descriptions start after 2 + 13 + 2 = 17
    // characters.
    void append_rows(std::string& text, std::vector<std::pair<std::string, std::string>> const& rows)
    {
        size_t width = 0;
        for (auto const& [left, right] : rows)
            width = std::max(width, left.size());
        for (auto const& [left, right] : rows) {
            std::string line = fmt::format("  {:<{}}  {}", left, width, right);
            // A row without a description would otherwise end in its padding.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            text += line + "\n";
        }
    }

    std::optional<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max)
    {
        // std::from_chars does not accept a leading plus sign, so it is taken off first.
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        // With a minimum of zero or more, a minus sign is refused outright; otherwise "-0" would
        // parse as 0 and pass the range check.
        if (text.empty() || (text.front() == '-' && min >= 0))
            return std::nullopt;
        int64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Comparing end with the end of the text refuses trailing characters such as "12x". A
        // number too large for int64_t shows up in ec, while 4294967296 for a U32 parses and then
        // fails against max.
        if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
            return std::nullopt;
        return value;
    }

    // Parses the arguments of one subcommand. An instance serves a single run, which moves the
    // collected values out at the end.
    class SubcommandParser {
    public:
        SubcommandParser(CommandSpec const& root, CommandSpec const& sub)
            : m_root(root)
            , m_sub(sub)
        {
            m_parsed.subcommand = sub.name;
        }

        // The first failure ends the run. The index goes by reference to the option methods, which
        // move it on when they take the next argument as a value, so the loop does not see that
        // argument again.
        ParseResult run(std::vector<std::string> const& args, size_t first)
        {
            bool only_positionals = false;
            for (size_t i = first; i < args.size(); ++i) {
                std::string_view arg = args[i];
                std::optional<Failure> failure;
                // A lone "-" and an empty argument count as positionals, and after "--" so does
                // everything else, which lets a positional begin with a dash.
                if (only_positionals || arg == "-" || arg.empty() || arg.front() != '-') {
                    failure = positional(arg);
                } else if (arg == "--") {
                    only_positionals = true;
                } else if (arg.starts_with("--")) {
                    failure = long_option(args, i);
                } else {
                    failure = short_options(args, i);
                }
                if (failure)
                    return { std::nullopt, std::move(failure) };
            }
            // Checked after the loop, so a help request succeeds even when required arguments are
            // absent. All the missing ones are gathered into one message. Presence is what counts:
            // "--name=" supplies an empty text and satisfies the requirement.
            std::string missing;
            for (auto const& spec : m_sub.args) {
                if (spec.required && !m_parsed.values.contains(spec.id))
                    missing += "  " + (spec.positional ? fmt::format("<{}>", spec.value_name()) : display(spec)) + "\n";
            }
            if (!missing.empty()) {
                return { std::nullopt,
                    Failure { Failure::Kind::Error,
                        fmt::format("error: the following required arguments were not provided:\n{}\n{}\n\nFor more "
                                    "information, try '--help'.\n",
                            missing, usage(m_root, &m_sub)) } };
            }
            return { std::move(m_parsed), std::nullopt };
        }

    private:
        std::optional<Failure> help() const { return Failure { Failure::Kind::Help, help_text(m_root, &m_sub) }; }

        // Fills the first positional that has no value yet, in declaration order. Once all are
        // taken, a further one is an error.
        std::optional<Failure> positional(std::string_view arg)
        {
            for (auto const& spec : m_sub.args) {
                if (spec.positional && !m_parsed.values.contains(spec.id)) {
                    m_parsed.values.emplace(spec.id, std::string(arg));
                    return std::nullopt;
                }
            }
            return error(m_root, &m_sub, fmt::format("unexpected argument '{}' found", arg));
        }

        std::optional<Failure> store(ArgSpec const& spec, std::optional<std::string_view> value)
        {
            // Repeating an argument is an error rather than the last one winning; flags are
            // included, so "-ll" fails as well.
            if (m_parsed.values.contains(spec.id))
                return error(
                    m_root, &m_sub, fmt::format("the argument '{}' cannot be used multiple times", display(spec)));
            if (spec.kind == ValueKind::Flag) {
                if (value)
                    return error(m_root, &m_sub,
                        fmt::format(
                            "unexpected value '{}' for '{}' found; no more were expected", *value, display(spec)));
                // For a flag the presence of the key is the information; the empty text is a
                // placeholder.
                m_parsed.values.emplace(spec.id, std::string());
                return std::nullopt;
            }
            if (!value)
                return error(
                    m_root, &m_sub, fmt::format("a value is required for '{}' but none was supplied", display(spec)));
            // The bounds are held as int64_t because the U32 maximum, 4294967295, does not fit an
            // int32_t. The parsed number is dropped: this is a check, and the text is what gets
            // stored.
            if (spec.kind == ValueKind::U32 || spec.kind == ValueKind::I32) {
                bool is_unsigned = spec.kind == ValueKind::U32;
                int64_t min = is_unsigned ? 0 : std::numeric_limits<int32_t>::min();
                int64_t max
                    = is_unsigned ? int64_t(std::numeric_limits<uint32_t>::max()) : std::numeric_limits<int32_t>::max();
                if (!parse_integer(*value, min, max))
                    return error(m_root, &m_sub,
                        fmt::format("invalid value '{}' for '{}': expected a whole number from {} to {}", *value,
                            display(spec), min, max));
            }
            m_parsed.values.emplace(spec.id, std::string(*value));
            return std::nullopt;
        }

        // `--name`, `--name=value`, or `--name value`. A next argument that begins
        // with '-' is an option, never a value, so negative numbers must be attached.
        std::optional<Failure> long_option(std::vector<std::string> const& args, size_t& i)
        {
            std::string_view arg = std::string_view(args[i]).substr(2);
            std::optional<std::string_view> attached;
            // Split at the first '=', so "--out=a=b" gives the name "out" and the value "a=b".
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                attached = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
            // Comes before the search through the specs, so a plain "--help" cannot be redefined
            // by a subcommand.
            if (arg == "help" && !attached)
                return help();
            for (auto const& spec : m_sub.args) {
                if (spec.positional || spec.long_name != arg)
                    continue;
                // A flag does not reach for the next argument: in "--verbose file", "file" is left
                // for the positionals. If nothing usable follows an option, the value stays empty
                // and store reports it.
                if (spec.kind != ValueKind::Flag && !attached)
                    attached = next_value(args, i);
                return store(spec, attached);
            }
            return error(m_root, &m_sub, fmt::format("unexpected argument '{}' found", args[i]));
        }

        // `-s`, `-svalue`, `-s=value`, `-s value`, and flags grouped as `-lw`.
        std::optional<Failure> short_options(std::vector<std::string> const& args, size_t& i)
        {
            std::string_view group = std::string_view(args[i]).substr(1);
            // Walks the letters until one takes a value. With l a flag and o an option, "-lofile"
            // sets l and gives o the value "file".
            for (size_t k = 0; k < group.size(); ++k) {
                char c = group[k];
                // Applies wherever the walk reaches an 'h'. In "-oh", with o taking a value, the
                // 'h' is that value and is not seen here.
                if (c == 'h')
                    return help();
                auto spec = std::find_if(m_sub.args.begin(), m_sub.args.end(),
                    [c](ArgSpec const& a) { return !a.positional && a.short_name == c; });
                if (spec == m_sub.args.end())
                    return error(m_root, &m_sub, fmt::format("unexpected argument '-{}' found", c));
                if (spec->kind == ValueKind::Flag) {
                    if (auto failure = store(*spec, std::nullopt))
                        return failure;
                    continue;
                }
                std::optional<std::string_view> value;
                if (k + 1 < group.size()) {
                    value = group.substr(k + 1);
                    // The remainder has at least one character here, so front() is valid. One '='
                    // is removed: "-o=x" gives "x", and "-o=" gives an empty value, which still
                    // counts as supplied.
                    if (value->front() == '=')
                        value->remove_prefix(1);
                } else {
                    value = next_value(args, i);
                }
                // The value has used up the rest of the group, so the walk ends here.
                return store(*spec, value);
            }
            return std::nullopt;
        }

        static std::optional<std::string_view> next_value(std::vector<std::string> const& args, size_t& i)
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            std::string_view next = args[i + 1];
            // The size test lets a lone "-" through as a value. In "-n -5" the "-5" is refused,
            // and the caller then reports a missing value; "-n=-5" works.
            if (next.size() > 1 && next.front() == '-')
                return std::nullopt;
            // Advances the caller's index, and through it the loop in run, past the argument just
            // taken.
            ++i;
            return next;
        }

        // Held by reference: both specs must outlive the parser.
        CommandSpec const& m_root;
        CommandSpec const& m_sub;
        Parsed m_parsed;
    };

}

// Derived from the id, not from the long name, so the placeholder in help texts may differ from
// the option's spelling.
std::string ArgSpec::value_name() const
{
    return upper_snake(id);
}

// A flag that was given yields an empty text, so test for a value, not for a non-empty one.
std::optional<std::string> Parsed::text(std::string_view id) const
{
    if (auto it = values.find(id); it != values.end())
        return it->second;
    return std::nullopt;
}

// Gives nothing both when the argument is absent and when its text is not a whole number. The full
// int64_t range is accepted because options of the integer kinds were already held to their own
// range in store.
std::optional<int64_t> Parsed::number(std::string_view id) const
{
    auto value = text(id);
    if (!value)
        return std::nullopt;
    return parse_integer(*value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

// A null sub gives the program's help with its list of subcommands; otherwise the subcommand's
// arguments and options are listed.
std::string help_text(CommandSpec const& root, CommandSpec const* sub)
{
    std::string text;
    CommandSpec const& command = sub ? *sub : root;
    if (!command.about.empty())
        text += command.about + "\n\n";
    text += usage(root, sub) + "\n";
    if (!sub) {
        text += "\nCommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (auto const& s : root.subcommands)
            rows.emplace_back(s.name, s.about);
        // Added by hand, since "help" is handled in parse and need not be among the subcommands.
        rows.emplace_back("help", "Print this message or the help of the given subcommand(s)");
        append_rows(text, rows);
        text += "\nOptions:\n";
        append_rows(text, { { "-h, --help", "Print help" }, { "-V, --version", "Print version" } });
        return text;
    }
    std::vector<std::pair<std::string, std::string>> positionals, options;
    for (auto const& arg : sub->args) {
        if (arg.positional) {
            positionals.emplace_back(display(arg), arg.help);
            continue;
        }
        // Four spaces stand in for "-x, ", so long names line up whether or not there is a short
        // one.
        std::string left = arg.short_name ? fmt::format("-{}, ", *arg.short_name) : std::string("    ");
        left += display(arg);
        options.emplace_back(std::move(left), arg.help);
    }
    options.emplace_back("-h, --help", "Print help");
    if (!positionals.empty()) {
        text += "\nArguments:\n";
        append_rows(text, positionals);
    }
    text += "\nOptions:\n";
    append_rows(text, options);
    return text;
}

// The first element is taken to be the program's name and skipped. Each path through the loop body
// returns, so this function decides on the argument after it alone, and the rest belongs to the
// subcommand.
ParseResult parse(CommandSpec const& root, std::vector<std::string> const& args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help")
            return { std::nullopt, Failure { Failure::Kind::Help, help_text(root, nullptr) } };
        // Without a version text these two are not recognised and end as unexpected arguments
        // below.
        if ((arg == "-V" || arg == "--version") && !root.version.empty())
            return { std::nullopt,
                Failure { Failure::Kind::Version, fmt::format("{} {}\n", root.name, root.version) } };
        // Tested before the subcommands are searched, so "help" is reserved. "help run" shows the
        // help of run, a bare "help" that of the program, and anything after the name is ignored.
        if (arg == "help") {
            CommandSpec const* target = nullptr;
            if (i + 1 < args.size()) {
                auto it = std::find_if(root.subcommands.begin(), root.subcommands.end(),
                    [&](CommandSpec const& s) { return s.name == args[i + 1]; });
                if (it == root.subcommands.end())
                    return { std::nullopt,
                        error(root, nullptr, fmt::format("unrecognized subcommand '{}'", args[i + 1])) };
                target = &*it;
            }
            return { std::nullopt, Failure { Failure::Kind::Help, help_text(root, target) } };
        }
        // A lone "-" or an empty argument goes on to the search below and is reported as an
        // unrecognized subcommand instead.
        if (!arg.empty() && arg.front() == '-' && arg != "-")
            return { std::nullopt, error(root, nullptr, fmt::format("unexpected argument '{}' found", arg)) };
        auto it = std::find_if(
            root.subcommands.begin(), root.subcommands.end(), [&](CommandSpec const& s) { return s.name == arg; });
        if (it == root.subcommands.end())
            return { std::nullopt, error(root, nullptr, fmt::format("unrecognized subcommand '{}'", arg)) };
        // Parsing goes on with the argument after the subcommand's name.
        return SubcommandParser(root, *it).run(args, i + 1);
    }
    // Reached when nothing follows the program's name.
    return { std::nullopt,
        Failure { Failure::Kind::Error,
            fmt::format("error: '{}' requires a subcommand but one was not provided\n\n{}\n\nFor more information, "
                        "try '--help'.\n",
                root.name, usage(root, nullptr)) } };
}

}
