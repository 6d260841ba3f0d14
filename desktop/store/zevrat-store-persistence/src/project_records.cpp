/*
 * Converts between the in-memory project and its stored rows, and tracks which parts of a project
 * have changed since a saved copy was brought up to date. Loading goes from rows to records to
 * store entities, decoding JSON columns on the way, and then bounds the values. Saving skips the
 * records and binds columns straight from the store's entities. `SavedChanges` collects the ids of
 * scenes, sources and medias touched by patches, and `refresh_saved_copy` uses them to compare
 * only those entries, falling back to a full walk when the patches cannot be narrowed down.
 */
#include <zevrat/store_persistence/persisted.hpp>
#include <zevrat/store_persistence/project.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/store/bounds.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store/store.hpp>

#include <algorithm>
#include <type_traits>

#include "project_rows.hpp"

namespace zevrat::store_persistence {

namespace {

    // `Persisted` is named explicitly by the caller and fixes the JSON form; if `to_persisted`
    // gives another type, it has to convert to this one or the call does not compile.
    template<typename Persisted, typename Value> std::string write_converted(Value const& value)
    {
        return write_persisted<Persisted>(to_persisted(value));
    }

    // The result type is whatever `from_persisted` returns for `Persisted`, so callers name just
    // the stored form. Only the parsing step can report an error; the conversion after it is taken
    // to succeed.
    template<typename Persisted>
    auto read_converted(std::string_view text) -> Result<decltype(from_persisted(std::declval<Persisted>()))>
    {
        ZV_TRY(auto persisted, read_persisted<Persisted>(text));
        return from_persisted(persisted);
    }

    // Flattens the scene's maps into vectors. The map keys are dropped, which loses nothing as
    // long as each entity's own `id` equals its key; `scene_from` rebuilds the keys from those
    // ids.
    SceneRecord scene_record(store::Scene const& scene)
    {
        SceneRecord record;
        record.id = scene.id;
        record.seq = scene.seq.value;
        record.name = scene.name;
        // A scene without a script leaves the record's field empty, and so the column NULL. A
        // script that exists but has no content is still written as JSON text, so the two cases
        // stay apart after loading.
        if (scene.script)
            record.script = json::to_text(*scene.script);
        record.takes.reserve(scene.takes.size());
        for (auto const& [_, take] : scene.takes) {
            TakeRecord& take_record = record.takes.emplace_back();
            take_record.id = take.id;
            take_record.name = take.name;
            take_record.started_at = take.started_at;
            take_record.ended_at = take.ended_at;
            take_record.clips.reserve(take.clips.size());
            for (auto const& [_, clip] : take.clips)
                take_record.clips.push_back({ clip.id, clip.media, clip.source, clip.start_offset, clip.duration });
        }
        record.segments.reserve(scene.timeline.segments.size());
        for (auto const& [_, segment] : scene.timeline.segments) {
            record.segments.push_back({ segment.id, segment.start, segment.duration, segment.edited, segment.group,
                write_converted<store::PersistedSceneTimelineSegmentKind>(segment.kind), segment.order,
                segment.created_at });
        }
        return record;
    }

