// The same edits on the same project give the same timeline: seeded mixed
// edits, each choosing its pieces by where they are (never by id), sent one
// by one to two identical fresh projects, end in timelines that serialize
// alike once the ids of new pieces, which are fresh, are named by place.

#include "timeline_fixture.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <algorithm>
#include <cstdint>
#include <map>

namespace zevrat::store_handlers::testing {
namespace {

    // One project in a store manager of its own, with the real handlers.
    struct Replica {
        // The runtime and the handlers are declared before the manager, which is built with the
        // handlers and is therefore destroyed first.
        std::unique_ptr<rt::Runtime> runtime = test_support::current_thread();
        // Each replica has its own clock and id source, so edits sent to one do not use up ids of
        // the other.
        std::shared_ptr<StateHandlers> handlers
            = std::make_shared<StateHandlers>(std::make_shared<FixedClock>(), std::make_shared<NumberedUuids>());
        store_manager::StoreManager manager { store_manager::StoreManager::update_capacity, handlers };

        Replica()
        {
            GenericCommand command;
            command.kind = CommandKind::ProjectCreate { timeline_project() };
            // An EXPECT is used because the ASSERT macros return from the function, which a
            // constructor does not allow.
            EXPECT_TRUE(runtime->block_on(manager.handle_command(std::move(command))));
        }
        // Failures are part of the outcome: both replicas must fail alike.
        bool run(CommandKind kind, Scope scope)
        {
            // Only success or failure is kept; the error message is dropped, so two different
            // errors count as the same outcome.
            return static_cast<bool>(
                runtime->block_on(manager.handle_command(store_manager::make_page_command(std::move(kind), std::move(scope)))));
        }
        bool undo() { return static_cast<bool>(runtime->block_on(manager.undo("p"))); }
        bool redo() { return static_cast<bool>(runtime->block_on(manager.redo("p"))); }
        // This returns a copy. Pointers from by_place go into that copy, so it must be held for as
        // long as they are used.
        Project project() { return runtime->block_on(manager.snapshot()).root.projects.at("p"); }
    };

    std::optional<double> clip_start(SceneTimelineSegment const& segment)
    {
        return clip_start_of(segment);
    }

    // The segments of every scene, scenes in order, each scene's by place:
    // start, kind, clip start, duration. What the user sees of them.
    std::vector<std::pair<std::string, SceneTimelineSegment const*>> by_place(Project const& project)
    {
        // The pointers refer into the project passed in and are valid only while it lives.
        std::vector<std::pair<std::string, SceneTimelineSegment const*>> out;
        for (auto const* scene : store_core::sorted_items(project.scenes)) {
            std::vector<SceneTimelineSegment const*> segments;
            for (auto const& [id, segment] : scene->timeline.segments)
                segments.push_back(&segment);
            // Ids must stay out of the key, since those of new pieces may differ. Start alone is
            // not enough: in the fixture vS, aM and L1 all start at 0 in scene A, and the kind
            // then separates them. Pieces without a clip start count as -1, and pieces equal in
            // the whole key keep the order of the container.
            std::stable_sort(segments.begin(), segments.end(), [](auto const* a, auto const* b) {
                auto key = [](SceneTimelineSegment const* s) {
                    return std::tuple(s->start, s->kind.value.index(), clip_start(*s).value_or(-1), s->duration, s->order);
                };
                return key(a) < key(b);
            });
            for (auto const* segment : segments)
                out.emplace_back(scene->id, segment);
        }
        return out;
    }

