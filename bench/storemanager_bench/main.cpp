// Commands per second through the store manager with two subscribers on a
// large project (as ready-made patches, and routed through the state tree's
// handlers), undo plus redo of one 500-patch step, and timeline resolution of
// the large project.
//
// Each command renames the project (a typical small edit with an interaction
// id, so it is also recorded for undo); two threads drain the broadcast the
// whole time, as the window sync and the playback replica would.

#include "../common/bench_main.hpp"
#include "../common/rename_handler.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/resolve.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace storemanager_bench {

using namespace zevrat;
using namespace zevrat::store;
using namespace zevrat::store_manager;

namespace {

// Carries patches made beforehand, so that running it measures the manager's work and not that of
// a handler. Scope and interaction are handed back as they were given.
class Command final : public StoreCommand {
public:
    Command(std::optional<Scope> scope, std::optional<std::uint32_t> interaction, PatchList patches)
        : m_scope(std::move(scope))
        , m_interaction(interaction)
        , m_patches(std::move(patches))
    {
    }
    std::optional<Scope> const& scope() const override { return m_scope; }
    std::optional<std::uint32_t> transaction() const override { return std::nullopt; }
    std::optional<std::uint32_t> interaction() const override { return m_interaction; }
    // Ignores the store and returns a copy of the list, since the method is const; the command
    // keeps its patches and the copy counts towards the timed figure.
    Result<PatchList> apply_command(Store const&) const override { return m_patches; }

private:
    std::optional<Scope> m_scope;
    std::optional<std::uint32_t> m_interaction;
    PatchList m_patches;
};

// A project of 100 scenes, each with 10 takes of 2 clips and 40 segments
// (screen and camera clips by turns).
Project large_project()
{
    // The totals are 100 x 10 x 2 = 2000 clips and 100 x 40 = 4000 segments. Take, clip and
    // segment ids repeat from one parent to the next, so they identify an item only together with
    // its parents.
    Project project;
    project.id = "p";
    project.name = "Large";
    for (int s = 0; s < 100; ++s) {
        Scene scene;
        // Zero padding makes the ids, and the seq values copied from them, sort as text in the
        // order they are built: scene-009 comes before scene-010.
        scene.id = fmt::format("scene-{:03}", s);
        scene.seq.value = scene.id;
        for (int t = 0; t < 10; ++t) {
            Take take;
            take.id = fmt::format("take-{}", t);
            for (int c = 0; c < 2; ++c) {
                Clip clip;
                clip.id = fmt::format("clip-{}", c);
                clip.media = "m";
                take.clips[clip.id] = clip;
            }
            scene.takes[take.id] = take;
        }
        for (int g = 0; g < 40; ++g) {
            SceneTimelineSegment segment;
            segment.id = fmt::format("segment-{:02}", g);
            // Starts one second apart with a duration of 1.0 lay the segments end to end: segment
            // 3 runs from 3 to 4, and the scene ends at 40.
            segment.start = g;
            segment.duration = 1.0;
            SceneTimelineSegmentKind::VideoClip clip;
            clip.content_kind = g % 2 == 0 ? VideoContentKind::Screen : VideoContentKind::Camera;
            segment.kind = clip;
            scene.timeline.segments[segment.id] = segment;
        }
        // The map receives a copy, so the scene must be complete before this line; later changes
        // to the local would not reach the project.
        project.scenes[scene.id] = scene;
    }
    return project;
}

// Takes over the receiver and discards what arrives until the channel reports Closed. The thread
// has no other way to end, so the sender must be gone before the caller joins it.
std::thread drain(rt::BroadcastReceiver<StoreUpdate> receiver)
{
    // The lambda is mutable because receiving changes the receiver it owns.
    return std::thread([receiver = std::move(receiver)]() mutable {
        for (;;) {
            auto item = receiver.blocking_recv();
            if (std::holds_alternative<rt::Closed>(item))
                return;
        }
    });
}

}

} // namespace storemanager_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace storemanager_bench;
    auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread }).value();
    // Declared outside the block that holds the manager, so that they can still be joined after it
    // is destroyed.
    std::thread first, second;
    {
        StoreManager manager(StoreManager::update_capacity, std::make_shared<bench::RenameHandler>());
        RootPatch open;
        open.projects_minsert["p"] = large_project();
        // The setup command has no scope, as its project does not exist yet, and no interaction
        // id.
        auto create
            = std::make_shared<Command>(std::nullopt, std::nullopt, PatchList { GenericPatch(open, RootScope {}) });
        if (!runtime->block_on(manager.handle_command(create)))
            return 1;
        // Both receivers are attached before the clock starts, so every timed command runs with
        // two subscribers.
        first = drain(manager.subscribe());
        second = drain(manager.subscribe());

        int const commands = 20000;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < commands; ++i) {
            ProjectPatch rename;
            // A new name each time means that no command sets the value already there. Formatting
            // it and allocating the command are inside the timed loop.
            rename.name = fmt::format("name {}", i);
            auto command = std::make_shared<Command>(Scope(ProjectScope { "p" }), static_cast<std::uint32_t>(i),
                PatchList { GenericPatch(rename, ProjectScope { "p" }) });
            if (!runtime->block_on(manager.handle_command(std::move(command))))
                return 1;
        }
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // For example, 0.4 s for the 20000 commands prints 50000 commands/s and 20 us per command.
        fmt::print("apply_command, 2 subscribers, large project: {:.0f} commands/s, {:.2f} us per command\n",
            commands / elapsed.count(), elapsed.count() * 1e6 / commands);

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < commands; ++i) {
            commands::GenericCommand command;
            // Only the new name is given here; the handler passed to the manager has to turn it
            // into patches, which is the extra work compared with the loop above.
            command.kind = commands::CommandKind::ProjectNameUpdate { fmt::format("routed {}", i) };
            command.scope = Scope(ProjectScope { "p" });
            command.interaction = static_cast<std::uint32_t>(i);
            if (!runtime->block_on(manager.handle_command(std::move(command))))
                return 1;
        }
        elapsed = std::chrono::steady_clock::now() - start;
        fmt::print("routed project.name.update, 2 subscribers, large project: {:.0f} commands/s, {:.2f} us per "
                   "command\n",
            commands / elapsed.count(), elapsed.count() * 1e6 / commands);

        // The new- prefix keeps these ids apart from the 40 segments scene-000 already has, so
        // each patch inserts a segment and replaces none.
        PatchList big;
        for (int g = 0; g < 500; ++g) {
            SceneTimelineSegment segment;
            segment.id = fmt::format("new-{:03}", g);
            segment.duration = 0.5;
            SceneTimelinePatch insert;
            insert.segments_minsert[segment.id] = segment;
            big.emplace_back(insert, SceneTimelineScope { .scene_id = "scene-000", .project_id = "p" });
        }
        // The interaction id lies far above the 0 to 19999 used by the renames, so this step
        // shares its id with none of them.
        auto step = std::make_shared<Command>(Scope(ProjectScope { "p" }), 1'000'000u, std::move(big));
        if (!runtime->block_on(manager.handle_command(step)))
            return 1;
        int const rounds = 200;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            // Undo comes first because the step has just been applied; redo then puts it back, so
            // each round starts from the same state. If undo fails, redo is not tried.
            if (!runtime->block_on(manager.undo("p")) || !runtime->block_on(manager.redo("p")))
                return 1;
        }
        elapsed = std::chrono::steady_clock::now() - start;
        fmt::print("undo + redo of a 500-patch step: {:.3f} ms per pair\n", elapsed.count() * 1e3 / rounds);

        // The project as built: the 500-segment step above piles every new
        // clip onto one moment, more than the layers can hold.
        auto const project = large_project();
        int const resolutions = 200;
        // Summed over the runs, which also uses each result. The project does not change, so
        // dividing by the 200 resolutions gives the count of a single one.
        std::size_t layouts = 0;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < resolutions; ++i)
            layouts += resolve(project).layout_segments.size();
        elapsed = std::chrono::steady_clock::now() - start;
        fmt::print("resolve of the large project ({} layout segments): {:.3f} ms per resolution\n",
            layouts / resolutions, elapsed.count() * 1e3 / resolutions);
    }
    // The manager was destroyed at the end of the block above, which closes the broadcast and lets
    // both threads return. Joining inside that block would wait forever.
    first.join();
    second.join();
}
