// The project handler's heavier commands on a 20-scene project of 500 clip
// segments per scene (clips naming real takes), each run end to end through
// the store manager, beside one deep copy of that project: a command builds a
// patch and its inverse, so about two copies' worth is the ceiling to aim at.
//
// Every command is timed from the same starting project: it is applied, then
// undone, and only the apply is counted.

#include "../common/bench_main.hpp"
#include "../common/command_timing.hpp"
#include "../common/large_store.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace project_handler_bench {

using namespace zevrat;
using namespace zevrat::store;
using commands::CommandKind;

namespace {

// Keeps the timed copy from being optimised away.
volatile std::size_t copy_sink;

rich_text::RichText long_script(int blocks)
{
    rich_text::RichText script;
    for (int b = 0; b < blocks; ++b) {
        rich_text::ParagraphNode paragraph;
        paragraph.content.push_back(
            rich_text::InlineNode { rich_text::TextNode { .text = fmt::format("Block {} of the script", b) } });
        script.content.push_back(rich_text::BlockNode { std::move(paragraph) });
    }
    return script;
}

}

} // namespace project_handler_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace project_handler_bench;
    bench::LargeStoreShape shape {
        .projects = 1, .scenes = 20, .segments = 500, .medias = 4, .tokens = 0, .takes = 10
    };
    auto store = bench::build_large_store(shape, false);
    auto project = store.root.projects.begin()->second;
    auto const project_id = project.id;
    auto& first = project.scenes.at("scene-0");
    first.script = long_script(2000);
    auto middle = first.script->size() / 2;

    bench::CommandBench bench;
    if (!bench.open(project))
        return 1;

    auto copy_ms = bench::best_ms(5, [&] {
        Project copy = project;
        copy_sink = copy.scenes.size();
    });

    std::vector<std::string> ten;
    for (int s = 10; s < 20; ++s)
        ten.push_back(fmt::format("scene-{}", s));

    struct Measured {
        std::string_view name;
        CommandKind kind;
        Scope scope;
    };
    Measured const commands[] = {
        { "select_all", CommandKind::ProjectTimelineSelectionSelectAll {}, ProjectScope { project_id } },
        { "take.delete", CommandKind::TakeDelete {},
            TakeScope { .scene_id = "scene-3", .take_id = "take-1", .project_id = project_id } },
        { "contents.delete", CommandKind::ProjectContentsDelete { true, true }, ProjectScope { project_id } },
        { "move of 10 scenes", CommandKind::ProjectScenesMove { ten, std::nullopt, "scene-0" },
            ProjectScope { project_id } },
        { "split of a 2000-block script", CommandKind::ProjectSceneSplit { static_cast<std::int32_t>(middle) },
            SceneScope { .scene_id = "scene-0", .project_id = project_id } },
    };

    fmt::print("project: 20 scenes x 500 segments, 10 takes per scene\n");
    fmt::print("{:<30} {:>10.3f} ms\n", "deep copy of the project", copy_ms);
    for (auto const& measured : commands) {
        double best = bench.best_apply_ms(measured.kind, measured.scope, project_id);
        fmt::print("{:<30} {:>10.3f} ms  {:>5.2f}x the copy\n", measured.name, best, best / copy_ms);
    }
    return 0;
}
