#pragma once

// `ProjectStore` is the only code that touches a project's `project.zvproj`.
// It reads the whole project in one transaction and writes it back by
// rewriting every table in one transaction, so the file always holds either
// the complete previous project or the complete new one.
//
// The store works on records shaped like the tables: one record per row,
// children nested under their parents, JSON columns kept as their text. The
// conversion between records and the store's `Project` (maps keyed by id,
// persisted value forms read and written as JSON) sits on top of this. A
// save of a `Project` skips the records: it runs the same statements as the
// save of records, each row bound as it is converted. Every call blocks its
// thread; the project actor runs them on the runtime's pool for blocking
// work. Errors come back unchanged from the SQL layer; nothing is logged here.

#include <zevrat/base/result.hpp>
#include <zevrat/sqlite_manager/manager.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store {
struct Project;
struct GenericPatch;
}

namespace zevrat::store_persistence {

// A row of `clips`.
struct ClipRecord {
    std::string id;
    std::string media;
    std::string source;
    double start_offset { 0 };
    std::optional<double> duration;

    bool operator==(ClipRecord const&) const = default;
};

// A row of `takes`, with the clips whose `take_id` names it.
struct TakeRecord {
    std::string id;
    std::optional<std::string> name;
    double started_at { 0 };
    std::optional<double> ended_at;
    std::vector<ClipRecord> clips;

    bool operator==(TakeRecord const&) const = default;
};

// A row of `scene_timeline_segments`. `kind` is the JSON text of a persisted
// segment kind; a NULL there reads as the empty text, which its JSON reader
// then refuses.
struct SegmentRecord {
    std::string id;
    double start { 0 };
    double duration { 0 };
    bool edited { false };
    std::optional<std::string> group;
    std::string kind;
    std::int32_t order { 0 };
    double created_at { 0 };

    bool operator==(SegmentRecord const&) const = default;
};

// A row of `scenes`, with its takes and timeline segments. `seq` is the order
// key's text; `script` the rich-text document's JSON text.
struct SceneRecord {
    std::string id;
    std::string seq;
    std::optional<std::string> name;
    std::optional<std::string> script;
    std::vector<TakeRecord> takes;
    std::vector<SegmentRecord> segments;

    bool operator==(SceneRecord const&) const = default;
};

// A row of `medias`; `kind`, `status` and `transcription_status` are JSON.
struct MediaRecord {
    std::string id;
    std::string kind;
    std::string status;
    std::string source;
    std::string project_source;
    std::optional<double> duration;
    std::optional<std::string> transcription_status;
    std::optional<bool> hidden_cursor;

    bool operator==(MediaRecord const&) const = default;
};

// A row of `project_sources`; `kind`, `preferred_source_affinities` (a JSON
// array of strings; NULL in rows written before the column existed) and
// `preferred_source_configuration` are JSON.
struct ProjectSourceRecord {
    std::string id;
    std::string name;
    std::string kind;
    std::string seq;
    bool enabled { false };
    std::optional<std::string> preferred_source_affinities;
    std::optional<std::string> preferred_source_configuration;

    bool operator==(ProjectSourceRecord const&) const = default;
};

// The `projects` row and everything that belongs to it.
struct ProjectRecord {
    std::string id;
    std::string name;
    std::vector<SceneRecord> scenes;
    std::vector<MediaRecord> medias;
    std::vector<ProjectSourceRecord> sources;

