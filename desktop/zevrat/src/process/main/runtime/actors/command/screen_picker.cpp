// Region selection: the main window is hidden while the picker process lets
// the user draw a rectangle; the rectangle, in the display's physical
// pixels, becomes the project source's capture region on that display's
// screen source. The picker's outcomes (cancelled, failed, not a region, no
// such display) are this handler's to log; only a window actor or command
// queue that is gone reaches the frame.

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include "process/main/runtime/helpers/screen_picker/screen_picker.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // The screen source (a display, not a window) whose id is `display_id`.
    std::optional<std::string> display_source(std::vector<store::Source> const& sources, std::string const& display_id)
    {
        for (auto const& source : sources) {
            auto const* screen = source.kind.get_if<store::SourceKind::Screen>();
            if (source.id == display_id && screen && !screen->is_window)
                return source.id;
        }
        return std::nullopt;
    }

    asio::awaitable<Result<void>> dispatch_project_source_select_region_with_screen_picker(std::string project_id,
        std::string project_source_id, std::optional<window::WindowActorHandle> window,
        store_manager::StoreManager store_manager, CommandSender commands, std::optional<std::filesystem::path> program,
        std::shared_ptr<helpers::screen_picker::OpenPicker> open_picker)
    {
        if (!window)
            co_return Error("channel closed");
        // Held to the end of every path below: its drop lets the main window
        // show again.
        ZV_CO_TRY(auto invisible, co_await window->acquire_main_window_invisibility_lock());

        // A picker opened before this one ends as cancelled.
        auto picked = co_await helpers::screen_picker::run_screen_picker(
            helpers::screen_picker::PickerMode::Region, std::move(program), open_picker->open());
        if (picked.is_error()) {
            ZV_ERROR(handler_log_target, "Failed to select region with screen picker: {}", picked.error().detailed());
            co_return Result<void> {};
        }
        if (!picked.value()) {
            ZV_INFO(handler_log_target, "Screen picker cancelled");
            co_return Result<void> {};
        }
        auto const* region = std::get_if<::zevrat::screen_picker::RegionSelection>(&*picked.value());
        if (!region) {
            ZV_ERROR(handler_log_target, "Invalid screen picker selection for region selection");
            co_return Result<void> {};
        }

        std::vector<store::Source> sources;
        {
            auto state = store_manager.state();
            auto guard = co_await state->read();
            for (auto const& [id, source] : guard->store.root.app.sources)
                sources.push_back(source);
        }
        auto source = display_source(sources, region->display_id);
        if (!source) {
            ZV_ERROR(handler_log_target, "No matching source found for screen picker selection with display ID: {}",
                region->display_id);
            co_return Result<void> {};
        }

        store::ScreenRegion rectangle { region->physical_x, region->physical_y,
            static_cast<std::int32_t>(region->physical_width), static_cast<std::int32_t>(region->physical_height) };
        Kind binding = Kind::ProjectSourceBindingUpdate { *source,
            store::SourceConfiguration(store::SourceConfiguration::Screen { rectangle }) };
        store::Scope scope = store::ProjectSourceScope { .project_source_id = std::move(project_source_id), .project_id = std::move(project_id) };
        co_return co_await send_command(std::move(commands), std::move(binding), std::move(scope));
    }

}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const& command,
    ScopeChecked const&, Kind::RequestProjectSourceSelectRegionWithScreenPicker const&)
{
    // The scope rule has made sure of the project source scope.
    auto const* scope = command.scope->get_if<store::ProjectSourceScope>();
    return dispatch_project_source_select_region_with_screen_picker(scope->project_id, scope->project_source_id,
        context.window, context.store_manager, context.commands, context.screen_picker_program, context.screen_picker);
}

}
