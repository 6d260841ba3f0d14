// What a recording takes from the recorder's target, and which connected
// sources the binding heuristic proposes for unbound project sources.

#include "process/main/runtime/heuristics/source_binding.hpp"
#include "process/main/runtime/selectors/source.hpp"

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime {
namespace {

    using store::SourceKind;

    SourceKind camera() { return SourceKind::Camera {}; }
    SourceKind microphone() { return SourceKind::Microphone {}; }
    SourceKind screen(bool is_window) { return SourceKind::Screen { is_window }; }

    // The id is copied into the source before it is moved into the map key. In the other order,
    // source.id would be read from a moved-from string and no longer match its key.
    void add_source(store::Root& root, std::string id, SourceKind kind, std::string name,
        store::SourceStatus status = store::SourceStatus::Connected)
    {
        store::Source source;
        source.id = id;
        source.kind = std::move(kind);
        source.name = std::move(name);
        source.status = status;
        root.app.sources.emplace(std::move(id), std::move(source));
    }

    // Indexing root.projects creates the project on first use, so a test can add sources without
    // setting it up. The seq string gives the source its place in the project, and without a bound
    // id the source stays unbound.
    void add_project_source(store::Root& root, std::string project, std::string id, std::string seq, SourceKind kind,
        std::vector<std::string> affinities = {}, std::optional<std::string> bound = {})
    {
        store::ProjectSource source;
        source.id = id;
        source.seq = store_core::LSeq { std::move(seq) };
        source.kind = std::move(kind);
        source.preferred_source_affinities = std::move(affinities);
        source.binded_source = std::move(bound);
        root.projects[project].id = project;
        root.projects[project].sources.emplace(std::move(id), std::move(source));
    }

    TEST(RecordingTarget, FailuresAndSelection)
    {
        using selectors::source::recording_target;
        // Reduces the result to text so that each step below compares one string. A selection that
        // succeeds where a failure is expected shows up as "no error" in the mismatch.
        auto error_of = [](store::Root const& root) {
            auto result = recording_target(root);
            auto const* error = std::get_if<selectors::source::SourceSelectionError>(&result);
            return error ? error->to_string() : std::string("no error");
        };

        store::Root root;
        EXPECT_EQ(error_of(root), "Requested to start recording without an active target");
        // The target names project "p", which root.projects does not hold yet, so the failure
        // moves from the missing target to the project.
        root.recorder.active_target = store::RecorderTarget { "p", "s", {} };
        EXPECT_EQ(error_of(root), "Requested to start recording with an invalid project target");

        root.projects["p"].id = "p";
        // An existing project with no sources in the target is a success with an empty list, not
        // an error.
        auto empty = recording_target(root);
        ASSERT_TRUE(std::holds_alternative<std::vector<selectors::source::SelectedRecordingSource>>(empty));
        EXPECT_TRUE(std::get<0>(empty).empty());

        add_project_source(root, "p", "cam", "a", camera(), {}, "dev-cam");
        add_project_source(root, "p", "mic", "b", microphone());
        root.recorder.active_target->sources = { "cam", "missing" };
        EXPECT_EQ(error_of(root), "Requested to start recording with an invalid source target");
        root.recorder.active_target->sources = { "cam", "mic" };
        EXPECT_EQ(error_of(root), "Requested to start recording with an invalid source target"); // no dev-cam yet
        // With dev-cam known, "cam" resolves even though the device is disconnected, and the
        // failure moves on to "mic", which has no bound source. The device is a window while "cam"
        // is a camera, so the kind check at the end can tell which of the two the selection
        // copies.
        add_source(root, "dev-cam", screen(true), "Camera 1", store::SourceStatus::Disconnected);
        EXPECT_EQ(error_of(root), "unbinded source");
        EXPECT_TRUE(std::get<1>(recording_target(root)).is_unbinded());

        root.recorder.active_target->sources = { "cam" };
        auto selected = recording_target(root);
        ASSERT_EQ(selected.index(), 0u);
        ASSERT_EQ(std::get<0>(selected).size(), 1u);
        EXPECT_EQ(std::get<0>(selected)[0].source, "dev-cam");
        EXPECT_EQ(std::get<0>(selected)[0].project_source, "cam");
        EXPECT_EQ(std::get<0>(selected)[0].kind, screen(true)); // the bound source's kind, disconnected or not
    }

    TEST(SourceBinding, Scores)
    {
        using heuristics::source_binding::score;
        store::Source cam { "c1", camera(), "Cam", store::SourceStatus::Connected, true, {} };
        store::Source mic { "m1", microphone(), "Mic", store::SourceStatus::Connected, true, {} };
        store::Source monitor { "s1", screen(false), "Display", store::SourceStatus::Connected, true, {} };
        // The matching kind gives 100, as the next line shows with an affinity that matches
        // nothing. The id and the name, both listed here, add the other 2000.
        EXPECT_EQ(score(cam, { "c1", "Cam" }, camera()), 2100);
        EXPECT_EQ(score(cam, { "other" }, camera()), 100);
        // A different kind outweighs affinities: id and name both match here, yet the score stays
        // below zero.
        EXPECT_LT(score(mic, { "m1", "Mic" }, camera()), 0);
        EXPECT_EQ(score(monitor, {}, screen(false)), 100);
        // Monitor against window is a weaker mismatch than camera against microphone: it loses the
        // 100 but does not go negative.
        EXPECT_EQ(score(monitor, {}, screen(true)), 0);
        EXPECT_EQ(score(monitor, { "s1" }, screen(false)), 100); // a screen's affinity is its name only
    }

    TEST(SourceBinding, GreedyAssignment)
    {
        using heuristics::source_binding::compute_auto_bindings;
        store::Root root;
        add_source(root, "cam-a", camera(), "A");
        add_source(root, "cam-b", camera(), "B");
        // The project source "first-cam" below asks for this one by name. It still ends up with
        // cam-a, since a disconnected source is not proposed.
        add_source(root, "cam-off", camera(), "Off", store::SourceStatus::Disconnected);
        add_source(root, "win", screen(true), "Window");
        add_source(root, "mon", screen(false), "Monitor");
        // The microphone entry sits between the two camera entries, so counting by position in the
        // whole list would give the second camera the wrong one. Counted by kind, the second
        // camera entry is "B", the name of cam-b.
        root.app.activity.latest_project_sources_configs = {
            { camera(), { "cam-a" } },
            { microphone(), { "x" } },
            { camera(), { "B" } },
        };

        // Second camera of its project with no affinities of its own: the
        // second camera entry of the latest configurations.
        add_project_source(root, "one", "first-cam", "a", camera(), { "Off" });
        add_project_source(root, "one", "second-cam", "b", camera());
        // The monitor scores 100 for this source and the window 0, so the monitor is taken.
        add_project_source(root, "one", "display", "c", screen(false));
        // Equal scores: project order decides, the other gets what is left.
        add_project_source(root, "two", "x", "a", camera(), { "nothing" });
        // Both connected cameras score 100 for x and for y. x comes first by seq "a" and takes
        // cam-a, which leaves cam-b for y.
        add_project_source(root, "two", "y", "b", camera(), { "nothing" });
        // Bound: kept, and the sources of its candidates are off limits.
        add_project_source(root, "three", "bound", "a", screen(true), {}, "elsewhere");
        // On its own this source would score 100 on "win". The bound source before it is also a
        // window and has the same candidates, so nothing is left to propose here.
        add_project_source(root, "three", "free", "b", screen(true));
        root.projects["empty"].id = "empty";

        auto bindings = compute_auto_bindings(root);
        using Map = std::map<std::string, std::string>;
        EXPECT_EQ(bindings["one"], (Map { { "first-cam", "cam-a" }, { "second-cam", "cam-b" }, { "display", "mon" } }));
        // Project "one" has been given the same two cameras: a source is used once within a
        // project, not once across projects.
        EXPECT_EQ(bindings["two"], (Map { { "x", "cam-a" }, { "y", "cam-b" } }));
        // The bound source is missing from the map as well, because the result holds new proposals
        // and not bindings that already exist.
        EXPECT_EQ(bindings["three"], (Map {}));
        EXPECT_EQ(bindings["empty"], (Map {}));
        EXPECT_EQ(bindings.size(), 4u);
    }

}
}