    // The timelines as text, each segment's id and group named by its place,
// without the instants the pieces were made at.
    std::string timelines_text(Project const& project)
    {
        // Segment ids and group ids share this map, and names are given in order of first
        // appearance. If the first piece belongs to group g1, its id becomes #0 and g1 becomes #1;
        // the next member of g1 gets a new id name but #1 again. Two timelines therefore match
        // only if their pieces are grouped alike.
        std::map<std::string, std::string> names;
        auto name_of = [&](std::string const& id) {
            // The size is read before the insertion, so numbering starts at #0. For an id already
            // present the new name is discarded and the stored one returned.
            auto [it, added] = names.try_emplace(id, "#" + std::to_string(names.size()));
            return it->second;
        };
        std::string out;
        for (auto const& [scene, segment] : by_place(project)) {
            auto copy = *segment;
            copy.id = name_of(copy.id);
            if (copy.group)
                copy.group = name_of(*copy.group);
            // When it was made: the same edits made later differ in it alone.
            copy.created_at = 0;
            out += scene + " " + store::store_to_text(copy) + "\n";
        }
        return out;
    }

    // A small linear congruential generator written out in fixed-width integers, so a seed gives
    // the same edits on every platform, which the standard distributions do not promise.
    struct Random {
        std::uint64_t state;
        std::uint32_t next()
        {
            // The multiplication is meant to wrap modulo 2^64, which unsigned arithmetic defines.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The upper 31 bits are used because the low bits of such a generator repeat after
            // short periods.
            return static_cast<std::uint32_t>(state >> 33);
        }
        // The bound must not be zero; pick checks for an empty list before it calls this.
        std::uint32_t below(std::uint32_t n) { return next() % n; }
        // Values are whole hundredths and exclude the upper bound: seconds(9) gives 0.00 to 8.99.
        double seconds(double most) { return static_cast<double>(below(static_cast<std::uint32_t>(most * 100))) / 100.0; }
    };

    // One drawn edit, as the page would send it: pieces named by their
    // place in the timeline the edit finds.
    struct Edit {
        // The text goes into the step log that is printed when the replicas differ.
        std::string text;
        // This is called once for each replica, so it must not draw random numbers itself;
        // everything random is fixed before the closure is made.
        std::function<bool(Replica&)> send;
    };

