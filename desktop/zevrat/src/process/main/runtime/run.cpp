/*
 * Brings the main process up, keeps it running until it is cancelled, and takes it down again.
 * `run` starts IPC, then walks a table of rows that start the actors and put their handles in the
 * shared `Startup`, where later rows find them; the table's order is therefore the order of
 * dependencies. With the rows done it creates the main window, queues the start-up notices and the
 * command line's requests, and waits for cancellation. Requests travel through one command queue,
 * whose receiving end goes to the command actor in the last row of `actor_rows`.
 */
#include "process/main/runtime/run.hpp"

#include "process/main/runtime/actors/activity/activity_actor.hpp"
#include "process/main/runtime/actors/export/left_behind.hpp"
#include "process/main/runtime/actors/external_command/external_command_actor.hpp"
#include "process/main/runtime/actors/recording/recording_actor.hpp"
#include "process/main/runtime/actors/log/log_resource_handler.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/shared_pool/shared_pool_actor.hpp"
#include "process/main/runtime/actors/settings/settings_actor.hpp"
#include "process/main/runtime/actors/tour/tour_actor.hpp"
#include "process/main/runtime/actors/wizard/wizard_actor.hpp"
#include "process/main/runtime/log.hpp"
#include "process/main/ui_target.hpp"
#include "util/directory.hpp"
#include "util/wait.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/exit_signals.hpp>
#include <zevrat/store_core/sequence.hpp>
#include <zevrat/tasks/table.hpp>

#include <asio/buffer.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zevrat::process::main::runtime {

namespace {

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;


