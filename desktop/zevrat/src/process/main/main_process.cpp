#include "process/main/main_process.hpp"

#include "ipc/instance_lock.hpp"
#include "process/main/forward.hpp"
#include "process/main/log.hpp"
#include "process/main/registration.hpp"
#include "process/main/runtime/actors/export/left_behind.hpp"
#include "process/main/runtime/actors/window/page_bridge.hpp"
#include "process/main/runtime/runtime.hpp"
#include "process/main/ui_target.hpp"
#include "util/directory.hpp"
#include "version.hpp"

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/dialog/message_dialog.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/environment.hpp>
#include <zevrat/platform/exit_signals.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/own_folder.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/window/page_data.hpp>
#include <zevrat/window/start.hpp>

#include <cstdlib>

namespace zevrat::process::main {

namespace {

    // The shared memory of the services' producer pools outlives a killed
    // service. Its names carry the session (the user, this runtime folder,
    // whose single-instance lock this process holds, and the key of one
    // start), so what is cleared is what this session's pools left, or
    // those of the start before in this folder, never the buffers of a main
    // process of another session.
    void remove_shared_memory_left_behind(execution_scope::ExecutionScope scope, std::string const& session)
    {
        for (std::string_view pool : { "capture-", "player-", "playback-" })
            shared_pool::remove_scope_objects(std::string(pool) + std::string(execution_scope::to_string(scope)), session);
        // The pools of no scope of their own, such as a tool's.
        shared_pool::remove_scope_objects("default", session);
    }

    // The hidden partial files and folders of exports that did not end: a
    // crash's, a power cut's, or, at the exit, those of the workers the exit
    // stopped (given a moment to end, as their locks go with them).
    void remove_exports_left_behind(std::chrono::milliseconds patience)
    {
        auto journal = runtime::actors::exports::export_journal();
        if (journal.is_error()) {
            ZV_WARN(log_target, "Failed to look for partial exports: {}", journal.error().to_string());
            return;
        }
        if (auto removed = runtime::actors::exports::remove_exports_left_behind(journal.value(), patience))
            ZV_INFO(log_target, "Removed {} partial exports left behind", removed);
    }
}

namespace {

    // A start that cannot go on tells why on the terminal, in the log and, as
    // a program started from the desktop has no terminal, in a message box
    // the user closes; then the process ends with the fatal status.
    [[noreturn]] void cannot_start(std::string const& reason)
    {
        ZV_ERROR(log_target, "The program cannot start: {}", reason);
        if (dialog::show_error_and_wait("Zevrat could not start", reason))
            ZV_INFO(log_target, "The user was told why the start failed");
        fatal(reason);
    }

    // Mesa's shader cache maps an index file of about 1.3 MB that it writes
    // through the mapping: on a full disk the first write is a SIGBUS in the
    // GL driver. It goes to the program's private cache folder once that has
    // shown it can hold that much, or is turned off. A folder or a
    // switch the user set is theirs, only checked.
    constexpr std::uint64_t shader_cache_room = 4 * 1024 * 1024;

    void place_shader_cache(Result<std::filesystem::path> const& cache)
    {
        if (std::getenv("MESA_SHADER_CACHE_DISABLE"))
            return;
        Result<std::filesystem::path> folder = cache;
        if (char const* chosen = std::getenv("MESA_SHADER_CACHE_DIR"); chosen && chosen[0] == '/')
            folder = std::filesystem::path(chosen);
        // Mesa makes its `mesa_shader_cache` folder in the one it is given.
        std::optional<Error> refused;
        if (folder.is_error())
            refused = folder.error();
        else if (auto room = platform::check_room(folder.value(), shader_cache_room); room.is_error())
            refused = std::move(room).error();
        if (refused) {
            ZV_WARN(log_target, "Turning the GL shader cache off: {}", refused->to_string());
            (void)platform::set_environment_variable("MESA_SHADER_CACHE_DISABLE", "true");
            return;
        }
        (void)platform::set_environment_variable("MESA_SHADER_CACHE_DIR", folder.value().native());
    }

