#pragma once

// The tour's facts about the user's progress in each open project, derived
// from the store on every evaluation and carried from one evaluation to the
// next: several of them are sticky (once true, true for the rest of the run)
// or keep the value they had when the project was first seen.

#include <zevrat/rt/clock.hpp>
#include <zevrat/store/store.hpp>

#include <map>
#include <optional>
#include <string>

namespace zevrat::process::main::runtime::actors::tour {

struct ProjectTourVariables {
    // Now (wall clock) minus the latest script change of the project's
    // scenes; absent without any, or when that change lies in the future.
    std::optional<double> seconds_since_last_script_update;
    rt::TimePoint first_seen_at;
    // Sticky: the tool has been active at some evaluation.
    bool used_record_tool { false };
    bool used_edit_tool { false };
    // Kept from the first sight of the project.
    bool had_no_script_at_first_sight { false };
    // Sticky.
    bool has_script { false };
    // Kept from the first sight of the project.
    bool had_no_takes_at_first_sight { false };
    // Sticky, and false at the first sight whatever the scenes hold, so a
    // project opened with takes does not count as one the user just
    // recorded in.
    bool has_takes { false };
    // Sticky: at least one scene, and a take in every scene.
    bool all_scenes_have_takes { false };

    bool operator==(ProjectTourVariables const&) const = default;
};

struct TourVariables {
    // The first evaluation's instant, carried unchanged.
    rt::TimePoint started_at;
    // One entry per project of the store at the evaluation; a project that
    // left the store leaves the map, and starts over when it comes back.
    std::map<std::string, ProjectTourVariables> project_variables;

    // Without `previous`: no projects, `started_at` = `now`. Otherwise every
    // project of `store` gets its entry from its own previous one (if any).
    // `now` is the runtime clock's instant, `wall_seconds` the wall clock in
    // seconds since the Unix epoch.
    static TourVariables compute(
        std::optional<TourVariables> const& previous, store::Store const& store, rt::TimePoint now, double wall_seconds);
};

}
