/*
 * Opens project databases and moves a whole project between SQLite rows and plain records. Loading
 * walks from the single project row down to scenes, takes, clips and segments, then medias and
 * sources, using each parent's id to select its children. Saving clears the tables and inserts
 * everything again, parent before child. Both directions run inside one transaction acquired from
 * the store's manager, and only the save commits. Columns such as `kind` and `status` pass through
 * here as undecoded text.
 */
#include <zevrat/store_persistence/project.hpp>
#include <zevrat/store_persistence/schemas.hpp>

#include "project_rows.hpp"

namespace zevrat::store_persistence {

using sqlite_manager::Connection;
using sqlite_manager::Row;

namespace {

    // Expects a row from the clips query in `read_take`, as columns are looked up by name. A NULL
    // duration becomes an empty optional, which stays distinct from a duration of 0.
    Result<ClipRecord> read_clip(Row const& row)
    {
        ClipRecord clip;
        ZV_TRY(clip.id, row.text("id"));
        ZV_TRY(clip.media, row.text("media"));
        ZV_TRY(clip.source, row.text("source"));
        ZV_TRY(clip.start_offset, row.real("start_offset"));
        ZV_TRY(clip.duration, row.optional_real("duration"));
        return clip;
    }

    // The row supplies the take's own columns and the connection is needed for a second query that
    // collects its clips. One unreadable clip fails the whole take, and through the callers the
    // whole project.
    Result<TakeRecord> read_take(Connection& connection, Row const& row)
    {
        TakeRecord take;
        ZV_TRY(take.id, row.text("id"));
        ZV_TRY(take.name, row.optional_text("name"));
        ZV_TRY(take.started_at, row.real("started_at"));
        ZV_TRY(take.ended_at, row.optional_real("ended_at"));
        // The rows carry no ordering clause, so nothing may depend on the position of a clip in
        // the vector. The same holds for the other child queries.
        ZV_TRY(auto clips,
            connection.fetch_all("SELECT id, media, source, start_offset, duration FROM clips WHERE "
                                 "take_id = ?",
                { take.id }));
        take.clips.reserve(clips.size());
        for (auto const& clip_row : clips) {
            ZV_TRY(auto clip, read_clip(clip_row));
            take.clips.push_back(std::move(clip));
        }
        return take;
    }

    // The record's `group` and `order` come from the columns `segment_group` and `segment_order`;
    // the other names match. `kind` stays text here, so malformed content in it is not noticed at
    // this level.
    Result<SegmentRecord> read_segment(Row const& row)
    {
        SegmentRecord segment;
        ZV_TRY(segment.id, row.text("id"));
        ZV_TRY(segment.start, row.real("start"));
        ZV_TRY(segment.duration, row.real("duration"));
        ZV_TRY(segment.edited, row.flag("edited"));
        ZV_TRY(segment.group, row.optional_text("segment_group"));
        ZV_TRY(segment.kind, row.text("kind"));
        ZV_TRY(segment.order, row.int32("segment_order"));
        ZV_TRY(segment.created_at, row.real("created_at"));
        return segment;
    }

    // Runs one query for the takes, one per take for its clips, and one for the segments. A scene
    // with 3 takes therefore costs 1 + 3 + 1 = 5 statements on top of the one that found the
    // scene.
    Result<SceneRecord> read_scene(Connection& connection, Row const& row)
    {
        SceneRecord scene;
        ZV_TRY(scene.id, row.text("id"));
        ZV_TRY(scene.seq, row.text("seq"));
        ZV_TRY(scene.name, row.optional_text("name"));
        ZV_TRY(scene.script, row.optional_text("script"));

        ZV_TRY(auto takes,
            connection.fetch_all("SELECT id, name, started_at, ended_at FROM takes WHERE scene_id = ?", { scene.id }));
        scene.takes.reserve(takes.size());
        for (auto const& take_row : takes) {
            ZV_TRY(auto take, read_take(connection, take_row));
            scene.takes.push_back(std::move(take));
        }

        ZV_TRY(auto segments,
            connection.fetch_all("SELECT id, start, duration, edited, segment_group, kind, "
                                 "segment_order, created_at FROM scene_timeline_segments WHERE "
                                 "scene_id = ?",
                { scene.id }));
        scene.segments.reserve(segments.size());
        for (auto const& segment_row : segments) {
            ZV_TRY(auto segment, read_segment(segment_row));
            scene.segments.push_back(std::move(segment));
        }
        return scene;
    }