    // Builds one edit from replica one's current project. Only the place of a piece is kept,
    // because the test has just asserted that both timelines look alike, so the same place finds
    // the matching piece in either replica.
    Edit draw(Random& random, Project const& project)
    {
        // These pointers die with the caller's temporary project, so no returned closure may
        // capture them.
        auto placed = by_place(project);
        auto scope = Scope(ProjectScope { "p" });
        // The piece at the `n`th place among those `keep` accepts.
        auto pick = [&](auto keep) -> std::optional<std::pair<std::string, std::size_t>> {
            std::vector<std::size_t> kept;
            for (std::size_t i = 0; i < placed.size(); ++i)
                if (keep(*placed[i].second))
                    kept.push_back(i);
            // Returning before a number is drawn also avoids taking a remainder by zero.
            if (kept.empty())
                return std::nullopt;
            auto at = kept[random.below(static_cast<std::uint32_t>(kept.size()))];
            return std::pair(placed[at].first, at);
        };
        auto any = [](SceneTimelineSegment const&) { return true; };
        auto audio = [](SceneTimelineSegment const& s) {
            return std::holds_alternative<SceneTimelineSegmentKind::AudioClip>(s.kind.value);
        };
        auto clip = [](SceneTimelineSegment const& s) {
            return std::holds_alternative<SceneTimelineSegmentKind::AudioClip>(s.kind.value)
                || std::holds_alternative<SceneTimelineSegmentKind::VideoClip>(s.kind.value);
        };
        // The place is carried over; each replica names its own piece there.
        auto selection_at = [](std::size_t place) {
            // The lookup runs when the edit is sent, against the replica's own project. If that
            // place no longer exists the selection is empty, instead of an index past the end.
            return [place](Project const& p) {
                auto here = by_place(p);
                if (place >= here.size())
                    return Selection {};
                return Selection { sel(here[place].first, here[place].second->id) };
            };
        };
        // The command is built from a new snapshot of the receiving replica, and then sent in the
        // project's scope.
        auto on = [&](std::string text, auto make) {
            return Edit { std::move(text), [make, scope](Replica& r) { return r.run(make(r.project()), scope); } };
        };
        // The three scenes of the fixture last 4, 3 and 2 seconds, so at the start this is the end
        // of the timeline. Later edits may change the real length, and times past the end are then
        // sent too.
        double const length = 9;
        double const from = random.seconds(length);
        // The range cannot be empty: the start is at most 8.99 and the end is either at least 0.1
        // later or capped at 9. A start of 8.95 gives 8.95 to 9.
        double const to = std::min(length, from + 0.1 + random.seconds(2));
        // Numbers 0 to 13 are drawn. 10 and 11 share a branch, which makes audio settings twice as
        // likely as a single case, and 13 falls to the default, redo.
        switch (random.below(14)) {
        case 0: {
            auto name = "S" + std::to_string(random.below(1000));
            auto scene = std::string(1, static_cast<char>('A' + random.below(3)));
            // A rename needs the scene's scope, so it does not go through the helper above, which
            // sends in the project's scope.
            return Edit { "rename " + scene, [name, scene](Replica& r) {
                             return r.run(CommandKind::ProjectSceneNameUpdate { name }, scene_scope(scene)); } };
        }
        case 1:
            return on(fmt::format("cut {}-{}", from, to), [=](Project const&) {
                return CommandKind(CommandKind::ProjectTimelineCutRange { between(from, to), std::nullopt, true });
            });
        case 2:
            return on(fmt::format("split at {}", from),
                [=](Project const&) { return CommandKind(CommandKind::ProjectTimelineSplit { at(from), std::nullopt }); });
        case 3: {
            // Deletion accepts every kind of piece, layouts and zooms included; the move and trim
            // cases below pick from audio and video clips.
            auto piece = pick(any);
            if (!piece)
                break;
            auto selection = selection_at(piece->second);
            // Drawn here and captured by value, so both replicas get the same flag.
            bool collapse = random.below(2) == 0;
            // The number logged is the place in the whole project counted from 0, not one of the #
            // names in timelines_text, which count groups as well.
            return on(fmt::format("delete #{}", piece->second), [=](Project const& p) {
                return CommandKind(CommandKind::ProjectTimelineDelete { selection(p), collapse });
            });
        }
        case 4: {
            auto piece = pick(clip);
            if (!piece)
                break;
            auto selection = selection_at(piece->second);
            // The target time is drawn apart from the piece, so the move can lead into another
            // scene.
            return on(fmt::format("move #{} to {}", piece->second, from),
                [=](Project const& p) { return CommandKind(CommandKind::ProjectTimelineMove { at(from), selection(p) }); });
        }
        case 5: {
            auto piece = pick(clip);
            if (!piece)
                break;
            auto selection = selection_at(piece->second);
            return on(fmt::format("right trim #{} {}-{}", piece->second, from, to), [=](Project const& p) {
                return CommandKind(CommandKind::ProjectTimelineClipRightTrim { between(from, to), selection(p), true });
            });
        }
        case 6: {
            auto piece = pick(clip);
            if (!piece)
                break;
            auto selection = selection_at(piece->second);
            return on(fmt::format("left trim #{} {}-{}", piece->second, from, to), [=](Project const& p) {
                return CommandKind(CommandKind::ProjectTimelineClipLeftTrim { between(from, to), selection(p), true });
            });
        }
        case 7: {
            auto piece = pick(clip);
            if (!piece)
                break;
            auto selection = selection_at(piece->second);
            return on(fmt::format("right untrim #{} {}-{}", piece->second, from, to), [=](Project const& p) {
                return CommandKind(CommandKind::ProjectTimelineClipRightUntrim { between(from, to), selection(p), true });
            });
        }
        case 8:
            return on(fmt::format("layout {}-{}", from, to), [=](Project const&) {
                return CommandKind(CommandKind::ProjectTimelineLayoutUpdateForRange {
                    between(from, to), LayoutKind(LayoutKind::ScreenFullscreen {}), std::nullopt });
            });
        case 9:
            return on(fmt::format("zoom {}-{}", from, to), [=](Project const&) {
                return CommandKind(CommandKind::ProjectTimelineScreenZoomCreateForRange { between(from, to), ScreenZoom {} });
            });
        case 10:
        case 11: {
            auto piece = pick(audio);
            if (!piece)
                break;
            auto selection = selection_at(piece->second);
            // A second draw decides between the volume, from 0.00 to 0.99, and the
            // noise-cancelling mode.
            if (random.below(2) == 0) {
                double volume = random.seconds(1);
                return on(fmt::format("volume {} on #{}", volume, piece->second), [=](Project const& p) {
                    return CommandKind(CommandKind::ProjectTimelineAudioVolumeUpdate { volume, selection(p) });
                });
            }
            return on(fmt::format("noise cancelling Speed on #{}", piece->second), [=](Project const& p) {
                return CommandKind(
                    CommandKind::ProjectTimelineAudioNoiseCancellingModeUpdate { NoiseCancellingMode::Speed, selection(p) });
            });
        }
        case 12:
            return Edit { "undo", [](Replica& r) { return r.undo(); } };
        default:
            return Edit { "redo", [](Replica& r) { return r.redo(); } };
        }
        // Reached when no piece of the wanted kind is left. An undo keeps the run at its full
        // count of edits and may bring pieces back.
        return Edit { "undo", [](Replica& r) { return r.undo(); } };
    }

