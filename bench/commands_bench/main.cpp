// Commands read per second from page JSON, for a mix of the kinds a timeline
// drag and ordinary editing send. Prints one line per reading road. The goal
// is well above 200 000 commands per second: a command must never be the
// bottleneck of a drag on the timeline.

#include "../common/bench_main.hpp"

#include <zevrat/store/command.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace commands_bench {

namespace {

using namespace zevrat::store::commands;

std::vector<std::string> const mix = {
    R"({"kind":{"kind":"project.timeline.move","earliest_position":{"kind":"Relative","scene_id":"scene-0001","scene_time":12.25},"selection":[{"scene_id":"scene-0001","segment_id":"segment-0042"},{"scene_id":"scene-0001","segment_id":"segment-0043"}]},"scope":{"kind":"Project","project_id":"project-0001"},"transaction":17,"interaction":4,"source_window":1})",
    R"({"kind":{"kind":"player.update","time":2.5,"duration":10.0,"status":{"kind":"Playing"}},"source_window":1})",
    R"({"kind":{"kind":"project.timeline.cut_range","range":{"start":{"kind":"Absolute","project_time":1.5},"end":{"kind":"Absolute","project_time":3.75},"source":null},"selection":null,"collapse":true},"scope":{"kind":"Project","project_id":"project-0001"},"interaction":9})",
    R"({"kind":{"kind":"request.undo"},"source_window":1})",
    R"({"kind":{"kind":"project.name.update","name":"Quarterly review"},"scope":{"kind":"Project","project_id":"project-0001"}})",
    R"({"kind":{"kind":"project.timeline_selection.update","selection":[{"scene_id":"scene-0001","segment_id":"segment-0042"}],"prevent_group_selection":null},"scope":{"kind":"Project","project_id":"project-0001"}})",
    R"({"kind":{"kind":"request.playback.seek","time":42.125},"scope":{"kind":"Project","project_id":"project-0001"}})",
    R"({"kind":{"kind":"project.timeline.audio.volume.update","volume":0.8,"selection":[{"scene_id":"scene-0001","segment_id":"segment-0007"}]},"scope":{"kind":"Project","project_id":"project-0001"},"transaction":3})",
};

template<typename F> double per_second(char const* road, F&& read_one)
{
    constexpr std::size_t rounds = 40000;
    std::size_t done = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t r = 0; r < rounds; ++r) {
        for (auto const& text : mix) {
            if (!read_one(text)) {
                std::fprintf(stderr, "read failed on %s\n", text.c_str());
                std::exit(1);
            }
            ++done;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = static_cast<double>(done) / seconds;
    std::printf("%-28s %10.0f commands/s (%zu commands in %.3f s)\n", road, rate, done, seconds);
    return rate;
}

}

} // namespace commands_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace commands_bench;
    double text = per_second("text, one pass", [](std::string const& t) { return bool(read_command_text(t)); });
    double parsed = per_second("parsed value (page message)", [](std::string const& t) {
        auto value = zevrat::json::parse(t);
        return value && bool(read_command(std::move(*value)));
    });
    std::printf("goal 200000 commands/s: %s\n", (text > 200000 && parsed > 200000) ? "met" : "NOT met");
    return 0;
}
