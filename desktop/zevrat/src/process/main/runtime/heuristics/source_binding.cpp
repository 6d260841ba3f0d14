/*
 * Scores connected capture sources against the project sources of each project in the tree and
 * hands the pairs out from the best score down. The kind class decides which pairs can meet at
 * all, shared affinities outweigh the kind bonus, and a project source without affinities borrows
 * those of a recent configuration. Candidates point into `root`, so they are valid only while the
 * tree is held still; the returned bindings are plain id strings and may outlive it.
 */
#include "process/main/runtime/heuristics/source_binding.hpp"

#include <zevrat/store_core/sequence.hpp>

#include <algorithm>
#include <set>

namespace zevrat::process::main::runtime::heuristics::source_binding {

namespace {

    enum class KindClass {
        Camera,
        Microphone,
        Screen,
    };

    KindClass kind_class(store::SourceKind const& kind)
    {
        if (kind.is<store::SourceKind::Camera>())
            return KindClass::Camera;
        if (kind.is<store::SourceKind::Microphone>())
            return KindClass::Microphone;
        // Whatever is neither camera nor microphone lands here, and `score` then reads it with
        // `get_if` as a Screen; a new source kind needs a class of its own first.
        return KindClass::Screen;
    }

    struct Candidate {
        store::Source const* source;
        store::ProjectSource const* project_source;
        std::int32_t score;
    };

}

std::vector<std::string> affinities(store::Source const& source)
{
    if (kind_class(source.kind) == KindClass::Screen)
        return { source.name };
    return { source.id, source.name };
}

std::int32_t score(store::Source const& source, std::vector<std::string> const& wanted, store::SourceKind const& kind)
{
    std::int32_t total = 0;
    std::set<std::string> counted;
    for (auto const& affinity : affinities(source)) {
        // A source whose id equals its name earns 1000 once, not twice; a camera matching on two
        // distinct strings scores 2000 + 100 = 2100.
        if (counted.insert(affinity).second && std::find(wanted.begin(), wanted.end(), affinity) != wanted.end())
            total += 1000;
    }
    auto theirs = kind_class(source.kind);
    // At most two affinities can match, so a pair across classes ends at -98000 or lower and fails
    // the `value >= 0` test below.
    if (theirs != kind_class(kind))
        return total - 100000;
    if (theirs != KindClass::Screen)
        return total + 100;
    bool same_flavour = source.kind.get_if<store::SourceKind::Screen>()->is_window
        == kind.get_if<store::SourceKind::Screen>()->is_window;
    return total + (same_flavour ? 100 : 0);
}

Bindings compute_auto_bindings(store::Root const& root)
{
    std::vector<store::Source const*> connected;
    for (auto const& [id, source] : root.app.sources) {
        if (source.status == store::SourceStatus::Connected)
            connected.push_back(&source);
    }
    auto const& latest = root.app.activity.latest_project_sources_configs;

    Bindings result;
    for (auto const& [project_id, project] : root.projects) {
        auto ordered = store_core::sorted_items(project.sources);
        std::vector<Candidate> candidates;
        std::map<KindClass, std::size_t> seen_of_class;
        for (auto const* project_source : ordered) {
            auto wanted_class = kind_class(project_source->kind);
            std::size_t position = seen_of_class[wanted_class]++;
            std::vector<std::string> const* wanted = &project_source->preferred_source_affinities;
            static std::vector<std::string> const none;
            if (wanted->empty()) {
                wanted = &none;
                std::size_t of_class = 0;
                for (auto const& config : latest) {
                    if (kind_class(config.project_source_kind) != wanted_class)
                        continue;
                    // `position` counts this project's earlier sources of the class, with own
                    // affinities or not: its second camera borrows from the second camera entry in
                    // `latest`, and if there is only one it goes by kind alone.
                    if (of_class++ == position) {
                        wanted = &config.preferred_source_affinities;
                        break;
                    }
                }
            }
            for (auto const* source : connected) {
                auto value = score(*source, *wanted, project_source->kind);
                // Zero passes: a window may be proposed for a screen source when no better pair
                // takes either of them.
                if (value >= 0)
                    candidates.push_back({ source, project_source, value });
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
            [](Candidate const& a, Candidate const& b) { return a.score > b.score; });

        std::set<std::string> taken;
        auto& bindings = result[project_id];
        for (auto const& candidate : candidates) {
            if (candidate.project_source->binded_source) {
                // Kept as it is; the source this candidate names is off limits.
                taken.insert(candidate.source->id);
                continue;
            }
            if (taken.contains(candidate.source->id) || bindings.contains(candidate.project_source->id))
                continue;
            bindings.emplace(candidate.project_source->id, candidate.source->id);
            taken.insert(candidate.source->id);
        }
    }
    return result;
}

}
