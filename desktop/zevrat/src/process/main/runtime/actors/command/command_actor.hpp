#pragma once

// The command actor: the one consumer of the command queue. Every command of
// the main process (pages, a second instance, the command line, effect
// handlers) passes here one at a time, in queue order: a few kinds record an
// analytics event, the pre-store dispatcher checks scopes and starts effect
// handlers (which may consume the command), the store manager applies what
// remains, and the post-store dispatcher starts follow-ups for five kinds.
// Either dispatcher taking more than 10 ms is logged as a warning.
//
// What each kind asks of both dispatchers (its dispatch, scope rule and texts,
// and analytics event) are facts of commands.schema, read here from the
// generated <zevrat/store/generated/command_facts.hpp>; the dispatchers give
// each handled kind its handler by overload on its typed command.
//
// Effect handlers run as detached tasks; a failing one leaves one error
// record ("Failed to dispatch command: ") and nothing else. The commands of
// one page (one source window) take effect in the order it sent them: a
// handler started for a page's command holds that page's later commands back
// until it has ended and every command queued before its end has been dealt
// with, so that a stop finds the take its start made, an undo follows the
// edit before it, and an open follows the close before it. A handler whose
// work is long ends once that work has begun elsewhere (the recording actor,
// the task actor, the project actor). Only kinds that wait on a peer outside
// the program and change nothing a later request reads (`runs_beside`) start
// in their turn without holding it. The program's own commands, which have no
// source window, are never held. The transport
// requests of the playback and the player are posted while their commands
// are dispatched (`in_order.hpp`), so tasks cannot reorder them. Every kind that
// the facts give a handler has its own overload: a kind added without one
// fails to build, the error naming the kind.
//
// One task on the main runtime selects over the command queue (10000, see
// `command_queue.hpp`), the ends of the handlers that hold a page (a queue
// without a bound, one message a handler) and its cancellation token; it
// follows no broadcast and has no timer. The commands a page's lane holds
// back are kept in order by the actor and dropped at its end. Only that task touches its context; a handler task gets
// clones of the handles it needs, never the context itself.

#include "process/main/runtime/actors/account/account_actor.hpp"
#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/command/in_order.hpp"
#include "process/main/runtime/actors/deep_link/deep_link_actor.hpp"
#include "process/main/runtime/actors/dialog/dialog.hpp"
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/menu/menu_actor.hpp"
#include "process/main/runtime/actors/permission/permission_handle.hpp"
#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "process/main/runtime/actors/player/player_actor.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "process/main/runtime/actors/recording/recording_handle.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"
#include "process/main/runtime/actors/source_preview/source_preview_actor.hpp"
#include "process/main/runtime/actors/transcription/transcription_actor.hpp"
#include "process/main/runtime/actors/update/update_actor.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "process/main/runtime/helpers/screen_picker/screen_picker.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/command.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::store::commands::facts {
struct KindFacts;
}

namespace zevrat::process::main::runtime::actors::dialog {
class DialogBackend;
}
namespace zevrat::process::main::runtime::actors::exports {
class ExportActor;
}