    // Consumes the record: most strings are moved out of it, so it must not be used afterwards,
    // whether or not the call succeeds. A script or segment kind that does not parse fails the
    // whole scene.
    Result<store::Scene> scene_from(SceneRecord&& record)
    {
        store::Scene scene;
        scene.id = std::move(record.id);
        scene.seq.value = std::move(record.seq);
        scene.name = std::move(record.name);
        if (record.script) {
            ZV_TRY(auto script, json::from_text<rich_text::RichText>(*record.script));
            scene.script = std::move(script);
        }
        for (auto& take_record : record.takes) {
            store::Take take;
            // Copied rather than moved, because the same id is needed again below as the map key.
            // Clips and segments follow the same pattern.
            take.id = take_record.id;
            take.name = std::move(take_record.name);
            take.started_at = take_record.started_at;
            take.ended_at = take_record.ended_at;
            for (auto& clip : take_record.clips) {
                // Indexing creates the entry or finds the one already there, so two rows with the
                // same id would leave one clip, holding the values of the later row.
                store::Clip& entry = take.clips[clip.id];
                entry = { clip.id, std::move(clip.media), std::move(clip.source), clip.start_offset, clip.duration };
            }
            scene.takes[take_record.id] = std::move(take);
        }
        for (auto& segment_record : record.segments) {
            ZV_TRY(auto kind, read_converted<store::PersistedSceneTimelineSegmentKind>(segment_record.kind));
            store::SceneTimelineSegment segment;
            segment.id = segment_record.id;
            segment.start = segment_record.start;
            segment.duration = segment_record.duration;
            segment.kind = std::move(kind);
            segment.edited = segment_record.edited;
            segment.group = std::move(segment_record.group);
            segment.order = segment_record.order;
            segment.created_at = segment_record.created_at;
            scene.timeline.segments[segment_record.id] = std::move(segment);
        }
        return scene;
    }

}

// Produces the complete row form of a project in memory. `write_project` below writes the same
// columns without building records, so a column added to one has to be added to the other, and to
// `from_records`.
ProjectRecord to_records(store::Project const& project)
{
    ProjectRecord records;
    records.id = project.id;
    records.name = project.name;
    records.scenes.reserve(project.scenes.size());
    for (auto const& [_, scene] : project.scenes)
        records.scenes.push_back(scene_record(scene));
    records.sources.reserve(project.sources.size());
    for (auto const& [_, source] : project.sources) {
        ProjectSourceRecord& record = records.sources.emplace_back();
        record.id = source.id;
        record.name = source.name;
        record.kind = write_converted<store::PersistedSourceKind>(source.kind);
        record.seq = source.seq.value;
        record.enabled = source.enabled;
        // Written even when the list is empty, so a saved row holds JSON text here and not NULL.
        // The configuration below, in contrast, stays empty when the source has none.
        record.preferred_source_affinities = write_persisted(source.preferred_source_affinities);
        if (source.preferred_source_configuration)
            record.preferred_source_configuration
                = write_converted<store::PersistedSourceConfiguration>(*source.preferred_source_configuration);
    }
    records.medias.reserve(project.medias.size());
    for (auto const& [_, media] : project.medias) {
        MediaRecord& record = records.medias.emplace_back();
        record.id = media.id;
        record.kind = write_converted<store::PersistedMediaKind>(media.kind);
        record.status = write_converted<store::PersistedMediaStatus>(media.status);
        record.source = media.source;
        record.project_source = media.project_source;
        record.duration = media.duration;
        if (media.transcription_status)
            record.transcription_status
                = write_converted<store::PersistedTranscriptionStatus>(*media.transcription_status);
        record.hidden_cursor = media.hidden_cursor;
    }
    return records;
}

// Rebuilds the maps keyed by entity id and consumes the records. The first JSON column that fails
// to parse ends the conversion with its error, so no partly filled project is returned.
Result<store::Project> from_records(ProjectRecord&& records)
{
    // Starting from a new project gives the fields that have no column here their initial values.
    store::Project project = store::new_project();
    project.id = std::move(records.id);
    project.name = std::move(records.name);
    for (auto& record : records.scenes) {
        ZV_TRY(auto scene, scene_from(std::move(record)));
        // The key is a separate copy, since the scene is moved into the entry and has to keep its
        // own `id`.
        std::string id = scene.id;
        project.scenes[std::move(id)] = std::move(scene);
    }
    // The JSON columns of a media are read in the order kind, status,
    // transcription status; of a source kind, affinities, configuration.
    for (auto& record : records.medias) {
        store::Media media;
        ZV_TRY(media.kind, read_converted<store::PersistedMediaKind>(record.kind));
        ZV_TRY(media.status, read_converted<store::PersistedMediaStatus>(record.status));
        // An absent transcription status stays absent, so a media that has none is not confused
        // with one whose stored status is some default.
        if (record.transcription_status) {
            ZV_TRY(auto status, read_converted<store::PersistedTranscriptionStatus>(*record.transcription_status));
            media.transcription_status = std::move(status);
        }
        media.id = record.id;
        media.source = std::move(record.source);
        media.project_source = std::move(record.project_source);
        media.duration = record.duration;
        media.hidden_cursor = record.hidden_cursor;
        project.medias[record.id] = std::move(media);
    }
    for (auto& record : records.sources) {
        store::ProjectSource source;
        ZV_TRY(source.kind, read_converted<store::PersistedSourceKind>(record.kind));
        // A row written before the column existed holds NULL: the empty list.
        if (record.preferred_source_affinities) {
            ZV_TRY(source.preferred_source_affinities,
                read_persisted<std::vector<std::string>>(*record.preferred_source_affinities));
        }
        if (record.preferred_source_configuration) {
            ZV_TRY(auto configuration,
                read_converted<store::PersistedSourceConfiguration>(*record.preferred_source_configuration));
            source.preferred_source_configuration = std::move(configuration);
        }
        source.id = record.id;
        source.name = std::move(record.name);
        source.seq.value = std::move(record.seq);
        source.enabled = record.enabled;
        project.sources[record.id] = std::move(source);
    }
    return project;
}

namespace {

