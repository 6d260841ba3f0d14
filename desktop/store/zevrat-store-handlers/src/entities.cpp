/*
 * Applies commands to a single playback, media, scene, take or project source. Each
 * `StateHandlers` method puts a patch builder for its entity into a case struct, with whatever
 * else the handlers must read. The visit then picks the `handle` overload for the command's kind,
 * which records into that builder and answers `Change::Commit` or an error. `commit_change`
 * receives that answer, the builder and the patch list. Checks come before the first setter, so a
 * refused command has recorded nothing.
 */
#include "project_cases.hpp"

#include <zevrat/store/bounds.hpp>
#include <zevrat/store_commands/cases.hpp>
#include <zevrat/store_handlers/values.hpp>

#include <fmt/format.h>

namespace zevrat::store_handlers {

namespace {

    struct PlaybackCase {
        PlaybackPatchBuilder builder;
    };

    Result<Change> handle(PlaybackCase& c, Kind::PlaybackUpdate const& update)
    {
        // The four values are replaced together, so a sender has to repeat those that did not
        // change.
        c.builder.set_time(update.time);
        c.builder.set_duration(update.duration);
        c.builder.set_status(update.status);
        c.builder.set_video_metadata(update.video_metadata);
        return Change::Commit;
    }

    struct MediaCase {
        MediaPatchBuilder builder;
    };

    Result<Change> handle(MediaCase& c, Kind::MediaTranscriptionStatusUpdate const& update)
    {
        c.builder.set_transcription_status(update.status);
        return Change::Commit;
    }

    Result<Change> handle(MediaCase& c, Kind::MediaStatusUpdate const& update)
    {
        c.builder.set_status(update.status);
        return Change::Commit;
    }

    // A duration once known is not cleared: a saved project's media gets it
    // back from its file when the project opens again, so the store would
    // show a value that the project does not keep.
    Result<Change> handle(MediaCase& c, Kind::MediaDurationUpdate const& update)
    {
        if (!update.duration)
            return Error(fmt::format(
                "Media duration null refused: it must be a number of seconds from 0 to {}", bounds::longest_seconds));
        // Creating a take passes its medias' durations to this same check without testing for null
        // first; refusing null is a rule of this update alone.
        ZV_TRY_VOID(bounds::check_media_duration(update.duration));
        c.builder.set_duration(update.duration);
        return Change::Commit;
    }

    Result<Change> handle(MediaCase& c, Kind::MediaLocationUpdate const& update)
    {
        // Both locations are taken from the command on every update: a sender that changes just
        // one has to send the other again to keep it.
        c.builder.set_location(update.location);
        c.builder.set_cursor_tracking_location(update.cursor_tracking_location);
        return Change::Commit;
    }

    // Holds the command because a take's deletion is named by its scope, not its payload, and the
    // clock because a script update is stamped with the current time.
    struct SceneCase {
        commands::GenericCommand const& command;
        WallClock& clock;
        ScenePatchBuilder builder;
    };

    Result<Change> handle(SceneCase& c, Kind::ProjectSceneNameUpdate const& update)
    {
        ZV_TRY_VOID(check_name_length("Scene name", update.name));
        c.builder.set_name(update.name);
        return Change::Commit;
    }

    Result<Change> handle(SceneCase& c, Kind::ProjectSceneScriptUpdate const& update)
    {
        // Stamped whenever the script is set, also when it did not change.
        ZV_TRY(auto now, c.clock.unix_now());
        // The clock has been read by now, so a failing clock leaves the script unset as well.
        // Script and time go into the same builder, which keeps the one from being stored without
        // the other.
        c.builder.set_script(update.script);
        c.builder.set_last_script_update(now);
        return Change::Commit;
    }

    // The project's handler has checked the take's name, times and clips.
    Result<Change> handle(SceneCase& c, Kind::TakeCreate const& create)
    {
        // The key is the take's own id. Other handlers remove takes by the map key but address
        // their clips by `take.id`, so the two have to agree.
        c.builder.insert_takes(create.take.id, create.take);
        return Change::Commit;
    }

    Result<Change> handle(SceneCase& c, Kind::TakeDelete const&)
    {
        // `scope` is optional and may also lack a take id; both cases end in the same error. The
        // project's handler reads the same scope to find the clips it removes.
        auto const* take_id = c.command.scope ? c.command.scope->take_id() : nullptr;
        if (!take_id)
            return Error("No take id in scope");
        c.builder.remove_takes(*take_id);
        return Change::Commit;
    }

