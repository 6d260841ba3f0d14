#include "cli.hpp"
#include "logging/logging.hpp"
#include "process/log/log_process.hpp"
#include "process/main/main_process.hpp"
#include "process/main/registration.hpp"
#include "process/service/service_process.hpp"
#include "process/small_commands.hpp"
#include "util/directory.hpp"
#include "version.hpp"
#ifdef ZEVRAT_TEST_PROGRAM
#include "service/services/echo.hpp"
#include <cstdlib>
#include <string_view>
#include <zevrat/tasks/scripted.hpp>
#endif

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/base/redact.hpp>
#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/net/http_client.hpp>
#include <zevrat/platform/exit_signals.hpp>
#include <zevrat/platform/fatal_signal.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zevrat {

namespace {

    Cli parse_command_line(std::vector<std::string> args)
    {
        auto first = Cli::try_parse(args);
        if (auto* cli = std::get_if<Cli>(&first))
            return std::move(*cli);
        // A command line that names a subcommand gets that subcommand's own
        // help or error (`zevrat log --help`, `zevrat service --bogus`):
        // taken as main's, it would report main's usage, or start main on
        // the subcommand's name as a project (`zevrat screen-overlay`).
        // Only an explicit `main` that fails goes on to the second parse,
        // unless it asked for its help.
        bool const help = std::get<util::cli::Failure>(first).kind == util::cli::Failure::Kind::Help;
        if (args.size() > 1)
            for (auto const& subcommand : Cli::command_spec().subcommands)
                if (subcommand.name == args[1] && (help || subcommand.name != "main"))
                    Cli::parse_or_exit(args);

        // A first argument that is no subcommand (a project path, a deep link, or
        // nothing at all) runs `main`; the first parse's error is never shown.
        std::fputs("Injecting 'main' subcommand\n", stdout);
        std::fflush(stdout);
        for (auto const& arg : args) {
            if (!json::is_valid_utf8(arg))
                fatal("Invalid command line argument: not valid text");
        }
        args.insert(args.begin() + (args.empty() ? 0 : 1), "main");
        return Cli::parse_or_exit(args);
    }

    // The process's own argument memory is what every local user reads in
    // /proc/<pid>/cmdline for as long as the process runs. The deep-link
    // entry therefore hands its link over in the environment (only this
    // user's to read), where it is taken out first. An argument that
    // may hold a login token (the sign-in link: anything with a ':' or a
    // '%') is blanked there as soon as the process runs code of its own:
    // from the executable's pre-initialisation, which the dynamic loader
    // calls once every library is loaded and relocated but before any of
    // their constructors, so only the loading itself shows it. The program
    // reads the argument from a copy; once the command line is parsed, the
    // blanked place gets the argument's redacted form (its own text when it
    // holds no token), cut to the argument's length.
    //
    // The blanked places, by argument index; a null place where the
    // argument was left as it was.
    struct BlankedArgument {
        char* place;
        std::size_t length;
    };
    BlankedArgument* blanked_arguments = nullptr;
    int blanked_size = 0;

    // The link the deep-link entry handed over in the environment.
    char* link_from_entry = nullptr;

    // Runs before the C++ runtime is set up: the C library only. It also
    // starts catching the signals that ask the main process to end, so that
    // one in the first moments of a start still lets it end cleanly; the
    // other commands go back to the default actions once they are known.
    void blank_arguments_early(int argc, char** argv, char** envp)
    {
        zevrat::platform::catch_exit_signals();
        // Taken out of the environment before anything could hand it on:
        // out of the array the C library then takes as its environment.
        std::size_t const name_length = std::strlen(process::main::link_variable);
        for (char** entry = envp; entry && *entry; ++entry) {
            if (std::strncmp(*entry, process::main::link_variable, name_length) != 0 || (*entry)[name_length] != '=')
                continue;
            if ((*entry)[name_length + 1] != '\0')
                link_from_entry = ::strdup(*entry + name_length + 1);
            // /proc/<pid>/environ shows the bytes as they were passed.
            std::memset(*entry, 0, std::strlen(*entry));
            for (char** rest = entry; *rest; ++rest)
                rest[0] = rest[1];
            break;
        }
        if (argc < 2 || !argv)
            return;
        blanked_arguments
            = static_cast<BlankedArgument*>(std::calloc(static_cast<std::size_t>(argc), sizeof(BlankedArgument)));
        if (!blanked_arguments)
            return;
        blanked_size = argc;
        for (int i = 1; i < argc; ++i) {
            if (!std::strchr(argv[i], ':') && !std::strchr(argv[i], '%'))
                continue;
            std::size_t length = std::strlen(argv[i]);
            auto* copy = static_cast<char*>(std::malloc(length + 1));
            if (!copy)
                continue;
            std::memcpy(copy, argv[i], length + 1);
            blanked_arguments[i] = { argv[i], length };
            std::memset(argv[i], 0, length);
            argv[i] = copy;
        }
    }

    [[gnu::section(".preinit_array"), gnu::used]] void (*const early_blank)(int, char**, char**)
        = blank_arguments_early;

    void write_in_place(char* place, std::size_t length, std::string_view text)
    {
        std::size_t kept = std::min(text.size(), length);
        std::memcpy(place, text.data(), kept);
        std::memset(place + kept, 0, length - kept);
    }

