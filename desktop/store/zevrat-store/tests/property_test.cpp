// Random patches on random trees: applying a sequence of patches and then
// their inverses, newest first, gives back the tree as it was.

#include <zevrat/store/store.hpp>

#include <gtest/gtest.h>

#include <random>

namespace zevrat::store {
namespace {

    // Source of all random choices in this test. A fixed seed repeats a run with the same standard
    // library; the engine's numbers are set by the C++ standard, but the distribution's mapping is
    // not, so another library may build other trees from the same seed.
    class Random {
    public:
        explicit Random(unsigned seed)
            : m_engine(seed)
        {
        }

        // Gives 0 to n - 1, both included. n must be at least 1, because the distribution needs a
        // lower bound that does not exceed the upper one.
        int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_engine); }
        // chance(15) is true for the draws 0 to 14 out of 0 to 99, which is 15 percent.
        bool chance(int percent) { return below(100) < percent; }
        // Few distinct keys, so that insertions and removals meet existing entries.
        std::string key() { return std::string(1, static_cast<char>('a' + below(4))); }
        // Eighths from 0 to 124.875, for example 13 / 8.0 = 1.625. They are exact in binary, so
        // comparing trees needs no tolerance.
        double number() { return below(1000) / 8.0; }

        // The caller has already made the value when the coin is tossed, so its draws are used up
        // even when nullopt comes back.
        template<typename T> std::optional<T> maybe(T value)
        {
            return chance(50) ? std::optional<T>(std::move(value)) : std::nullopt;
        }

        // Chooses evenly between the three states of a nullable patch field: unset leaves the
        // target alone, a set but empty inner optional clears it, and a value replaces it.
        template<typename T> store_core::Clearable<T> clearable(T value)
        {
            switch (below(3)) {
            case 0:
                return std::nullopt;
            // The inner type is spelled out because plain nullopt would empty the outer optional
            // and mean "unchanged" instead of "clear".
            case 1:
                return std::optional<T>();
            default:
                return std::optional<T>(std::move(value));
            }
        }

        // List operations whose positions stay inside the list as each step
        // leaves it, given the list's length before the patch.
        template<typename T, typename Make>
        void list_operations(std::size_t length, std::vector<store_core::ListInsert<T>>& inserts,
            std::vector<store_core::ListIndex>& removals, std::vector<T>& appends, std::optional<std::vector<T>>& whole,
            Make make)
        {
            // Position length itself is allowed and inserts at the end: with two entries the draw
            // is 0, 1 or 2. The length grows after each insert, so the next position may use the
            // new entry.
            for (int i = below(3); i > 0; --i) {
                inserts.emplace_back(static_cast<store_core::ListIndex>(below(static_cast<int>(length) + 1)), make());
                ++length;
            }
            // Removals run from the last entry to the first.
            std::vector<store_core::ListIndex> reversed;
            // The length already includes the inserts above. Testing it for zero ends the loop on
            // an emptied list and also keeps below() from being called with 0.
            for (int i = below(3); i > 0 && length > 0; --i) {
                reversed.push_back(static_cast<store_core::ListIndex>(below(static_cast<int>(length))));
                --length;
            }
            // The first draw was made for the longest list and so has to be applied first, which
            // means stored last. With three entries, draws 2 and then 1 become { 1, 2 }: 2 is
            // removed from three entries, then 1 from the remaining two.
            removals.assign(reversed.rbegin(), reversed.rend());
            for (int i = below(3); i > 0; --i)
                appends.push_back(make());
            // Drawn independently of the operations above, so one patch can carry both a whole
            // replacement and single operations.
            if (chance(15))
                whole = std::vector<T> { make() };
        }

        // Keys are drawn without looking at what the map holds, so an insert may replace an entry,
        // a removal may name a missing one, and the same key may occur in both. The inverses have
        // to cope with all of these.
        template<typename T, typename Make>
        void map_operations(store_core::IdMap<T> const& current, std::optional<store_core::IdMap<T>>& whole,
            store_core::IdMap<T>& inserts, std::vector<std::string>& removals, Make make)
        {
            (void)current;
            if (chance(10))
                whole = store_core::IdMap<T> { { key(), make() } };
            // A key drawn twice keeps the later value, so two draws can leave a single insert. The
            // removals below are a plain list and may name the same key twice.
            for (int i = below(3); i > 0; --i)
                inserts.insert_or_assign(key(), make());
            for (int i = below(3); i > 0; --i)
                removals.push_back(key());
        }