    // Keeps the stored take beside its builder, since a new end can be judged only against the
    // start already held.
    struct TakeCase {
        Take const& take;
        TakePatchBuilder builder;
    };

    Result<Change> handle(TakeCase& c, Kind::TakeNameUpdate const& update)
    {
        ZV_TRY_VOID(check_name_length("Take name", update.name));
        c.builder.set_name(update.name);
        return Change::Commit;
    }

    Result<Change> handle(TakeCase& c, Kind::TakeEndedAtUpdate const& update)
    {
        // The command carries only the end, so the start comes from the store. A refused end
        // leaves the stored one as it was.
        ZV_TRY_VOID(bounds::check_take_end(c.take.started_at, update.ended_at));
        c.builder.set_ended_at(update.ended_at);
        return Change::Commit;
    }

    // Holds the root so that a binding can look up the named capture source among the app's
    // sources.
    struct ProjectSourceCase {
        Root const& root;
        ProjectSourcePatchBuilder builder;
    };

    Result<Change> handle(ProjectSourceCase& c, Kind::ProjectSourceEnabledUpdate const& update)
    {
        c.builder.set_enabled(update.enabled);
        return Change::Commit;
    }

    // No configuration is a valid choice and passes, which lets both callers clear the stored one
    // with null; a configuration that is given has to be within bounds.
    Result<void> check_configuration(std::optional<SourceConfiguration> const& configuration)
    {
        return configuration ? bounds::check_source_configuration(*configuration) : Result<void> {};
    }

    Result<Change> handle(ProjectSourceCase& c, Kind::ProjectSourceBindingUpdate const& update)
    {
        ZV_TRY_VOID(check_configuration(update.configuration));
        // Stays empty when the command names no source, and also when the named one is not in the
        // app's map. Binding to an id "cam" that is not held still records "cam", but with an
        // empty list.
        std::vector<std::string> affinities;
        if (update.source) {
            if (auto it = c.root.app.sources.find(*update.source); it != c.root.app.sources.end())
                affinities = source_affinities(it->second);
        }
        // All three are set on every binding, even to empty values. Skipping the affinities when
        // the lookup finds nothing would leave those of the previously bound source beside the new
        // id, and a null configuration likewise clears the old one.
        c.builder.set_binded_source(update.source);
        c.builder.set_preferred_source_affinities(std::move(affinities));
        c.builder.set_preferred_source_configuration(update.configuration);
        return Change::Commit;
    }

    Result<Change> handle(ProjectSourceCase& c, Kind::ProjectSourcePreferredSourceConfigurationUpdate const& update)
    {
        ZV_TRY_VOID(check_configuration(update.configuration));
        // The binding and its affinities stay as they are; only the configuration changes.
        c.builder.set_preferred_source_configuration(update.configuration);
        return Change::Commit;
    }

}

Result<void> StateHandlers::playback(
    Playback const& playback, PlaybackScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    PlaybackCase context { PlaybackPatchBuilder(playback, scope) };
    return commit_change(
        store_kinds::visit_playback(command.kind, cases_of(context), no_case), context.builder, patches);
}

Result<void> StateHandlers::media(
    Media const& media, MediaScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    MediaCase context { MediaPatchBuilder(media, scope) };
    return commit_change(store_kinds::visit_media(command.kind, cases_of(context), no_case), context.builder, patches);
}

// The scene's own kinds; the routing offers the command to the scene's takes
// and timeline afterwards. "take.create" and "take.delete" reach here after
// the project's handler has placed the medias and cleared the timelines.
Result<void> StateHandlers::scene(Scene const& scene, Root const&, SceneScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    // The members are filled by position, so this order has to follow the fields of `SceneCase`.
    // The clock is held by reference and read only when a script is updated.
    SceneCase context { command, clock(), ScenePatchBuilder(scene, scope) };
    return commit_change(store_kinds::visit_scene(command.kind, cases_of(context), no_case), context.builder, patches);
}

Result<void> StateHandlers::take(
    Take const& take, TakeScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    TakeCase context { take, TakePatchBuilder(take, scope) };
    return commit_change(store_kinds::visit_take(command.kind, cases_of(context), no_case), context.builder, patches);
}

// A binding records the affinities of the capture source it names, so the
// project finds that source again after the sources are listed anew; a source
// the machine no longer lists leaves none.
Result<void> StateHandlers::project_source(ProjectSource const& source, Root const& root,
    ProjectSourceScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    ProjectSourceCase context { root, ProjectSourcePatchBuilder(source, scope) };
    return commit_change(
        store_kinds::visit_project_source(command.kind, cases_of(context), no_case), context.builder, patches);
}

}