    bool operator==(ProjectRecord const&) const = default;
};

// The rows of `project`: the persisted forms converted and written as JSON,
// the order keys as their text, the script as its JSON document. Entities go
// in their maps' key order. Never fails.
ProjectRecord to_records(store::Project const& project);

// The project held by `records`, every field that no column holds at the
// value of a new project. Fails with the JSON reader's error of the first
// JSON column it refuses (a NULL in a required JSON column reads as the empty
// text, which is refused too). A row whose id repeats replaces the earlier one.
Result<store::Project> from_records(ProjectRecord&& records);

// Brings what a save writes of `copy` (the id, the name and every scene,
// source and media) up to `project`, for a caller that keeps one copy per
// open project and saves that copy off the thread that owns the store. Maps
// are merged by id and an entity is copied only when it differs, so an entity
// that did not change keeps its memory: refreshing costs one comparison and
// the changes, with no allocation for what is unchanged. The other fields of
// `copy` are left as they are; `save(copy)` then writes what
// `save(project)` would.
void refresh_saved_copy(store::Project& copy, store::Project const& project);

// What may have changed in what a save writes of one project since its kept
// copy was last refreshed, learnt from the patches applied to the store: the
// ids of the scenes, sources and medias to look at again. The id and the name
// are looked at on every refresh. A new set, or one told of a patch it cannot
// place (one that inserts, removes or replaces the project itself or a whole
// map of it), stands for everything.
class SavedChanges {
public:
    // Notes what `patch` may change of the project `project_id`. A patch
    // scoped to another project, or to nothing inside a project (settings,
    // windows...), or to a part no save writes (playback, render target) is
    // no change.
    void note(std::string_view project_id, store::GenericPatch const& patch);
    // For changes that were not seen: the lost updates of a lagging reader.
    void note_everything() { m_everything = true; }
    bool everything() const { return m_everything; }
    // After a refresh: nothing has changed since.
    void clear();

    std::set<std::string, std::less<>> const& scenes() const { return m_scenes; }
    std::set<std::string, std::less<>> const& sources() const { return m_sources; }
    std::set<std::string, std::less<>> const& medias() const { return m_medias; }

private:
    bool m_everything = true;
    std::set<std::string, std::less<>> m_scenes;
    std::set<std::string, std::less<>> m_sources;
    std::set<std::string, std::less<>> m_medias;
};

// `refresh_saved_copy` limited to `changes`: when the copy was equal to the
// project before the changes were made, it is equal after (for what a save
// writes). Costs the changed entities only; a set that stands for everything
// costs the whole comparison above.
void refresh_saved_copy(store::Project& copy, store::Project const& project, SavedChanges const& changes);

class ProjectStore {
public:
    // Opens (creating when missing) the database file at `path` and applies
    // the project migrations it lacks. The error of the opening comes back
    // unchanged. An existing file that is not a project database (not SQLite,
    // empty, or another application's database) fails with "Not a project
    // file: <path>: " and the reason, and is left byte for byte as it was.
    static Result<ProjectStore> open(std::filesystem::path const& path, sqlite_manager::PoolOptions const& = {});

    // Reads the project in one transaction, ended without a commit. Takes the
    // first `projects` row (no row is an error) and only the rows that belong
    // to it through their parent links; other rows stay unread. NULL in a
    // plain column reads as the empty text, 0 or false; in an optional one as
    // absent. Rows come in the order the file returns them, which carries no
    // meaning. Any failure ends the read with no partial result.
    Result<ProjectRecord> load_records() const;

    // `load_records` then `from_records`, every saved number then brought
    // into the range the renderer, the capture and the encoders take
    // (`store::bounds::bound_stored_values`).
    Result<store::Project> load() const;

    // Writes the rows `save_records(to_records(project))` writes, in the same
    // order and so to the same file, without building the records first: each
    // row is bound from `project` as it is written, so the save allocates
    // about one row's JSON texts at a time. Rolled back whole on any failure.
    Result<void> save(store::Project const& project) const;

    // The first `projects` row's name (NULL reads as the empty text).
    Result<std::string> read_name() const;

    // Empties the seven tables and inserts `project` again in one
    // transaction. On any failure the transaction is rolled back and the file
    // keeps its previous content whole.
    Result<void> save_records(ProjectRecord const& project) const;

    std::filesystem::path const& path() const { return m_path; }
    sqlite_manager::SqliteManager const& manager() const { return m_manager; }

private:
    ProjectStore(std::filesystem::path path, sqlite_manager::SqliteManager manager)
        : m_path(std::move(path))
        , m_manager(std::move(manager))
    {
    }

    std::filesystem::path m_path;
    sqlite_manager::SqliteManager m_manager;
};

}