    // SIGINT, SIGTERM and SIGHUP ask the application to exit, like its menu
    // does (a take being recorded is ended and its files finished first).
    // The process catches them from its start to its end (one that came
    // before the runtime ran is read here at once); a signal during the exit
    // only asks again, and once the commands are closed it changes nothing.
    asio::awaitable<void> exit_on_signals(CommandSender commands)
    {
        auto watched = platform::watch_exit_signals();
        if (watched.is_error()) {
            ZV_WARN(log_target, "The exit signals cannot be waited for: {}", watched.error().to_string());
            co_return;
        }
        // The stream descriptor owns what it is given and closes it when this coroutine ends, so
        // `release` first takes it from the watcher's result; two owners would close it twice.
        asio::posix::stream_descriptor signals(co_await asio::this_coro::executor, std::move(watched).value().release());
        std::array<char, 64> bytes;
        for (;;) {
            asio::error_code failed;
            // One read takes up to 64 waiting bytes, so a burst of signals can end in a single
            // exit request. The bytes themselves are not looked at: the signal's number comes from
            // `exit_signal_received`. `redirect_error` turns a failed read into a code rather than
            // an exception.
            co_await signals.async_read_some(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, failed));
            if (failed && failed != asio::error::would_block && failed != asio::error::try_again)
                co_return;
            ZV_INFO(log_target, "Received signal {}, exiting", platform::exit_signal_received());
            GenericCommand exit { Kind(Kind::RequestExit {}) };
            if ((co_await commands.send(std::move(exit))).is_error())
                co_return;
        }
    }

    // Takes the optional by value so that the handle lives in this coroutine's frame until the
    // shutdown is done. An empty one finishes at once, which lets `run` treat an actor that was
    // not started like the others.
    template<typename Handle> asio::awaitable<void> shut_down(std::optional<Handle> handle)
    {
        if (handle)
            co_await handle->shutdown();
    }

    // Waits for one shutdown task and puts the actor's name into a failure, as in "unable to wait
    // for player actor to shutdown after runtime termination". `actor` is a view held across the
    // wait, so pass text that outlives it, such as the literals in `run`.
    asio::awaitable<Result<void>> joined(rt::JoinHandle<void> task, std::string_view actor)
    {
        auto result = co_await task.join();
        if (result.is_error())
            co_return std::move(result).error().context(
                fmt::format("unable to wait for {} actor to shutdown after runtime termination", actor));
        co_return Result<void> {};
    }

    // `commands` is held by reference and `failure` by view while the send waits for room, so both
    // must outlive the await; `post_command_line` keeps its own copy of the sender for this.
    // Success means that the command is in the queue, not that it has been carried out.
    asio::awaitable<Result<void>> post(CommandSender& commands, GenericCommand command, std::string_view failure)
    {
        auto sent = co_await commands.send(std::move(command));
        if (sent.is_error())
            co_return std::move(sent).error().context(std::string(failure));
        co_return Result<void> {};
    }

    // What the command line asks for once the main window exists: the
    // project, the deep link, the tool, in that order. Waits for room in the
    // queue; fails only when the command actor is gone.
    asio::awaitable<Result<void>> post_command_line(CommandSender commands, MainOptions options)
    {
    if (options.project_path) {
        GenericCommand open { Kind(Kind::RequestProjectOpen {
            *options.project_path, options.template_name, options.create_if_not_exist }) };
        ZV_CO_TRY_VOID(co_await post(commands, std::move(open), "unable to open project with specified path and template"));
    }
    if (options.deep_link) {
        GenericCommand open { Kind(Kind::RequestDeepLinkOpen { *options.deep_link }) };
        ZV_CO_TRY_VOID(co_await post(commands, std::move(open), "unable to open deep link"));
    }
    if (options.tool) {
        ZV_DEBUG(log_target, "Selecting active tool: {}", *options.tool);
        // An unknown name does not fail the start: it is logged, nothing is queued and the
        // function still succeeds.
        if (auto tool = parse_tool(*options.tool)) {
            GenericCommand select { Kind(Kind::RequestProjectActiveToolUpdate { *tool }) };
            ZV_CO_TRY_VOID(co_await post(commands, std::move(select), "unable to select active tool with specified tool"));
        } else {
            ZV_ERROR(log_target, "Unknown tool: {}", *options.tool);
        }
    }
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> register_handler(Startup& s, std::vector<std::string> tags)
    {
        auto handler = std::make_shared<stand_ins::TagsHandler>(std::move(tags));
        co_return co_await s.inputs.resource_manager.register_handler(std::move(handler));
    }

    // The media actor's handle serves "waveform", "thumbnail" and
    // "take_thumbnail"; a sequence whose media row made no actor (a test's
    // own init) still claims the tags.
    asio::awaitable<Result<void>> register_media_handler(Startup& s)
    {
        if (!s.media) {
            std::vector<std::string> tags { "waveform", "thumbnail", "take_thumbnail" };
            co_return co_await register_handler(s, std::move(tags));
        }
        std::shared_ptr<zevrat::window::ResourceHandler> handler = s.media;
        co_return co_await s.inputs.resource_manager.register_handler(std::move(handler));
    }

    // The source-thumbnail actor's tag (claimed by a `TagsHandler` when a
    // test's own init made no handler), then the log viewer's.
    asio::awaitable<Result<void>> register_thumbnail_and_log_handlers(Startup& s)
    {
        if (s.source_thumbnail) {
            std::shared_ptr<zevrat::window::ResourceHandler> thumbnails = s.source_thumbnail;
            ZV_CO_TRY_VOID(co_await s.inputs.resource_manager.register_handler(std::move(thumbnails)));
        } else {
            std::vector<std::string> thumbnails { "source_thumbnail" };
            ZV_CO_TRY_VOID(co_await register_handler(s, std::move(thumbnails)));
        }
        std::shared_ptr<zevrat::window::ResourceHandler> logs = std::make_shared<actors::log::LogResourceHandler>();
        co_return co_await s.inputs.resource_manager.register_handler(std::move(logs));
    }

    // Hands the media actor's interrupted medias to the recovery actor,
    // waiting for room; fails once that actor is gone.
    class QueuedRecovery final : public actors::media::MediaRecovery {
    public:
        explicit QueuedRecovery(actors::recovery::RecoveryActorHandle recovery)
            : m_recovery(std::move(recovery))
        {
        }
        asio::awaitable<Result<void>> recover(std::string project_id, std::string media_id) override
        {
            co_return co_await m_recovery.recover(std::move(project_id), std::move(media_id));
        }

    private:
        actors::recovery::RecoveryActorHandle m_recovery;
    };

    // Follows the open projects' folders at once through the project actor's
    // listing, which names a moved folder's files at its new place in the
    // store before it answers; empty without the project actor.
    std::function<asio::awaitable<void>()> folder_follower(Startup const& s)
    {
        if (!s.project)
            return {};
        return [projects = *s.project]() -> asio::awaitable<void> {
            // A lambda's captures live in the closure, not in the coroutine's frame. The copy
            // keeps the handle alive across the wait even if the caller drops the `std::function`
            // meanwhile.
            auto listing = projects;
            auto open = co_await listing.open_projects();
            // The listing itself is not used, only the store update it brings about. A failure is
            // logged and not passed on, so the caller goes on with the paths the store already
            // has.
            if (open.is_error())
                ZV_WARN(log_target, "Failed to follow the project folders: {}", open.error().to_string());
        };
    }

}