    // The JSON text of `value`'s persisted form, written over `out`'s previous
    // text; the view lives until `out` is written again.
    template<typename Persisted, typename Value> std::string_view write_over(std::string& out, Value const& value)
    {
        // Clearing before writing matters because the writer appends: without it the second
        // segment's kind would follow the first one's text in the same buffer. The string usually
        // keeps its capacity, so later rows seldom allocate.
        out.clear();
        write_persisted<Persisted>(out, to_persisted(value));
        return out;
    }

    // The rows `to_records` would give, written as they are made: each row's
    // JSON texts go into buffers reused from row to row and the other columns
    // are bound from the store's own strings, so a save holds one row's
    // conversion at a time instead of a copy of the whole project.
    Result<void> write_project(sqlite_manager::Connection& connection, store::Project const& project)
    {
        // The old rows are gone from here on, so the caller must hold a transaction and commit
        // only on success.
        for (auto table : rows::clear_tables)
            ZV_TRY_VOID(connection.execute(table));

        ZV_TRY_VOID(connection.execute(rows::insert_project, { project.id, project.name }));

        // Three buffers are enough because no row has more than three JSON columns: a source has
        // kind, affinities and configuration, a media has kind, status and transcription status.
        // Columns of the same row must not share a buffer. Writing a media's status into `first`
        // would change the text that the `kind` view still points to before the statement runs.
        std::string first, second, third;
        for (auto const& [_, scene] : project.scenes) {
            // Stays NULL unless a script exists. The view assigned below points into `first`,
            // which must remain untouched until the scene row has been executed.
            sqlite_manager::Param script = std::nullopt;
            if (scene.script) {
                first.clear();
                json::write_text(first, *scene.script);
                script = std::string_view(first);
            }
            ZV_TRY_VOID(
                connection.execute(rows::insert_scene, { scene.id, project.id, scene.seq.value, scene.name, script }));
            for (auto const& [_, take] : scene.takes) {
                ZV_TRY_VOID(connection.execute(
                    rows::insert_take, { take.id, scene.id, take.name, take.started_at, take.ended_at }));
                for (auto const& [_, clip] : take.clips) {
                    ZV_TRY_VOID(connection.execute(rows::insert_clip,
                        { clip.id, take.id, clip.media, clip.source, clip.start_offset, clip.duration }));
                }
            }
            for (auto const& [_, segment] : scene.timeline.segments) {
                // `first` can be reused here, as the scene row that may have bound its script from
                // it has already been executed.
                auto kind = write_over<store::PersistedSceneTimelineSegmentKind>(first, segment.kind);
                ZV_TRY_VOID(connection.execute(rows::insert_segment,
                    { segment.id, scene.id, segment.start, segment.duration, segment.edited, segment.group, kind,
                        segment.order, segment.created_at }));
            }
        }

        for (auto const& [_, source] : project.sources) {
            auto kind = write_over<store::PersistedSourceKind>(first, source.kind);
            second.clear();
            // The list of strings is its own persisted form and needs no `to_persisted` step, so
            // the buffer is cleared by hand instead of through `write_over`.
            write_persisted(second, source.preferred_source_affinities);
            sqlite_manager::Param configuration = std::nullopt;
            if (source.preferred_source_configuration) {
                configuration
                    = write_over<store::PersistedSourceConfiguration>(third, *source.preferred_source_configuration);
            }
            ZV_TRY_VOID(connection.execute(rows::insert_source,
                { source.id, project.id, source.name, kind, source.seq.value, source.enabled, std::string_view(second),
                    configuration }));
        }

        for (auto const& [_, media] : project.medias) {
            auto kind = write_over<store::PersistedMediaKind>(first, media.kind);
            auto status = write_over<store::PersistedMediaStatus>(second, media.status);
            sqlite_manager::Param transcription = std::nullopt;
            if (media.transcription_status)
                transcription = write_over<store::PersistedTranscriptionStatus>(third, *media.transcription_status);
            ZV_TRY_VOID(connection.execute(rows::insert_media,
                { media.id, project.id, kind, status, media.source, media.project_source, media.duration, transcription,
                    media.hidden_cursor }));
        }
        return {};
    }

}

namespace {

