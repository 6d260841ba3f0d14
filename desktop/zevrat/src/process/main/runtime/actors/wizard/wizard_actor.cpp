#include "process/main/runtime/actors/wizard/wizard_actor.hpp"

#include "util/wait.hpp"

#include <zevrat/base/log.hpp>

#include <functional>
#include <optional>

namespace zevrat::process::main::runtime::actors::wizard {

namespace {

    using Kind = store::commands::CommandKind;

    struct Loaded {
        store::Activity activity;
        store::Permissions permissions;
    };

    asio::awaitable<void> run_logged(store_manager::StoreManager store_manager, command::CommandSender commands)
    {
        auto outcome = co_await WizardActor::run(std::move(store_manager), std::move(commands));
        if (outcome.is_error())
            ZV_ERROR(log_target, "Failed to initialize wizard actor: {}", outcome.error().to_string());
    }

}

bool all_steps_done(store::Activity const& activity, store::Permissions const& permissions)
{
    return activity.has_clicked_get_started
        && (permissions.has_screen_capture_permission || activity.has_skipped_screen_recording_permissions)
        && (permissions.has_camera_permission || activity.has_skipped_camera_permissions)
        && (permissions.has_microphone_permission || activity.has_skipped_microphone_permissions)
        && (permissions.has_accessibility_permission || activity.has_skipped_accessibility_permissions);
}

void WizardActor::spawn(
    rt::Executor const& executor, store_manager::StoreManager store_manager, command::CommandSender commands)
{
    (void)rt::spawn(executor, "wizard-actor", run_logged(std::move(store_manager), std::move(commands)));
}

asio::awaitable<Result<void>> WizardActor::run(store_manager::StoreManager store_manager, command::CommandSender commands)
{
    // Both copies come from the one read that saw both parts loaded.
    std::function<std::optional<Loaded>(store::Store const&)> loaded
        = [](store::Store const& store) -> std::optional<Loaded> {
        auto const& app = store.root.app;
        if (!app.activity.loaded || !app.permissions.loaded)
            return std::nullopt;
        return Loaded { app.activity, app.permissions };
    };
    ZV_CO_TRY(auto state, co_await util::wait::wait_for_condition<Loaded>(std::move(store_manager), load_limit, std::move(loaded)));
    if (all_steps_done(state.activity, state.permissions))
        co_return Result<void> {};

    ZV_INFO(log_target, "Detected missing wizard step, opening wizard dialog");
    ZV_CO_TRY(auto open, store::commands::GenericCommandBuilder().kind(Kind(Kind::AppWizardDialogOpen {})).build());
    co_return co_await commands.send(std::move(open));
}

}
