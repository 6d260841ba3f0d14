/*
 * Resolves the recorder's active target into the list of sources to capture, or into the reason it
 * cannot. The walk goes from the target to its project, from each listed id to the project source,
 * and from that source's binding to the entry in the app's source table.
 */
#include "process/main/runtime/selectors/source.hpp"

namespace zevrat::process::main::runtime::selectors::source {

std::string SourceSelectionError::to_string() const
{
    // Must be tested first: std::get below throws when the variant holds UnbindedSource.
    if (is_unbinded())
        return "unbinded source";
    return std::get<Error>(value).to_string();
}

std::variant<std::vector<SelectedRecordingSource>, SourceSelectionError> recording_target(store::Root const& root)
{
    auto other = [](char const* message) { return SourceSelectionError { Error(message) }; };
    auto const& target = root.recorder.active_target;
    if (!target)
        return other("Requested to start recording without an active target");
    auto project = root.projects.find(target->project_id);
    if (project == root.projects.end())
        return other("Requested to start recording with an invalid project target");

    // Stays empty when the target lists no sources, and that counts as success.
    std::vector<SelectedRecordingSource> selected;
    for (auto const& id : target->sources) {
        auto listed = project->second.sources.find(id);
        if (listed == project->second.sources.end())
            return other("Requested to start recording with an invalid source target");
        auto const& project_source = listed->second;
        if (!project_source.binded_source)
            return SourceSelectionError { SourceSelectionError::UnbindedSource {} };
        // For example, a project source "p1" bound to "cam" is looked up here as "cam"; the result
        // then carries the id of that entry as source and "p1" as project_source.
        auto bound = root.app.sources.find(*project_source.binded_source);
        if (bound == root.app.sources.end())
            return other("Requested to start recording with an invalid source target");
        selected.push_back({ bound->second.id, project_source.preferred_source_configuration, id, bound->second.kind });
    }
    return selected;
}

}