namespace zevrat::process::main::runtime::actors::command {

// A newer seek makes an older one that still waits of no use: of the
// playback, any; of the player, one of the same session.
bool supersedes(playback::PlaybackActorRequest const& later, playback::PlaybackActorRequest const& earlier);
bool supersedes(player::PlayerActorRequest const& later, player::PlayerActorRequest const& earlier);

using PlaybackInOrder = InOrder<actors::playback::PlaybackActorHandle, actors::playback::PlaybackActorRequest>;
using PlayerInOrder = InOrder<actors::player::PlayerActorHandle, actors::player::PlayerActorRequest>;

// What the actor lends its dispatchers: cheap handles they clone into the
// handler tasks they start.
struct CommandActorContext {
    rt::Executor executor;
    CommandSender commands;
    store_manager::StoreManager store_manager;
    // Empty only in tests that start no window actor.
    std::optional<actors::window::WindowActorHandle> window;
    actors::source_preview::SourcePreviewActorHandle source_preview;
    actors::recording::RecordingActorHandle recording;
    // Empty in tests that start no project actor.
    std::optional<actors::project::ProjectActorHandle> project;
    actors::playback::PlaybackActorHandle playback;
    // Empty in tests that start no export actor.
    std::shared_ptr<actors::exports::ExportActor const> export_actor;
    actors::permission::PermissionActorHandle permission;
    actors::player::PlayerActorHandle player;
    // The transport requests to `playback` and `player`, posted while their
    // commands are dispatched: they reach the actors in command order.
    PlaybackInOrder playback_requests { "playback", &supersedes };
    PlayerInOrder player_requests { "player", &supersedes };
    actors::menu::MenuActorHandle menu;
    actors::recovery::RecoveryActorHandle recovery;
    actors::local_capture::LocalCaptureActorHandle local_capture;
    // Null in tests that start no media actor.
    std::shared_ptr<actors::media::MediaActorHandle> media;
    actors::transcription::TranscriptionActorHandle transcription;
    actors::deep_link::DeepLinkActorHandle deep_link;
    actors::account::AccountActorHandle account;
    actors::update::UpdateActorHandle update;
    // Where the handlers' message boxes and file dialogs go; the native
    // dialogs when null (tests put a scripted backend here).
    actors::dialog::DialogBackend* dialogs = nullptr;
    // The program the region picker runs as "<program> screen-picker --mode
    // region"; this executable when absent (tests put a script here).
    std::optional<std::filesystem::path> screen_picker_program;
    // The one screen picker open at a time, closed when the actor ends.
    std::shared_ptr<helpers::screen_picker::OpenPicker> screen_picker
        = std::make_shared<helpers::screen_picker::OpenPicker>();
};

class CommandActorHandle {
public:
    rt::CancellationToken const& cancel() const { return m_cancel; }
    rt::CancellationToken const& done() const { return m_done; }
    // Cancels `cancel`, then waits until the loop has ended.
    asio::awaitable<void> shutdown() const;

private:
    friend CommandActorHandle spawn(CommandActorContext, CommandReceiver);
    rt::CancellationToken m_cancel;
    rt::CancellationToken m_done;
};

// Starts the actor's loop as a detached task on `context.executor`.
CommandActorHandle spawn(CommandActorContext context, CommandReceiver receiver);

// Called once when a started handler has ended (its task done or dropped).
using HandlerEnded = std::function<void()>;

// Checks the command's scope and starts its effect handler, which calls
// `ended` at its end. An error when the scope does not fit; otherwise whether
// the command was consumed here (true) or goes on to the store (false).
// Never waits.
Result<bool> dispatch_pre_store(CommandActorContext const&, GenericCommand const&, HandlerEnded ended = {});

// Starts the follow-up handler of the kinds that have one, which calls
// `ended` at its end; whether one started. Never waits.
bool dispatch_post_store(CommandActorContext const&, GenericCommand const&, HandlerEnded ended = {});

// What a kind's scope rule hands on to its handler.
struct ScopeChecked {
    std::optional<std::string> project_id;
};

// The command's scope or window checked against the kind's scope rule: the
// rule's text as the error when it does not fit.
Result<ScopeChecked> check_scope(store::commands::facts::KindFacts const&, GenericCommand const&);

// The analytics event a command records before any check, if any.
std::optional<std::string_view> analytics_event(GenericCommand const&);

// The warning for a dispatcher call that took `took`, or nothing up to 10 ms:
// "<what> for command '<kind>' took <whole ms>ms to complete".
std::optional<std::string> slow_dispatch_warning(std::string_view what, std::string_view kind, rt::Duration took);

// False for every kind: the assertion of the dispatchers' catch-all handler
// templates, which only a kind without its own overload instantiates.
template<typename K> inline constexpr bool kind_without_handler = false;

// Ends the process: the facts gave `command` a handler but the generated
// visitor over the same facts did not list its kind (a generator fault).
[[noreturn]] void outside_visited_kinds(GenericCommand const& command);

// Runs `handler` as a detached task that logs its error, if any, as
// "Failed to dispatch command: <message>", then calls `ended`.
void spawn_handler(
    rt::Executor const&, std::string_view kind, asio::awaitable<Result<void>> handler, HandlerEnded ended = {});

}