    // `hidden_cursor` has three states: NULL, false and true. NULL must survive a load and save as
    // NULL, so it is read as an optional rather than defaulted to false.
    Result<MediaRecord> read_media(Row const& row)
    {
        MediaRecord media;
        ZV_TRY(media.id, row.text("id"));
        ZV_TRY(media.kind, row.text("kind"));
        ZV_TRY(media.status, row.text("status"));
        ZV_TRY(media.source, row.text("source"));
        ZV_TRY(media.project_source, row.text("project_source"));
        ZV_TRY(media.duration, row.optional_real("duration"));
        ZV_TRY(media.transcription_status, row.optional_text("transcription_status"));
        ZV_TRY(media.hidden_cursor, row.optional_flag("hidden_cursor"));
        return media;
    }

    // The two preference columns may be NULL, which is kept as an empty optional and left for the
    // conversion from records to interpret.
    Result<ProjectSourceRecord> read_source(Row const& row)
    {
        ProjectSourceRecord source;
        ZV_TRY(source.id, row.text("id"));
        ZV_TRY(source.name, row.text("name"));
        ZV_TRY(source.kind, row.text("kind"));
        ZV_TRY(source.seq, row.text("seq"));
        ZV_TRY(source.enabled, row.flag("enabled"));
        ZV_TRY(source.preferred_source_affinities, row.optional_text("preferred_source_affinities"));
        ZV_TRY(source.preferred_source_configuration, row.optional_text("preferred_source_configuration"));
        return source;
    }

    // The statements run in a fixed order: the project row, its scenes (and per
    // scene its takes with their clips, then its segments), its medias, its
    // sources. Every statement fetches its whole result before it is converted.
    Result<ProjectRecord> read_project(Connection& connection)
    {
        ProjectRecord project;
        // There is no WHERE clause because a database holds one project. The id found here then
        // selects the scenes, medias and sources, so it has to be read before them.
        ZV_TRY(auto project_row, connection.fetch_one("SELECT id, name FROM projects"));
        ZV_TRY(project.id, project_row.text("id"));
        ZV_TRY(project.name, project_row.text("name"));

        ZV_TRY(auto scenes,
            connection.fetch_all("SELECT id, seq, name, script FROM scenes WHERE project_id = ?", { project.id }));
        project.scenes.reserve(scenes.size());
        for (auto const& scene_row : scenes) {
            ZV_TRY(auto scene, read_scene(connection, scene_row));
            project.scenes.push_back(std::move(scene));
        }

        ZV_TRY(auto medias,
            connection.fetch_all("SELECT id, kind, status, source, project_source, duration, "
                                 "transcription_status, hidden_cursor FROM medias WHERE project_id = ?",
                { project.id }));
        project.medias.reserve(medias.size());
        for (auto const& media_row : medias) {
            ZV_TRY(auto media, read_media(media_row));
            project.medias.push_back(std::move(media));
        }

        ZV_TRY(auto sources,
            connection.fetch_all("SELECT id, name, kind, seq, enabled, preferred_source_affinities, "
                                 "preferred_source_configuration FROM project_sources WHERE "
                                 "project_id = ?",
                { project.id }));
        project.sources.reserve(sources.size());
        for (auto const& source_row : sources) {
            ZV_TRY(auto source, read_source(source_row));
            project.sources.push_back(std::move(source));
        }
        return project;
    }