MainOptions MainOptions::from(MainArgs const& args)
{
    // Filled by position: the order has to match what `MainOptions` expects. The template name
    // comes before the project path here, while `RequestProjectOpen` takes the path first, and
    // swapping two members of one type would still compile.
    return { args.template_name, args.project_path, args.deep_link, args.tool, args.create_if_not_exist,
        args.recorder, args.preview_first_take, args.startup_problems };
}

// Maps the command line's spelling to a tool by exact comparison: "edit" gives Edit, while "Edit"
// or an empty string gives nothing, which the caller reports.
std::optional<store::ActiveProjectTool> parse_tool(std::string_view tool)
{
    if (tool == "script")
        return store::ActiveProjectTool::Script;
    if (tool == "record")
        return store::ActiveProjectTool::Record;
    if (tool == "edit")
        return store::ActiveProjectTool::Edit;
    return std::nullopt;
}

// The start-up table. A row holds a name, the context put on its error, the init step and, for
// some, a step that registers resource handlers right after it. Rows run from top to bottom and
// read what earlier ones left in `Startup`, so moving one above a row it reads from leaves it with
// an empty handle. A missing dependency is treated in two ways: some rows return an error, which
// ends the start, and others skip their actor, which later rows and the command actor have to cope
// with.
std::vector<ActorRow> actor_rows()
{
    // Wraps a step that returns nothing into one that reports success. A row built with it cannot
    // end the start by returning an error; if it skips its actor, only the empty handle tells.
    auto ok = [](auto set) { return [set](Startup& s) -> Result<void> { set(s); return {}; }; };
    return {
        { "project", "unable to initialize project actor", ok([](Startup& s) {
             actors::project::ProjectActorOptions options;
             // A folder reachable again has its medias looked for again, as
             // at an open.
             options.reachable_again = [media = s.media_for_projects, executor = s.executor](
                                           std::string const& project_id, std::filesystem::path const& root) {
                 // The media row runs after this one, so the callback captured a shared cell
                 // instead of the handle, which does not exist yet. The media row fills the cell;
                 // a folder that becomes reachable before that is passed over here, without an
                 // error.
                 if (!*media)
                     return;
                 // The coroutine takes its arguments by value and captures nothing, because it
                 // outlives this callback: `project_id` and `root` are references that may be gone
                 // when the spawned task runs.
                 auto resolve = [](std::shared_ptr<actors::media::MediaActorHandle> media, std::string project_id,
                                    std::filesystem::path root) -> asio::awaitable<void> {
                     auto queued = co_await media->resolve_medias(std::move(project_id), std::move(root));
                     if (queued.is_error())
                         ZV_ERROR(log_target, "Failed to look for the medias again: {}",
                             queued.error().to_string());
                 };
                 rt::spawn(executor, "resolve-medias-again", resolve(*media, project_id, root));
             };
             s.project = actors::project::ProjectActor::spawn(
                 s.executor, s.commands, s.inputs.store_manager, std::move(options));
         }) },
        { "sound effect", "unable to initialize sound effect actor",
            ok([](Startup& s) { s.sound_effect = actors::sound_effect::SoundEffectActor::spawn(s.executor); }) },
        { "shared pool", "unable to initialize shared pool actor", [](Startup& s) -> Result<void> {
             if (!s.pool)
                 s.pool.emplace();
             return actors::shared_pool::SharedPoolActor::spawn(s.executor, *s.pool);
         } },
        { "window", "unable to initialize window actor", [](Startup& s) -> Result<void> {
             actors::window::WindowActorContext context { s.inputs.window_manager, s.commands,
                 s.inputs.store_manager, [target = s.inputs.ui_target] { return ui_target::location(target); },
                 s.executor };
             ZV_TRY(auto handle, actors::window::spawn(std::move(context)));
             s.window = std::move(handle);
             return {};
         } },
        { "cache", "unable to initialize cache actor", ok([](Startup& s) {
             s.cache = actors::cache::CacheActor::spawn(s.executor, actors::cache::CacheOptions::application());
         }) },
        { "source detect", "unable to initialize source detect actor", ok([](Startup& s) {
             if (s.ipc)
                 s.source_detect = actors::source_detect::spawn(
                     s.executor, actors::source_detect::service_starter(*s.ipc), s.commands, s.cancellation);
         }) },
        { "local capture", "unable to initialize local capture actor", ok([](Startup& s) {
             if (!s.ipc)
                 return;
             // Created only if absent: the shared pool actor was already given `*s.pool`, and
             // `emplace` on a filled optional would destroy that pool and put another in its
             // place, so the actors would no longer share one.
             if (!s.pool)
                 s.pool.emplace();
             s.local_capture = actors::local_capture::spawn({ s.executor,
                 actors::local_capture::service_starter(*s.ipc), *s.pool, s.commands, s.inputs.store_manager });
         }) },
        { "source preview", "unable to initialize source preview actor", ok([](Startup& s) {
             if (s.local_capture && s.window)
                 s.source_preview = actors::source_preview::spawn(s.executor, *s.local_capture, *s.window);
         }) },
        { "task", "unable to initialize task actor", ok([](Startup& s) {
             // Without IPC this row still succeeds with `task_actor` empty, and the start then
             // ends at the recovery row, whose error names the missing actor. The cache handle is
             // passed as it stands, so "cache" comes first.
             if (s.ipc)
                 s.task_actor = actors::task::TaskActor::spawn(
                     s.executor, *s.ipc, zevrat::tasks::kinds(), zevrat::tasks::registries(), s.cache);
         }) },
        { "recovery", "unable to initialize recovery actor", [](Startup& s) -> Result<void> {
             if (!s.task_actor)
                 return Error("the task actor is not running");
             s.recovery = actors::recovery::RecoveryActor::spawn(s.executor, s.inputs.store_manager, *s.task_actor,
                 s.commands, s.cancellation, s.project ? *s.project : actors::project::ProjectActorHandle {});
             return {};
         } },
        { "recording", "unable to initialize recording actor", ok([](Startup& s) {
             if (!s.local_capture || !s.recovery || !s.sound_effect)
                 return;
             // The native dialogs live as long as the process.
             std::shared_ptr<actors::dialog::DialogBackend> dialogs(&actors::dialog::native_dialogs(), [](auto*) {});
             // `dialogs` points at an object it does not own, hence the deleter that does nothing;
             // the default one would delete the process-wide backend with the last copy.
             s.recording = actors::recording::RecordingActor::spawn({ s.executor, *s.local_capture, s.commands,
                 std::move(dialogs), s.inputs.store_manager, *s.recovery, *s.sound_effect, s.cancellation });
         }) },
        { "settings", "unable to initialize settings actor", ok([](Startup& s) {
             // The path function is passed uncalled, so failing to find the folder is left to the
             // actor and does not fail this row. No handle is kept in `Startup`; the actor is
             // given the cancellation token instead.
             actors::settings::SettingsActor::spawn(s.executor, s.inputs.store_manager, s.commands, s.cancellation,
                 util::directory::settings_db_path);
         }) },
        { "playback", "unable to initialize playback actor",
            ok([](Startup& s) {
                if (s.ipc && s.pool)
                    s.playback = actors::playback::spawn({ s.executor, *s.ipc, *s.pool, s.inputs.store_manager,
                        s.commands, s.window, folder_follower(s) });
            }) },
        { "player", "unable to initialize player actor", ok([](Startup& s) {
             if (!s.ipc || !s.pool)
                 return;
             auto context = actors::player::PlayerActorContext::application(
                 *s.ipc, s.commands, *s.pool, s.window, s.inputs.store_manager);
             context.follow_folders = folder_follower(s);
             s.player = actors::player::PlayerActor::spawn(s.executor, std::move(context));
         }) },
        { "permission", "unable to initialize permission actor", [](Startup& s) -> Result<void> {
             if (!s.task_actor)
                 return Error("the task actor is not running");
             s.permission = actors::permission::PermissionActor::spawn(s.executor, *s.task_actor, s.commands, s.cancellation);
             return {};
         } },
        { "activity", "unable to initialize activity actor", ok([](Startup& s) {
             actors::activity::ActivityActor::spawn(s.executor, s.inputs.store_manager, s.commands, s.cancellation,
                 util::directory::activity_db_path);
         }) },
        { "wizard", "unable to initialize wizard actor", ok([](Startup& s) {
             actors::wizard::WizardActor::spawn(s.executor, s.inputs.store_manager, s.commands);
         }) },
        // No task of its own: the export actor's work runs through the task actor.
        { "export", "unable to initialize export actor", [](Startup& s) -> Result<void> {
             if (!s.task_actor)
                 return Error("the task actor is not running");
             auto journal = actors::exports::export_journal();
             if (journal.is_error())
                 ZV_WARN(log_target, "Exports are not noted for the next start: {}", journal.error().to_string());
             s.export_actor = std::make_shared<actors::exports::ExportActor const>(s.inputs.store_manager,
                 *s.task_actor, s.commands, actors::notification::system_wall_clock(),
                 journal ? std::optional(journal.value()) : std::nullopt);
             return {};
         } },
        { "media", "unable to initialize media actor", [](Startup& s) -> Result<void> {
             if (!s.task_actor)
                 return Error("the task actor is not running");
             auto tasks = std::make_shared<actors::media::RunnerMediaTasks<actors::task::TaskActorHandle>>(*s.task_actor);
             auto recovery = std::make_shared<QueuedRecovery>(s.recovery ? *s.recovery : actors::recovery::RecoveryActorHandle());
             // The actor's handle is kept twice: in `s.media` for the later rows and in the cell
             // the project row's callback looks into. Without the second assignment medias would
             // not be looked for again when a folder comes back.
             s.media = actors::media::MediaActor::spawn(s.executor, s.inputs.store_manager, std::move(tasks),
                 std::move(recovery), s.commands, {}, folder_follower(s));
             *s.media_for_projects = s.media;
             return {};
         },
            register_media_handler },
        { "source thumbnail", "unable to initialize source thumbnail actor", [](Startup& s) -> Result<void> {
             if (!s.task_actor)
                 return Error("the task actor is not running");
             s.source_thumbnail = std::make_shared<actors::source_thumbnail::SourceThumbnailActor>(*s.task_actor);
             return {};
         },
            register_thumbnail_and_log_handlers },
        { "menu", "unable to initialize menu actor", ok([](Startup& s) {
             if (s.window)
                 s.menu = actors::menu::MenuActor::spawn(
                     s.executor, s.inputs.store_manager, *s.window, s.commands, s.cancellation);
         }) },
        { "tour", "unable to initialize tour actor", ok([](Startup& s) {
             actors::tour::TourActor::spawn(s.executor, s.inputs.store_manager, s.commands);
         }) },
        { "module", "unable to initialize module actor", ok([](Startup& s) {
             s.module = actors::module::ModuleActor::init(s.executor, actors::module::ModuleOptions::application(s.commands));
         }) },
        { "transcription", "unable to initialize transcription actor", [](Startup& s) -> Result<void> {
             if (!s.task_actor || !s.module)
                 return Error("the task and module actors are not running");
             s.transcription = actors::transcription::TranscriptionActor::init(s.executor, s.inputs.store_manager,
                 *s.module, actors::transcription::task_actor_tasks(*s.task_actor), s.commands, folder_follower(s));
             return {};
         } },
        { "deep link", "unable to initialize deep link actor",
            ok([](Startup& s) {
                s.deep_link = actors::deep_link::DeepLinkActor::spawn(s.executor, s.commands, s.cancellation);
            }) },
        { "external command", "unable to initialize external command actor",
            ok([](Startup& s) {
                if (s.ipc && s.window)
                    actors::external_command::ExternalCommandActor::spawn(
                        s.executor, { *s.ipc, s.commands, *s.window });
            }) },
        { "account", "unable to initialize account actor", ok([](Startup& s) {
             s.account = actors::account::AccountActor::spawn(s.executor, s.commands, s.cancellation);
         }) },
        { "update", "unable to initialize update actor", ok([](Startup& s) {
             s.update = actors::update::UpdateActor::spawn(s.executor, s.commands, s.cancellation);
         }) },
        { "command", "unable to initialize command actor", [](Startup& s) -> Result<void> {
             // The queue has one receiving end and this row uses it up, so a second run on the
             // same `Startup` stops here with an error.
             if (!s.command_receiver)
                 return Error("the command queue's receiving end is gone");
             // The context copies the handles as they are at this moment. An actor whose row came
             // after this one would be missing from it, which is why "command" closes the table.
             // Commands sent by actors started earlier wait in the queue until this row has run.
             actors::command::CommandActorContext context;
             context.executor = s.executor;
             context.commands = s.commands;
             context.store_manager = s.inputs.store_manager;
             // Turns an optional handle into a plain one, default-made when the actor was not
             // started. `window`, `project`, `export_actor` and `media` are assigned without it,
             // so for them the context can still see that nothing is there.
             auto take = [](auto const& handle) { return handle ? *handle : std::decay_t<decltype(*handle)>(); };
             context.window = s.window;
             context.source_preview = take(s.source_preview);
             context.recording = take(s.recording);
             context.project = s.project;
             context.playback = take(s.playback);
             context.export_actor = s.export_actor;
             context.permission = take(s.permission);
             context.player = take(s.player);
             context.menu = take(s.menu);
             context.recovery = take(s.recovery);
             context.local_capture = take(s.local_capture);
             context.media = s.media;
             context.transcription = take(s.transcription);
             context.deep_link = take(s.deep_link);
             context.account = take(s.account);
             context.update = take(s.update);
             s.command = actors::command::spawn(std::move(context), std::move(*s.command_receiver));
             // Moving out of an optional leaves it filled with a moved-from value; only `reset`
             // makes the test at the top of this row notice that the receiver is gone.
             s.command_receiver.reset();
             return {};
         } },
    };
}