    // 60 edits a seed, the last two of the first seed's shape a scene rename
    // and then the noise-cancelling mode "Speed" on the first audio piece.
    TEST(TimelineDeterminism, TheSameEditsOnTheSameProjectGiveTheSameTimeline)
    {
        for (std::uint64_t seed : { 8, 1, 2, 3, 4, 5 }) {
            SCOPED_TRACE(seed);
            // New replicas for each seed, so a failing seed can be replayed without those before
            // it.
            Replica one;
            Replica two;
            Random random { seed };
            std::string steps;
            for (int i = 0; i < 60; ++i) {
                // The draw happens even for the two steps replaced below; its result is then
                // discarded.
                auto edit = draw(random, one.project());
                if (seed == 8 && i == 58)
                    edit = Edit { "rename B", [](Replica& r) {
                                     return r.run(CommandKind::ProjectSceneNameUpdate { "renamed" }, scene_scope("B")); } };
                if (seed == 8 && i == 59) {
                    edit = Edit { "noise cancelling Speed on the first audio piece", [](Replica& r) {
                                     // The snapshot needs a name here because the pointers in the
                                     // next line refer into it for the whole loop.
                                     auto const project = r.project();
                                     auto placed = by_place(project);
                                     Selection first;
                                     // The loop has no break; the emptiness check keeps the first
                                     // audio piece alone. With no audio left, the command goes out
                                     // with an empty selection.
                                     for (auto const& [scene, segment] : placed)
                                         if (first.empty()
                                             && std::holds_alternative<SceneTimelineSegmentKind::AudioClip>(segment->kind.value))
                                             first.push_back(sel(scene, segment->id));
                                     return r.run(CommandKind::ProjectTimelineAudioNoiseCancellingModeUpdate {
                                                      NoiseCancellingMode::Speed, first },
                                         Scope(ProjectScope { "p" }));
                                 } };
                }
                // Logged before sending, so the printed steps include the edit that failed.
                steps += edit.text + "\n";
                bool const first = edit.send(one);
                bool const second = edit.send(two);
                // An edit may fail, as long as it fails in both replicas.
                ASSERT_EQ(first, second) << "edit " << i << " (" << edit.text << ") after:\n" << steps;
                // Checked after each edit and not just at the end: it names the first edit that
                // diverges, and the next draw relies on places meaning the same in both replicas.
                ASSERT_EQ(timelines_text(one.project()), timelines_text(two.project()))
                    << "edit " << i << " (" << edit.text << ") after:\n" << steps;
            }
        }
    }

}
}
