/*
 * Turns each dialog command into a project patch that sets one dialog field whole or empties it.
 * Every handler passes `project_patch` a callable that fills the builder, and returns its result.
 * The main clip update and the adding of recovery medias depend on the stored dialog: they change
 * a copy and record that. The others take their value from the command alone.
 */
#include "project_cases.hpp"

namespace zevrat::store_handlers {

Result<void> handle(ProjectCase& context, Kind::ProjectExportTimelineDialogUpdate const& payload)
{
    return project_patch(context, [&](auto& builder) {
        // An absent `export_layouts` counts as false, so an update that omits it turns a stored
        // true off.
        builder.set_export_timeline_dialog(ExportTimelineDialog {
            .format = payload.options.format, .export_layouts = payload.options.export_layouts.value_or(false) });
    });
}

Result<void> handle(ProjectCase& context, Kind::ProjectExportTimelineDialogClose const&)
{
    return project_patch(context, [](auto& builder) { builder.set_export_timeline_dialog(std::nullopt); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectExportRecordingsDialogUpdate const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.set_export_recordings_dialog(payload.dialog); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectExportRecordingsDialogClose const&)
{
    return project_patch(context, [](auto& builder) { builder.set_export_recordings_dialog(std::nullopt); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectTakePreviewDialogOpen const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.set_take_preview_dialog(payload.dialog); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectTakePreviewDialogClose const&)
{
    return project_patch(context, [](auto& builder) { builder.set_take_preview_dialog(std::nullopt); });
}

// Nothing at all while the dialog is closed: the main clip of a dialog the
// user already left is not worth a patch.
Result<void> handle(ProjectCase& context, Kind::ProjectTakePreviewDialogMainClipIdUpdate const& payload)
{
    auto const& current = context.project.take_preview_dialog;
    if (!current)
        return {};
    // The setter takes the dialog whole, so the other fields come along in a copy; a dialog built
    // from the clip id alone would lose them.
    auto dialog = *current;
    dialog.main_clip_id = payload.main_clip_id;
    // The callable moves `dialog` out, so it can supply the value only once.
    return project_patch(context, [&](auto& builder) { builder.set_take_preview_dialog(std::move(dialog)); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectRecoveryDialogOpen const& payload)
{
    // The list is replaced, not extended: with A stored, opening with B leaves B, while adding B
    // leaves A, B.
    return project_patch(
        context, [&](auto& builder) { builder.set_recovery_dialog(RecoveryDialog { .medias = payload.medias }); });
}

// Appends to the listed medias as given, repeats included; opens the dialog
// when it is closed.
Result<void> handle(ProjectCase& context, Kind::ProjectRecoveryDialogMediasAdd const& payload)
{
    RecoveryDialog dialog;
    if (context.project.recovery_dialog)
        dialog = *context.project.recovery_dialog;
    dialog.medias.insert(dialog.medias.end(), payload.medias.begin(), payload.medias.end());
    return project_patch(context, [&](auto& builder) { builder.set_recovery_dialog(std::move(dialog)); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectRecoveryDialogClose const&)
{
    return project_patch(context, [](auto& builder) { builder.set_recovery_dialog(std::nullopt); });
}

}