namespace {

    // One notification for all of them, so a start on a full disk is told
    // once, not once for each folder.
    asio::awaitable<void> tell_startup_problems(CommandSender commands, std::vector<std::string> problems)
    {
        // With one problem, its text becomes the title and the description holds only the closing
        // sentence. With two, the title is the general one and the description has a line for each
        // problem before that sentence.
        auto title = problems.size() == 1 ? problems.front() : "Some of the application's files cannot be written";
        std::string description;
        if (problems.size() > 1)
            for (auto const& problem : problems)
                description += problem + "\n";
        description += "The application runs without them until it is restarted.";
        co_await actors::notification::tell(
            log_target, std::move(commands), store::NotificationKind::Failure, std::move(title), std::move(description));
    }

    // What ended the last main process, when a fatal signal did (noted by
    // its handler): told once, and the note removed.
    asio::awaitable<void> tell_last_end(CommandSender commands)
    {
        auto note = util::directory::last_end_note_path();
        if (note.is_error())
            co_return;
        std::string line;
        {
            // Without a note there is nothing to tell, and the function ends without a word. Only
            // the first line is read, and the block closes the file before it is removed, which
            // some platforms insist on.
            std::ifstream file(note.value());
            if (!file)
                co_return;
            std::getline(file, line);
        }
        // Removed before the user is told, so that a fault during the telling does not bring the
        // same note back at the next start. The `error_code` overload keeps a failed removal from
        // throwing; the note then stays and is told again next time.
        std::error_code removed;
        std::filesystem::remove(note.value(), removed);
        if (removed)
            ZV_WARN(log_target, "Failed to remove the note of the last end: {}", removed.message());
        ZV_WARN(log_target, "The last run ended on a fault: {}", line);
        co_await actors::notification::tell(log_target, std::move(commands), store::NotificationKind::Failure,
            "Zevrat ended unexpectedly the last time it ran",
            line + ". A take it was recording is recovered when its project opens.");
    }

}