    private:
        // Shared by all draws of one seed. Adding, dropping or moving a draw changes what the
        // later ones give, so a failing seed then no longer shows the same case.
        std::mt19937 m_engine;
    };

    // The id is a draw of its own, and callers store the clip under another key, so key and id may
    // differ. Restoring a tree must therefore go by the map key.
    Clip random_clip(Random& r)
    {
        Clip clip;
        clip.id = r.key();
        clip.start_offset = r.number();
        if (r.chance(50))
            clip.duration = r.number();
        return clip;
    }

    // In the clip loop the right side of the assignment runs first, so a clip's draws come before
    // the draw of its key. A repeated key replaces the earlier clip.
    Take random_take(Random& r)
    {
        Take take;
        take.id = r.key();
        take.started_at = r.number();
        for (int i = r.below(3); i > 0; --i)
            take.clips[r.key()] = random_clip(r);
        return take;
    }

    Scene random_scene(Random& r)
    {
        Scene scene;
        scene.id = r.key();
        scene.seq.value = r.key();
        for (int i = r.below(3); i > 0; --i)
            scene.takes[r.key()] = random_take(r);
        for (int i = r.below(3); i > 0; --i) {
            SceneTimelineSegment segment;
            segment.id = r.key();
            segment.start = r.number();
            segment.kind = SceneTimelineSegmentKind::Layout {};
            // Stored under its own id, unlike the takes above. Two segments with the same id leave
            // only the later one.
            scene.timeline.segments[segment.id] = segment;
        }
        return scene;
    }

    TimelineSelection random_selection(Random& r)
    {
        return { r.key(), r.key() };
    }

    // Fills both kinds of container that patches edit step by step: maps, and the lists of
    // selections and affinities, which have up to three entries so that positions matter.
    Project random_project(Random& r)
    {
        Project project;
        project.id = r.key();
        project.name = r.key();
        for (int i = r.below(3); i > 0; --i)
            project.scenes[r.key()] = random_scene(r);
        for (int i = r.below(4); i > 0; --i)
            project.timeline_selection.push_back(random_selection(r));
        for (int i = r.below(3); i > 0; --i) {
            ProjectSource source;
            source.id = r.key();
            for (int j = r.below(4); j > 0; --j)
                source.preferred_source_affinities.push_back(r.key());
            project.sources[source.id] = source;
        }
        return project;
    }

    // Adds one to the draw so that at least one project exists; with none, patches below project
    // level would have nothing to change.
    Store random_store(Random& r)
    {
        Store store;
        for (int i = r.below(3) + 1; i > 0; --i)
            store.root.projects[r.key()] = random_project(r);
        for (int i = r.below(3); i > 0; --i) {
            Notification notification;
            notification.id = r.key();
            for (int j = r.below(3); j > 0; --j)
                notification.actions.push_back({ r.key(), std::nullopt, r.maybe(true), std::nullopt });
            store.root.app.notifications[notification.id] = notification;
        }
        return store;
    }

    // A patch of a random kind under a scope built from random keys; it may name
    // an entity that does not exist, which then applies nothing.
    GenericPatch random_patch(Random& r, Store const& store)
    {
        // Both ids are drawn before the kind is chosen, so these two draws are spent even by kinds
        // that do not use them. The tree itself is only read here, to find out how long the lists
        // are.
        auto const project_id = r.key();
        auto const scene_id = r.key();
        // Null when the drawn project is missing, and then the scene is null as well. The cases
        // below fall back to an empty map or a length of 0.
        auto const* project = store_core::map_get(store.root.projects, project_id);
        auto const* scene = project ? store_core::map_get(project->scenes, scene_id) : nullptr;
        switch (r.below(7)) {
        case 0: {
            RootPatch patch;
            r.map_operations(store.root.projects, patch.projects, patch.projects_minsert, patch.projects_mremove,
                [&] { return random_project(r); });
            if (r.chance(20))
                patch.logs_dialog = r.clearable(LogsDialog { r.maybe(r.key()) });
            return { patch, RootScope {} };
        }
        case 1: {
            ProjectPatch patch;
            patch.name = r.maybe(r.key());
            patch.active_scene = r.clearable(r.key());
            patch.closing = r.maybe(r.chance(50));
            r.map_operations(project ? project->scenes : store_core::IdMap<Scene> {}, patch.scenes,
                patch.scenes_minsert, patch.scenes_mremove, [&] { return random_scene(r); });
            // Positions are drawn for the list as it is in the store now, so a patch must be
            // applied before another one is made for the same list.
            r.list_operations(project ? project->timeline_selection.size() : 0, patch.timeline_selection_linsert,
                patch.timeline_selection_lremove, patch.timeline_selection_lappend, patch.timeline_selection,
                [&] { return random_selection(r); });
            return { patch, ProjectScope { project_id } };
        }
        case 2: {
            ScenePatch patch;
            patch.name = r.clearable(r.key());
            if (r.chance(20))
                patch.timeline = SceneTimeline {};
            r.map_operations(scene ? scene->takes : store_core::IdMap<Take> {}, patch.takes, patch.takes_minsert,
                patch.takes_mremove, [&] { return random_take(r); });
            return { patch, SceneScope { scene_id, project_id } };
        }
        case 3: {
            auto const take_id = r.key();
            TakePatch patch;
            patch.ended_at = r.clearable(r.number());
            r.map_operations(store_core::IdMap<Clip> {}, patch.clips, patch.clips_minsert, patch.clips_mremove,
                [&] { return random_clip(r); });
            // The ids are given by position in the order scene, take, project. All of them are
            // strings, so a swapped pair would still compile and merely name other entities.
            return { patch, TakeScope { scene_id, take_id, project_id } };
        }
        case 4: {
            auto const source_id = r.key();
            auto const* source = project ? store_core::map_get(project->sources, source_id) : nullptr;
            ProjectSourcePatch patch;
            patch.enabled = r.maybe(true);
            // The length has to be that of the very source the scope names; the length of another
            // source could put positions past the end.
            r.list_operations(source ? source->preferred_source_affinities.size() : 0,
                patch.preferred_source_affinities_linsert, patch.preferred_source_affinities_lremove,
                patch.preferred_source_affinities_lappend, patch.preferred_source_affinities, [&] { return r.key(); });
            return { patch, ProjectSourceScope { source_id, project_id } };
        }
        case 5: {
            auto const id = r.key();
            auto const* notification = store_core::map_get(store.root.app.notifications, id);
            NotificationPatch patch;
            patch.progress = r.clearable(r.number());
            r.list_operations(notification ? notification->actions.size() : 0, patch.actions_linsert,
                patch.actions_lremove, patch.actions_lappend, patch.actions, [&] {
                    return NotificationAction { r.key(), std::nullopt, std::nullopt, r.maybe(false) };
                });
            return { patch, NotificationScope { id } };
        }
        default: {
            SceneTimelinePatch patch;
            r.map_operations(store_core::IdMap<SceneTimelineSegment> {}, patch.segments, patch.segments_minsert,
                patch.segments_mremove, [&] {
                    SceneTimelineSegment segment;
                    segment.id = r.key();
                    segment.duration = r.number();
                    return segment;
                });
            return { patch, SceneTimelineScope { scene_id, project_id } };
        }
        }
    }

    // Covers 300 seeds, each with its own tree and one to six patches. The seed is traced, so a
    // failure says which run to repeat.
    TEST(PropertyTest, InversesRestoreTheTree)
    {
        for (unsigned seed = 1; seed <= 300; ++seed) {
            SCOPED_TRACE(seed);
            Random r(seed);
            auto store = random_store(r);
            // Taken before the first patch, as the state that the inverses have to lead back to.
            auto const before = store;
            std::vector<GenericPatch> inverses;
            for (int i = r.below(6) + 1; i > 0; --i) {
                // The patch is made from the store as the earlier patches left it, which keeps
                // list positions valid. One that names a missing entity gives no inverse, and as
                // it changed nothing there is nothing to undo.
                if (auto inverse = Store::apply_patch(store.root, random_patch(r, store)))
                    inverses.push_back(std::move(*inverse));
            }
            // Newest first, because an inverse fits the tree only as its own patch left it.
            // Undoing an older patch first could name an entity or a list position that a later
            // patch has moved or removed. Each inverse must apply, since its target existed when
            // its patch ran.
            for (auto it = inverses.rbegin(); it != inverses.rend(); ++it)
                ASSERT_TRUE(Store::apply_patch(store.root, *it));
            ASSERT_EQ(store, before);
        }
    }

}
}