    // The folders the window host and the stores need, made private; what
    // cannot be had is added to `problems` (the stores tell their own).
    void prepare_user_folders(std::vector<std::string>& problems)
    {
        auto runtime = util::directory::runtime_dir();
        if (runtime.has_value()) {
            // An `ipc` folder that is not the user's own is passed over for a
            // private one of the session; the user is told, as it is theirs
            // to move aside.
            auto ipc = runtime.value() / "ipc";
            std::error_code unknown;
            auto const kind = std::filesystem::symlink_status(ipc, unknown).type();
            if (kind == std::filesystem::file_type::directory || kind == std::filesystem::file_type::symlink) {
                if (auto own = platform::check_own_folder(ipc, platform::Narrowing::Private); own.is_error())
                    problems.push_back("The ipc folder is not used: " + own.error().to_string());
            }
            // The page's HSTS list, which WebKit keeps in the runtime folder
            // and would make readable by all: made first, private.
            auto hsts = runtime.value() / "hsts-storage.sqlite";
            if (!platform::create_private_file(hsts))
                (void)platform::make_private(hsts);
        }
        auto cache = util::directory::cache_dir();
        std::optional<Error> cache_problem;
        if (cache.has_value()) {
            if (auto room = platform::check_room(cache.value(), 1); room.is_error())
                cache_problem = std::move(room).error();
        } else {
            cache_problem = cache.error();
        }
        if (cache_problem) {
            ZV_WARN(log_target, "The cache folder cannot be used: {}", cache_problem->to_string());
            problems.push_back("The cache cannot be written: " + cache_problem->to_string());
        }
        // The web engine keeps the pages' data in both folders by itself.
        if (runtime.is_error() || cache.is_error())
            zevrat::window::keep_page_data_in_memory();
        place_shader_cache(cache);
    }

}

bool is_deep_link(std::string_view target)
{
    return target.starts_with("zevrat://") || target.starts_with("zevrat-dev://");
}

int run(MainArgs const& args)
{
    ZV_DEBUG(log_target, "Main arguments: project_path={} deep_link={} template={} tool={}",
        args.project_path.value_or("-"), args.deep_link.value_or("-"), args.template_name.value_or("-"),
        args.tool.value_or("-"));

    // One first instance per user and scope: the lock file in the `ipc` folder.
    auto folder = util::directory::ipc_dir();
    if (folder.is_error())
        cannot_start("Failed to create named single-instance main lock: " + folder.error().to_string());
    platform::LockStep failed_step = platform::LockStep::Open;
    auto lock = ipc::InstanceLock::try_acquire(folder.value(), single_instance_lock_name(), &failed_step);
    if (lock.is_error() && failed_step == platform::LockStep::Open)
        cannot_start("Failed to create named single-instance main lock: " + lock.error().to_string());
    if (lock.is_error()) {
        ZV_ERROR(log_target, "Failed to lock named lock: LockFailed");
        ZV_DEBUG(log_target, "Lock error: {}", lock.error().to_string());
        return 2;
    }
    if (!lock.value())
        return forward_to_running_instance(args);

    ZV_INFO(log_target, "Loading UI from target: {}", ui_target::to_string(args.ui_target));
    // Before other threads start: it sets the GL driver's variables.
    std::vector<std::string> problems = args.startup_problems;
    prepare_user_folders(problems);

    // A new key for this start's shared-memory names, for the services to
    // inherit: before other threads start, like the variables above.
    auto scope = execution_scope::execution_scope();
    auto session = shared_pool::begin_session();
    // The environment is set: other threads may start, the first of them the
    // removal of old log sessions.
    zevrat::log::logger::collect_old_sessions();
    if (session.previous)
        remove_shared_memory_left_behind(scope, *session.previous);
    // What killed sessions of this user left, in any runtime folder: with
    // enough kills it would fill the shared memory for good.
    if (auto removed = shared_pool::remove_sessions_left_behind(session.identity))
        ZV_INFO(log_target, "Removed {} shared-memory objects of sessions that ended", removed);
    remove_exports_left_behind(std::chrono::milliseconds(0));
    auto analytics = analytics::init({ std::chrono::seconds(1), std::string(release_version),
        scope != execution_scope::ExecutionScope::Prod });
    if (analytics.is_error())
        ZV_ERROR(log_target, "Failed to initialize analytics: {}", analytics.error().to_string());

    // The application's state handlers: every command below the root changes
    // the tree through them.
    store_manager::StoreManager store_manager(
        store_manager::StoreManager::update_capacity, std::make_shared<store_handlers::StateHandlers>());

    ZV_INFO(log_target, "Registering file and protocol...");
    auto registered = register_file_and_protocol();
    if (registered.is_error())
        ZV_ERROR(log_target, "Failed to register file and protocol: {}", registered.error().to_string());
    // The desktop's caches are refreshed beside the start, each tool bounded;
    // one still running at the exit is stopped then. Nothing was written
    // where a folder is not the user's own, so nothing is refreshed there.
    std::optional<DesktopCacheRefresh> desktop_caches;
    if (registered.has_value() && registered.value().refused_folder) {
        ZV_WARN(log_target, "The desktop entries are not written: {}", *registered.value().refused_folder);
        problems.push_back("Links and project files cannot open Zevrat: " + *registered.value().refused_folder);
    } else if (registered.has_value()) {
        desktop_caches.emplace(registered.value().data_home);
    }

    // A signal that asked the process to end before it has a window ends it
    // here, as cleanly as a later one ends the runtime; one that comes from
    // now on is read by the runtime as soon as it runs.
    if (int const signal = platform::exit_signal_received()) {
        ZV_INFO(log_target, "Received signal {} during the start, exiting", signal);
        lock.value().reset();
        return 0;
    }
    auto windows = zevrat::window::start(args.ui_target, std::string(release_version),
        runtime::actors::window::read_page_text);
    if (windows.is_error())
        cannot_start("Failed to create window manager: " + windows.error().to_string());

    auto options = runtime::MainOptions::from(args);
    options.startup_problems = std::move(problems);
    runtime::RuntimeStart start { { windows->handle, store_manager, windows->resources, args.ui_target,
        std::move(options) } };
    auto runtime = runtime::start(std::move(start));
    if (runtime.is_error())
        cannot_start("Failed to initialize runtime: " + runtime.error().to_string());

    analytics::track("app.started");
    // The runtime is cancelled before the loop's queue closes, so a start-up
    // still asking for its main window knows it is being stopped, not failing.
    zevrat::window::run(*windows->manager, [&runtime] { runtime->cancellation.cancel(); });
    analytics::track("app.closing");

    ZV_INFO(log_target, "Eventloop ended, waiting for clean runtime shutdown...");
    auto thread = runtime->thread;
    auto outcome = runtime::wait_shutdown(std::move(runtime).value());
    if (desktop_caches)
        desktop_caches->stop();
    remove_shared_memory_left_behind(scope, session.identity);
    remove_exports_left_behind(std::chrono::seconds(2));
    ZV_INFO(log_target, "Exiting the main process");
    lock.value().reset();

    if (thread->failed)
        cannot_start(thread->failure);
    if (outcome == runtime::ShutdownOutcome::TimedOut) {
        // The runtime thread still runs; static destructors must not meet it.
        zevrat::log::flush();
        std::_Exit(0);
    }
    return 0;
}

}
