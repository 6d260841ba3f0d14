// What the effect handlers share: sending a follow-up command, the
// confirmation box, and the preparation of an opened project.

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include "util/wait.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>

#include <chrono>

namespace zevrat::process::main::runtime::actors::command {

// A command that fails to build returns its error before anything reaches the queue; otherwise the
// result is that of `commands.send`. The parameters are taken by value because the coroutine keeps
// them across its suspension.
asio::awaitable<Result<void>> send_command(CommandSender commands, Kind kind, std::optional<store::Scope> scope)
{
    store::commands::GenericCommandBuilder builder;
    builder.kind(std::move(kind)).scope(std::move(scope));
    ZV_CO_TRY(auto command, builder.build());
    co_return co_await commands.send(std::move(command));
}

// Anything but a clear Ok counts as no: a cancel and a dialog that failed both give false, and the
// dialog's error is dropped here, so a caller can't tell the two apart.
asio::awaitable<bool> confirm(dialog::DialogBackend& dialogs, std::string title, std::string text)
{
    auto answer = co_await dialog::show_message(
        dialogs, std::move(title), std::move(text), true, dialog::DialogLevel::Warning, dialog::DialogButtons::OkCancel);
    co_return answer && answer.value().kind == dialog::DialogAnswer::Kind::Ok;
}

dialog::DialogBackend& dialogs_of(CommandActorContext const& context)
{
    // The reference is borrowed: a backend set in the context has to outlive every handler
    // coroutine that keeps its address across a wait.
    return context.dialogs ? *context.dialogs : dialog::native_dialogs();
}

// The steps run strictly in order and the first failure ends them, with nothing undone: if the
// recent-projects insert fails, the refresh has already been sent and the medias are not resolved.
asio::awaitable<Result<void>> prepare_project(std::shared_ptr<media::MediaActorHandle> media,
    store_manager::StoreManager store_manager, CommandSender commands, project::ProjectMetadata project)
{
    using namespace std::chrono_literals;
    ZV_INFO(handler_log_target, "Preparing project: {}", project.id);
    ZV_INFO(handler_log_target, "Waiting for project to be registered by the store...");
    std::function<std::optional<bool>(store::Store const&)> registered
        = [id = project.id](store::Store const& store) -> std::optional<bool> {
        // Not yet registered is an empty optional, not false, so the wait goes on until the id
        // appears or the 3 seconds run out.
        if (store.root.projects.contains(id))
            return true;
        return std::nullopt;
    };
    ZV_CO_TRY_VOID(co_await util::wait::wait_for_condition<bool>(store_manager, 3s, std::move(registered)));
    ZV_INFO(handler_log_target, "Project registered by the store");

    Kind refresh = Kind::RequestSourcesRefreshAutoBindings {};
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(refresh), std::nullopt));

    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        co_return Error("The system clock is before the Unix epoch");
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    store::RecentProject recent;
    recent.id = project.id;
    recent.name = project.name;
    // Opening a project turns such text back into path bytes with `path_text_to_bytes`, so the two
    // conversions must stay a pair.
    recent.path = path_bytes_to_text(project.path.native());
    // Seconds as a double, whole part and remainder converted apart: 1'700'000'000'250'000'000 ns
    // gives 1700000000 + 0.25 = 1700000000.25.
    recent.last_opened_at
        = static_cast<double>(nanoseconds / 1'000'000'000) + static_cast<double>(nanoseconds % 1'000'000'000) / 1e9;
    Kind insert = Kind::AppActivityRecentProjectsInsert { std::move(recent) };
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(insert), std::nullopt));

    // Without a media actor this step is skipped and the preparation still succeeds. Only
    // `media_ids` is moved from, so the id and path read in the same call stay intact.
    if (media)
        ZV_CO_TRY_VOID(co_await media->resolve_medias(project.id, project.path, std::move(project.media_ids)));
    co_return Result<void> {};
}

}