    // Replaces the stored project rather than updating it, so it must run in a transaction: a
    // failure halfway would otherwise leave cleared tables with part of the rows. The values in
    // each braced list are bound by position and must stay in step with the statements in `rows`.
    Result<void> write_project(Connection& connection, ProjectRecord const& project)
    {
        // Each entry is executed as it stands, so the array holds complete statements, not bare
        // table names.
        for (auto table : rows::clear_tables)
            ZV_TRY_VOID(connection.execute(table));

        ZV_TRY_VOID(connection.execute(rows::insert_project, { project.id, project.name }));

        for (auto const& scene : project.scenes) {
            ZV_TRY_VOID(
                connection.execute(rows::insert_scene, { scene.id, project.id, scene.seq, scene.name, scene.script }));
            for (auto const& take : scene.takes) {
                ZV_TRY_VOID(connection.execute(
                    rows::insert_take, { take.id, scene.id, take.name, take.started_at, take.ended_at }));
                for (auto const& clip : take.clips) {
                    ZV_TRY_VOID(connection.execute(rows::insert_clip,
                        { clip.id, take.id, clip.media, clip.source, clip.start_offset, clip.duration }));
                }
            }
            for (auto const& segment : scene.segments) {
                ZV_TRY_VOID(connection.execute(rows::insert_segment,
                    { segment.id, scene.id, segment.start, segment.duration, segment.edited, segment.group,
                        segment.kind, segment.order, segment.created_at }));
            }
        }

        // Sources go in before medias, since a media row carries a `project_source` value.
        for (auto const& source : project.sources) {
            ZV_TRY_VOID(connection.execute(rows::insert_source,
                { source.id, project.id, source.name, source.kind, source.seq, source.enabled,
                    source.preferred_source_affinities, source.preferred_source_configuration }));
        }

        for (auto const& media : project.medias) {
            ZV_TRY_VOID(connection.execute(rows::insert_media,
                { media.id, project.id, media.kind, media.status, media.source, media.project_source, media.duration,
                    media.transcription_status, media.hidden_cursor }));
        }
        return {};
    }

}

Result<ProjectStore> ProjectStore::open(std::filesystem::path const& path, sqlite_manager::PoolOptions const& options)
{
    // Only a path where nothing exists gets a new project database: an existing
    // file that is not one of our projects is refused untouched, since the
    // migrations would otherwise write our tables into it.
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symbolic link counts as existing
    // and goes through the checks. A status that cannot be determined, for example for lack of
    // permission, is also different from `not_found` and is checked too.
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
        // What lies beside it at its journal's names is said first: no
        // SQLite call would get past a FIFO there, nor write through a link.
        ZV_TRY_VOID(sqlite_manager::check_files_beside(path));
        auto ours = sqlite_manager::check_database_is_ours(path);
        if (!ours)
            return std::move(ours).error().context("Not a project file: " + path.string());
    }
    // This comes after the checks because opening applies the migrations, to a new file and an
    // existing project alike.
    ZV_TRY(auto manager, sqlite_manager::SqliteManager::open(path, project_migrations(), options));
    return ProjectStore(path, std::move(manager));
}

// All the queries share one transaction, so scenes, takes and clips belong to the same saved state
// even if another connection commits in between.
Result<ProjectRecord> ProjectStore::load_records() const
{
    ZV_TRY(auto transaction, m_manager.acquire());
    ZV_TRY(auto project, read_project(transaction.connection()));
    // Nothing was written; dropping the transaction rolls it back.
    return project;
}

// Reads the one column directly, which spares the caller loading and converting the whole project
// to show its name.
Result<std::string> ProjectStore::read_name() const
{
    ZV_TRY(auto transaction, m_manager.acquire());
    ZV_TRY(auto row, transaction->fetch_one("SELECT name FROM projects"));
    return row.text("name");
}

// An error from any insert returns before the commit; the transaction is then dropped and rolled
// back, leaving the previously saved rows in place.
Result<void> ProjectStore::save_records(ProjectRecord const& project) const
{
    ZV_TRY(auto transaction, m_manager.acquire());
    ZV_TRY_VOID(write_project(transaction.connection(), project));
    return transaction.commit();
}

}