    // Makes `copy` equal to `source` with one ordered walk over both: ids only
    // in `copy` are erased, ids only in `source` inserted, and an entity found
    // in both is assigned only when it differs.
    template<typename T> void refresh_map(store_core::IdMap<T>& copy, store_core::IdMap<T> const& source)
    {
        // `at` marks the first entry of `copy` not yet dealt with, and both maps must be ordered
        // by id. With a, c, d in `copy` and b, c in `source`: for b, a is erased and b inserted
        // before c; for c, the entries match and `at` moves to d; the final erase removes d. The
        // result is b, c.
        auto at = copy.begin();
        for (auto const& [id, value] : source) {
            while (at != copy.end() && at->first < id)
                at = copy.erase(at);
            if (at != copy.end() && at->first == id) {
                // Unchanged entities are left alone, so a refresh after a small edit compares a
                // lot but copies little.
                if (!(at->second == value))
                    at->second = value;
                ++at;
            } else {
                // `at` is the first entry with a greater id, or the end, which is exactly where
                // the new one belongs. It does not advance, since that entry has still to be
                // matched against the next id.
                copy.emplace_hint(at, id, value);
            }
        }
        // What is left has ids greater than the last one in `source`, or is the whole map when
        // `source` is empty.
        copy.erase(at, copy.end());
    }

}

// Copies the parts of a project that a save writes and leaves other fields of `copy` as they were.
// It needs no knowledge of what changed, at the cost of comparing every scene, source and media.
void refresh_saved_copy(store::Project& copy, store::Project const& project)
{
    copy.id = project.id;
    copy.name = project.name;
    refresh_map(copy.scenes, project.scenes);
    refresh_map(copy.sources, project.sources);
    refresh_map(copy.medias, project.medias);
}

namespace {

    // Brings the entries `ids` of `copy` to what `source` holds under them:
    // erased when `source` has none, copied when they differ.
    template<typename T>
    void refresh_entries(store_core::IdMap<T>& copy, store_core::IdMap<T> const& source,
        std::set<std::string, std::less<>> const& ids)
    {
        // An id may be noted although the entry is now missing on both sides, for example when it
        // was inserted and removed again between two refreshes; nothing happens then. The set says
        // only where to look, and the outcome depends on what `source` holds now.
        for (auto const& id : ids) {
            auto from = source.find(id);
            auto at = copy.find(id);
            if (from == source.end()) {
                if (at != copy.end())
                    copy.erase(at);
            } else if (at == copy.end()) {
                copy.emplace(id, from->second);
            } else if (!(at->second == from->second)) {
                at->second = from->second;
            }
        }
    }

    // The entries a map patch inserts or removes; false when it replaces the
    // whole map.
    template<typename T>
    bool note_entries(std::set<std::string, std::less<>>& ids, std::optional<store_core::IdMap<T>> const& whole,
        store_core::IdMap<T> const& inserted, std::vector<std::string> const& removed)
    {
        // A replaced map may have dropped entries that the patch does not name, so a list of ids
        // could not describe it.
        if (whole)
            return false;
        for (auto const& [id, _] : inserted)
            ids.insert(id);
        // Inserted and removed ids go into the same set; the refresh tells them apart by looking
        // each one up in the current project.
        ids.insert(removed.begin(), removed.end());
        return true;
    }

