#include "project_cases.hpp"

#include <zevrat/store_handlers/values.hpp>

namespace zevrat::store_handlers {

Result<void> StateHandlers::playback(
    Playback const& playback, PlaybackScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    auto const* update = command.kind.get_if<Kind::PlaybackUpdate>();
    if (!update)
        return {};
    PlaybackPatchBuilder builder(playback, scope);
    builder.set_time(update->time);
    builder.set_duration(update->duration);
    builder.set_status(update->status);
    builder.set_video_metadata(update->video_metadata);
    builder.commit(patches);
    return {};
}

Result<void> StateHandlers::media(
    Media const& media, MediaScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    MediaPatchBuilder builder(media, scope);
    auto const& kind = command.kind;
    switch (kind.index()) {
    case Kind::MediaTranscriptionStatusUpdate::kind_index:
        builder.set_transcription_status(kind.get_if<Kind::MediaTranscriptionStatusUpdate>()->status);
        break;
    case Kind::MediaStatusUpdate::kind_index:
        builder.set_status(kind.get_if<Kind::MediaStatusUpdate>()->status);
        break;
    case Kind::MediaDurationUpdate::kind_index:
        builder.set_duration(kind.get_if<Kind::MediaDurationUpdate>()->duration);
        break;
    case Kind::MediaLocationUpdate::kind_index: {
        auto const& update = *kind.get_if<Kind::MediaLocationUpdate>();
        builder.set_location(update.location);
        builder.set_cursor_tracking_location(update.cursor_tracking_location);
        break;
    }
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

// The scene's own kinds; the routing offers the command to the scene's takes
// and timeline afterwards. "take.create" and "take.delete" reach here after
// the project's handler has placed the medias and cleared the timelines.
Result<void> StateHandlers::scene(Scene const& scene, Root const&, SceneScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    ScenePatchBuilder builder(scene, scope);
    auto const& kind = command.kind;
    switch (kind.index()) {
    case Kind::ProjectSceneNameUpdate::kind_index:
        builder.set_name(kind.get_if<Kind::ProjectSceneNameUpdate>()->name);
        break;
    case Kind::ProjectSceneScriptUpdate::kind_index: {
        // Stamped whenever the script is set, also when it did not change.
        ZV_TRY(auto now, clock().unix_now());
        builder.set_script(kind.get_if<Kind::ProjectSceneScriptUpdate>()->script);
        builder.set_last_script_update(now);
        break;
    }
    case Kind::TakeCreate::kind_index: {
        auto const& take = kind.get_if<Kind::TakeCreate>()->take;
        builder.insert_takes(take.id, take);
        break;
    }
    case Kind::TakeDelete::kind_index: {
        auto const* take_id = command.scope ? command.scope->take_id() : nullptr;
        if (!take_id)
            return Error("No take id in scope");
        builder.remove_takes(*take_id);
        break;
    }
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

Result<void> StateHandlers::take(
    Take const& take, TakeScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    TakePatchBuilder builder(take, scope);
    auto const& kind = command.kind;
    switch (kind.index()) {
    case Kind::TakeNameUpdate::kind_index:
        builder.set_name(kind.get_if<Kind::TakeNameUpdate>()->name);
        break;
    case Kind::TakeEndedAtUpdate::kind_index:
        builder.set_ended_at(kind.get_if<Kind::TakeEndedAtUpdate>()->ended_at);
        break;
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

// A binding records the affinities of the capture source it names, so the
// project finds that source again after the sources are listed anew; a source
// the machine no longer lists leaves none.
Result<void> StateHandlers::project_source(ProjectSource const& source, Root const& root,
    ProjectSourceScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    ProjectSourcePatchBuilder builder(source, scope);
    auto const& kind = command.kind;
    switch (kind.index()) {
    case Kind::ProjectSourceEnabledUpdate::kind_index:
        builder.set_enabled(kind.get_if<Kind::ProjectSourceEnabledUpdate>()->enabled);
        break;
    case Kind::ProjectSourceBindingUpdate::kind_index: {
        auto const& update = *kind.get_if<Kind::ProjectSourceBindingUpdate>();
        std::vector<std::string> affinities;
        if (update.source) {
            if (auto it = root.app.sources.find(*update.source); it != root.app.sources.end())
                affinities = source_affinities(it->second);
        }
        builder.set_binded_source(update.source);
        builder.set_preferred_source_affinities(std::move(affinities));
        builder.set_preferred_source_configuration(update.configuration);
        break;
    }
    case Kind::ProjectSourcePreferredSourceConfigurationUpdate::kind_index:
        builder.set_preferred_source_configuration(
            kind.get_if<Kind::ProjectSourcePreferredSourceConfigurationUpdate>()->configuration);
        break;
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

}
