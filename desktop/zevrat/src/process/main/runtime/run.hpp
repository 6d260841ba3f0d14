#pragma once

// The start-up sequence of the main runtime and its shutdown: the IPC
// listener, every actor in its fixed order (each given handles of earlier
// rows only; the command actor last, with the command queue's receiving end),
// the main window, the project, deep link and tool of the command line, the
// background tasks; then, once the runtime's token is cancelled, the window,
// command, local-capture and player actors are stopped and waited for.
//
// `run` is one asynchronous operation that the "main-runtime" thread blocks
// on; it is not a spawned task.

#include "ipc/manager.hpp"
#include "process/main/main_process.hpp"
#include "process/main/runtime/actors/cache/cache_actor.hpp"
#include "process/main/runtime/actors/source_detect/source_detect_actor.hpp"
#include "process/main/runtime/actors/command/command_actor.hpp"
#include "process/main/runtime/actors/export/export_actor.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/module/module_actor.hpp"
#include "process/main/runtime/actors/permission/permission_actor.hpp"
#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "process/main/runtime/actors/recording/recording_handle.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"
#include "process/main/runtime/actors/recovery/recovery_actor.hpp"
#include "process/main/runtime/actors/source_thumbnail/source_thumbnail_actor.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "process/main/runtime/actors/menu/menu_actor.hpp"
#include "process/main/runtime/actors/transcription/task_actor_tasks.hpp"
#include "process/main/runtime/stand_ins/actors.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/window/handle.hpp>
#include <zevrat/window/resource.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::process::main::runtime {

using actors::command::CommandReceiver;
using actors::command::CommandSender;

// The `main` options as the start-up sequence reads them.
struct MainOptions {
    std::optional<std::string> template_name;
    std::optional<std::string> project_path;
    std::optional<std::string> deep_link;
    std::optional<std::string> tool;
    bool create_if_not_exist { false };
    bool recorder { false };
    bool preview_first_take { false };
    std::vector<std::string> startup_problems;

    static MainOptions from(MainArgs const&);
};

struct StartupInputs {
    zevrat::window::WindowManagerHandle window_manager;
    store_manager::StoreManager store_manager;
    zevrat::window::ResourceManagerHandle resource_manager;
    UiTarget ui_target { UiTarget::Bundled };
    MainOptions options;
};

// The waits of the background tasks; tests shorten them or run them on a
// manual clock.
struct StartupWaits {
    rt::Duration first_take_limit { std::chrono::seconds(3) };
    rt::Duration preload_delay { std::chrono::seconds(5) };
};

// Everything the sequence has built so far. A row's init reads the handles of
// earlier rows and sets its own; the handles of later rows are still empty.
struct Startup {
    rt::Executor executor;
    StartupInputs inputs;
    // The runtime's token: cancelled when the runtime is asked to stop.
    rt::CancellationToken cancellation;
    std::optional<ipc::IpcManager> ipc;
    // The consumer side of the services' shared memory; its collector runs
    // from the shared-pool row on.
    std::optional<zevrat::shared_pool::ConsumerPool> pool;
    CommandSender commands;
    std::optional<CommandReceiver> command_receiver;

    std::optional<actors::project::ProjectActorHandle> project;
    std::optional<actors::sound_effect::SoundEffectActorHandle> sound_effect;
    std::optional<actors::window::WindowActorHandle> window;
    // The task manager's result cache; kept for the runtime's life.
    std::shared_ptr<actors::cache::CacheActorHandle> cache;
    std::optional<actors::source_detect::SourceDetectActorHandle> source_detect;
    std::optional<actors::local_capture::LocalCaptureActorHandle> local_capture;
    std::optional<actors::source_preview::SourcePreviewActorHandle> source_preview;
    // The task framework itself.
    std::optional<actors::task::TaskActorHandle> task_actor;
    std::optional<actors::recovery::RecoveryActorHandle> recovery;
    std::optional<actors::recording::RecordingActorHandle> recording;
    std::optional<actors::playback::PlaybackActorHandle> playback;
    std::optional<actors::player::PlayerActorHandle> player;
    std::optional<actors::permission::PermissionActorHandle> permission;
    std::shared_ptr<actors::exports::ExportActor const> export_actor;
    // Also the resource handler of the media tags, registered right after its row.
    std::shared_ptr<actors::media::MediaActorHandle> media;
    // The media actor as the project actor, made before it, finds it: set by
    // the media row.
    std::shared_ptr<std::shared_ptr<actors::media::MediaActorHandle>> media_for_projects
        = std::make_shared<std::shared_ptr<actors::media::MediaActorHandle>>();
    std::shared_ptr<actors::source_thumbnail::SourceThumbnailActor> source_thumbnail;
    std::optional<actors::menu::MenuActorHandle> menu;
    std::optional<actors::module::ModuleActorHandle> module;
    std::optional<actors::transcription::TranscriptionActorHandle> transcription;
    std::optional<actors::deep_link::DeepLinkActorHandle> deep_link;
    std::optional<actors::account::AccountActorHandle> account;
    std::optional<actors::update::UpdateActorHandle> update;
    std::optional<actors::command::CommandActorHandle> command;
};

// One row of the actor table: its init, the context its failure gets, and
// the resource handlers its actor serves, registered right after its init
// (nothing for most rows). A failed registration ends the sequence with its
// own error, as a failed init does with the row's context.
struct ActorRow {
    std::string_view actor;
    std::string_view failure;
    std::function<Result<void>(Startup&)> init;
    std::function<asio::awaitable<Result<void>>(Startup&)> handlers = {};
};

// The 29 rows in their order of creation. The media row registers the media
// actor's resource handler; the source-thumbnail row the source-thumbnail
// handler and then the log handler.
std::vector<ActorRow> actor_rows();

// The tool the `tool` option names, compared exactly ("script", "record",
// "edit"); nothing for any other text.
std::optional<store::ActiveProjectTool> parse_tool(std::string_view tool);

asio::awaitable<Result<void>> run(StartupInputs inputs, CommandSender commands, CommandReceiver receiver,
    rt::CancellationToken cancellation, std::vector<ActorRow> rows = actor_rows(), StartupWaits waits = {});

// The background tasks of the end of the start-up. Nobody awaits them.
asio::awaitable<void> preview_first_take(
    store_manager::StoreManager store_manager, CommandSender commands, rt::Duration limit);
asio::awaitable<void> preload_whisper_model(actors::module::ModuleActorHandle module, rt::Duration delay);

}