    void hide_secret_arguments(int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i) {
            std::string_view text(argv[i]);
            auto redacted = redact_login_tokens(text);
            if (i < blanked_size && blanked_arguments[i].place)
                write_in_place(blanked_arguments[i].place, blanked_arguments[i].length,
                    redacted ? std::string_view(*redacted) : text);
            else if (redacted)
                write_in_place(argv[i], text.size(), *redacted);
        }
    }

    // What the main process could not set up but runs without, told to the
    // user once its window shows.
    std::vector<std::string> startup_problems;

    int run_main(MainCommand const& command)
    {
        using process::main::UiTarget;
        ZV_INFO("zevrat::process::main", "Using execution scope: {}",
            execution_scope::to_string(execution_scope::execution_scope()));

        process::main::MainArgs args;
        if (command.target) {
            if (process::main::is_deep_link(*command.target))
                args.deep_link = command.target;
            else
                args.project_path = command.target;
        }
        if (!command.ui || *command.ui == "bundled")
            args.ui_target = UiTarget::Bundled;
        else if (*command.ui == "dev")
            args.ui_target = UiTarget::Dev;
        else
            fatal("Invalid ui target");
        args.template_name = command.template_name;
        args.tool = command.tool;
        args.create_if_not_exist = command.create_if_not_exist;
        args.recorder = command.recorder;
        args.preview_first_take = command.preview_first_take;
        args.startup_problems = std::move(startup_problems);
        return process::main::run(args);
    }

#ifdef ZEVRAT_TEST_PROGRAM
    // The test program (`zevrat-test-program`, built beside the program for
    // the tests and benchmarks, never installed) knows the echo service and
    // runs the scripted task bodies when its variables say "1"; the program
    // users run is built without this and reads neither variable.
    void switch_on_test_hooks()
    {
        auto says_yes = [](char const* name) {
            char const* value = std::getenv(name);
            return value && std::string_view(value) == "1";
        };
        if (says_yes(service::services::echo::enable_variable))
            service::services::echo::enable();
        if (says_yes(tasks::scripted::enable_variable))
            tasks::scripted::enable();
    }
#endif

    int run(int argc, char** argv)
    {
#ifdef ZEVRAT_TEST_PROGRAM
        switch_on_test_hooks();
#endif
        // Before anything else of the process uses OpenSSL.
        if (auto ready = net::initialise(); ready.is_error())
            fatal(ready.error().to_string());
        std::vector<std::string> args(argv, argv + argc);
        // The link of the deep-link entry is the target of a start that
        // names none.
        if (link_from_entry && argc == 1)
            args.emplace_back(link_from_entry);
        Cli cli = parse_command_line(std::move(args));
        hide_secret_arguments(argc, argv);
        std::string name = process_name(cli.command);
        bool is_main = std::holds_alternative<MainCommand>(cli.command);
        if (!is_main)
            zevrat::platform::release_exit_signals();
        // A crash says so on the terminal before it ends the process.
        zevrat::platform::report_fatal_signals("Zevrat " + name);
        // Main's crash (a library's fatal error among them, the web
        // engine's) is noted for its next start to tell.
        if (is_main)
            if (auto note = util::directory::last_end_note_path(); !note.is_error())
                zevrat::platform::note_fatal_signals_in(note.value());

        // A log folder that cannot be had (a full disk, a data folder this
        // user may not enter) leaves the process logging to the terminal;
        // the main process tells the user once its window shows.
        std::optional<std::filesystem::path> log_folder;
        std::optional<Error> without_logs;
        if (auto logs = util::directory::log_dir(); logs.is_error())
            without_logs = std::move(logs).error().context("Failed to obtain log directory");
        else
            log_folder = std::move(logs).value();
        auto logging = logging::init(
            name, log_folder, is_main ? logging::Role::Master : logging::Role::Slave, logging::Breadcrumbs::On);
        if (logging.is_error())
            fatal(std::string(is_main ? "Failed to initialize master logger" : "Failed to initialize slave logger")
                + ": " + logging.error().to_string());
        if (log_folder && logging.value())
            without_logs = std::move(*logging.value()).context("Failed to initialize master logger");
        if (without_logs)
            ZV_WARN("zevrat", "Logging to the terminal only: {}", without_logs->to_string());
        if (without_logs && is_main) {
            // Without its data folder the settings, activity and account
            // stores cannot be kept either: told here once for all of them.
            bool const without_data = util::directory::runtime_dir().is_error();
            startup_problems.push_back(std::string(without_data ? "Settings, the account and logs cannot be kept: "
                                                                : "Logs cannot be written: ")
                + without_logs->to_string());
        }

        auto scope = execution_scope::execution_scope();
        auto crash_reporting = error_reporting::init(
            { std::string(release_version), name, scope != execution_scope::ExecutionScope::Dev });

        int status = 0;
        struct Visitor {
            int& status;
            void operator()(MainCommand const& c) { status = run_main(c); }
            // A failed service ends like every command, below: a report of
            // its failure still on its way is waited for (a while at most)
            // when the crash reporting closes.
            void operator()(ServiceCommand const& c)
            {
                if (!service::run_process(c.service, c.ipc, c.enable_gpu))
                    status = 1;
            }
            void operator()(LogCommand const& c)
            {
                std::optional<std::filesystem::path> override_path;
                if (c.override_log_path)
                    override_path = std::filesystem::path(*c.override_log_path);
                status = process::log::main(c.session, override_path, c.list, c.watch) ? 0 : 1;
            }
            void operator()(DumpBuildInfoCommand const&) { process::dump_build_info::run(); }
            void operator()(ScreenOverlayCommand const& c)
            {
                process::screen_overlay::run(
                    c.target, c.target_id, c.region_x, c.region_y, c.region_width, c.region_height);
            }
            void operator()(ScreenPickerCommand const& c) { process::screen_picker::run(c.mode); }
        };
        std::visit(Visitor { status }, cli.command);
        {
            auto closing = std::move(crash_reporting);
        }
        log::flush();
        return status;
    }

}

}

int main(int argc, char** argv)
{
    return zevrat::run(argc, argv);
}