    // True when `P` is exactly one of `Kinds`. It is evaluated at compile time, so it can choose a
    // branch in `if constexpr`.
    template<typename P, typename... Kinds> constexpr bool one_of = (std::is_same_v<P, Kinds> || ...);

}

// Adds what one patch may have changed to the sets, or gives up on detail by setting
// `m_everything`. Noting too much costs extra comparisons, while missing a change would leave the
// saved copy stale, so doubtful cases lean towards more.
void SavedChanges::note(std::string_view project_id, store::GenericPatch const& patch)
{
    // Once everything counts as changed, single ids add nothing until `clear` is called.
    if (m_everything)
        return;
    // The patch changes the entity that its kind locates from its scope: the
    // project named by the scope's project id, then the entry of the scene,
    // source or media named by the scope's own ids. The root keeps nothing a
    // save writes, but replacing the project there replaces all of it; any
    // other patch that changes nothing a save writes is no change.
    auto const* scope_project = patch.scope.project_id();
    // False for a patch to another project, for one whose scope names no project, and for one that
    // touches nothing a save writes.
    bool saved = scope_project && *scope_project == project_id && patch.changes_saved_project();
    auto note_id = [](std::set<std::string, std::less<>>& ids, std::string const* id) {
        if (id)
            ids.insert(*id);
    };
    std::visit(
        [&](auto const& held) {
            auto const& kind = store_core::unbox(held);
            using P = std::decay_t<decltype(kind)>;
            // Root patches are handled before `saved` is looked at, because they concern the map
            // of projects and their scope need not name this project. Replacing the whole map,
            // inserting this project or removing it each count as a change of everything.
            if constexpr (std::is_same_v<P, store::RootPatch>) {
                if (kind.projects || kind.projects_minsert.contains(project_id)
                    || std::find(kind.projects_mremove.begin(), kind.projects_mremove.end(), project_id)
                        != kind.projects_mremove.end())
                    m_everything = true;
            } else if (!saved) {
                return;
            } else if constexpr (std::is_same_v<P, store::ProjectPatch>) {
                // The chain stops at the first map that was replaced as a whole. Ids collected up
                // to then may be incomplete, which does no harm because `m_everything` then
                // overrides the sets. A patch that changes just the project's name notes no id at
                // all; the refresh copies the name in any case.
                if (!(note_entries(m_scenes, kind.scenes, kind.scenes_minsert, kind.scenes_mremove)
                        && note_entries(m_sources, kind.sources, kind.sources_minsert, kind.sources_mremove)
                        && note_entries(m_medias, kind.medias, kind.medias_minsert, kind.medias_mremove)))
                    m_everything = true;
            } else if constexpr (one_of<P, store::ScenePatch, store::TakePatch, store::ClipPatch,
                                     store::SceneTimelinePatch, store::SceneTimelineSegmentPatch>) {
                // Changes to takes, clips, the timeline and its segments are recorded under the
                // scene that contains them, since the saved copy is compared scene by scene. A
                // patch to one clip in scene s1 notes s1 and nothing finer.
                note_id(m_scenes, patch.scope.scene_id());
            } else if constexpr (std::is_same_v<P, store::MediaPatch>) {
                note_id(m_medias, patch.scope.media_id());
            } else if constexpr (std::is_same_v<P, store::ProjectSourcePatch>) {
                note_id(m_sources, patch.scope.project_source_id());
            } else {
                // A kind this does not know may reach anything a save writes.
                m_everything = true;
            }
        },
        patch.kind.value);
}

// Resets the flag together with the sets: if `m_everything` stayed set, `note` would go on
// ignoring patches. Call it only once the noted changes have been applied to the saved copy, as
// they are forgotten here.
void SavedChanges::clear()
{
    m_everything = false;
    m_scenes.clear();
    m_sources.clear();
    m_medias.clear();
}

// Gives the same result as the full refresh provided that `copy` matched the project when noting
// began and each later patch was noted. An entry that differs but is not in `changes` stays stale.
void refresh_saved_copy(store::Project& copy, store::Project const& project, SavedChanges const& changes)
{
    if (changes.everything()) {
        refresh_saved_copy(copy, project);
        return;
    }
    // Id and name are copied unconditionally because `SavedChanges` does not record changes to
    // them.
    copy.id = project.id;
    copy.name = project.name;
    refresh_entries(copy.scenes, project.scenes, changes.scenes());
    refresh_entries(copy.sources, project.sources, changes.sources());
    refresh_entries(copy.medias, project.medias, changes.medias());
}

// The rows are fetched completely and their transaction has ended before any JSON is decoded, so a
// slow conversion does not hold it open.
Result<store::Project> ProjectStore::load() const
{
    ZV_TRY(auto records, load_records());
    ZV_TRY(auto project, from_records(std::move(records)));
    // Runs on the assembled project, so it covers values from plain columns as well as those
    // decoded from JSON. `from_records` on its own returns the values as they were stored.
    store::bounds::bound_stored_values(project);
    return project;
}

// Takes the same steps as `save_records` but starts from the store's project. If a write fails,
// the early return drops the transaction without a commit and the previous save remains.
Result<void> ProjectStore::save(store::Project const& project) const
{
    ZV_TRY(auto transaction, m_manager.acquire());
    ZV_TRY_VOID(write_project(transaction.connection(), project));
    return transaction.commit();
}

}