// Spans the whole life of the runtime. An error before the wait ends it early with the failing
// step's context; a cancellation leads to the shutdown below and to success unless a join fails.
// `rows` comes from the caller, so a test can pass a table of its own.
asio::awaitable<Result<void>> run(StartupInputs inputs, CommandSender commands, CommandReceiver receiver,
    rt::CancellationToken cancellation, std::vector<ActorRow> rows, StartupWaits waits)
{
    rt::Executor executor = co_await asio::this_coro::executor;
    Startup s { std::move(executor), std::move(inputs) };
    s.commands = commands;
    s.cancellation = cancellation;
    s.command_receiver = std::move(receiver);
    // Started before the rows, so that a signal during start-up can already be queued as an exit
    // request when the command actor begins to read.
    rt::spawn(s.executor, "exit-on-signals", exit_on_signals(commands));

    ZV_CO_TRY(auto ipc_folder, util::directory::ipc_dir());
    auto ipc = co_await ipc::IpcManager::start(ipc_folder);
    if (ipc.is_error())
        co_return std::move(ipc).error().context("unable to create IPC manager");
    s.ipc = std::move(ipc).value();
    s.pool.emplace();

    for (auto const& row : rows) {
        ZV_CO_TRY_VOID(row.init(s), std::string(row.failure));
        if (row.handlers)
            ZV_CO_TRY_VOID(co_await row.handlers(s));
    }

    auto const& options = s.inputs.options;
    Result<zevrat::window::WindowId> created = Error("no window actor");
    if (s.window)
        created = co_await s.window->create_main_window();
    // A window can fail to appear because the runtime was cancelled while starting. That is not an
    // error: the start-up notices and the command line are skipped, the wait further down returns
    // at once and the usual shutdown runs.
    if (created.is_error() && !cancellation.is_cancelled())
        co_return std::move(created).error().context("unable to create main window");
    if (created.is_error()) {
        // Stopped during start-up: the windows are gone already, and so is
        // whatever the command line asked for.
        ZV_INFO(log_target, "The runtime was stopped before the main window was created");
    } else {
        if (!options.startup_problems.empty())
            co_await tell_startup_problems(s.commands, options.startup_problems);
        co_await tell_last_end(s.commands);
        ZV_CO_TRY_VOID(co_await post_command_line(s.commands, options));
    }
    // Spawned rather than awaited: it may wait for a take as long as `first_take_limit`, and `run`
    // has to reach its own wait for cancellation.
    if (options.preview_first_take)
        rt::spawn(s.executor, "preview-first-take",
            preview_first_take(s.inputs.store_manager, s.commands, waits.first_take_limit));
    rt::spawn(s.executor, "preload-whisper-model",
        preload_whisper_model(s.module ? *s.module : actors::module::ModuleActorHandle(), waits.preload_delay));

    co_await cancellation.cancelled();

    // All four are asked at once; the joins then take as long as the slowest.
    auto window = rt::spawn(s.executor, "shutdown window", shut_down(std::move(s.window)));
    auto command = rt::spawn(s.executor, "shutdown command", shut_down(std::move(s.command)));
    auto local_capture = rt::spawn(s.executor, "shutdown local capture", shut_down(std::move(s.local_capture)));
    auto player = rt::spawn(s.executor, "shutdown player", shut_down(std::move(s.player)));
    ZV_CO_TRY_VOID(co_await joined(std::move(window), "window"));
    ZV_CO_TRY_VOID(co_await joined(std::move(command), "command"));
    ZV_CO_TRY_VOID(co_await joined(std::move(local_capture), "local capture"));
    ZV_CO_TRY_VOID(co_await joined(std::move(player), "player"));
    co_return Result<void> {};
}

// Waits until the store shows an open project with a take, then asks for that take's preview
// dialog. It gives up after `limit`, and neither that nor a closed queue is more than a log line,
// so the runtime is not affected.
asio::awaitable<void> preview_first_take(
    store_manager::StoreManager store_manager, CommandSender commands, rt::Duration limit)
{
    struct FirstTake {
        std::string project_id, scene_id, take_id;
    };
    // The first scene with a take in the scenes' order, and its first take
    // by id: the maps themselves give no order worth keeping.
    std::function<std::optional<FirstTake>(store::Store const&)> condition
        = [](store::Store const& store) -> std::optional<FirstTake> {
        // Returning nothing means "not yet" and keeps the wait going until `limit` runs out. So
        // another screen, a project not in the tree yet and a project without takes are waited
        // out, not treated as failures.
        auto const* screen = store.root.app.active_screen.get_if<store::ActiveScreen::Project>();
        if (!screen)
            return std::nullopt;
        auto project = store.root.projects.find(screen->id);
        if (project == store.root.projects.end())
            return std::nullopt;
        for (auto const* scene : store_core::sorted_items(project->second.scenes)) {
            if (scene->takes.empty())
                continue;
            std::string const* first = nullptr;
            // Picks the smallest id by string comparison in one pass, so "take-10" comes before
            // "take-9".
            for (auto const& [id, take] : scene->takes) {
                if (!first || id < *first)
                    first = &id;
            }
            // The ids are copied into the result, because the pointers found above are good only
            // while the condition is looking at the store.
            return FirstTake { screen->id, scene->id, *first };
        }
        return std::nullopt;
    };
    auto found = co_await util::wait::wait_for_condition<FirstTake>(std::move(store_manager), limit, std::move(condition));
    if (found.is_error()) {
        ZV_ERROR(log_target, "Unable to preview first take: {}", found.error().to_string());
        co_return;
    }
    auto& take = found.value();
    GenericCommand open { Kind(Kind::ProjectTakePreviewDialogOpen { store::TakePreviewDialog {
                              take.scene_id, take.take_id, std::nullopt } }),
        store::Scope(store::ProjectScope { take.project_id }) };
    if ((co_await commands.send(std::move(open))).is_error())
        ZV_ERROR(log_target, "Unable to preview first take: unable to send command");
}

// Asks for the model only after `delay`, so the request stays out of the first moments of the
// start. `run` does not wait for the outcome: a failure is logged and the task ends.
asio::awaitable<void> preload_whisper_model(actors::module::ModuleActorHandle module, rt::Duration delay)
{
    co_await rt::sleep(delay);
    auto sent = co_await module.start_module(actors::module::ModuleKind::WhisperModelGgmlSmallQ5);
    if (sent.is_error())
        ZV_ERROR(log_target, "unable to preload whisper model: {}", sent.error().to_string());
}

}
