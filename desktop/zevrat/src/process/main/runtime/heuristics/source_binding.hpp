#pragma once

// Proposes, for every open project, which connected capture source each
// unbound project source should take: every (source, project source) pair of
// one kind class is scored by shared affinities and kind, and the pairs are
// assigned greedily from the best down. Reads the tree only; the caller holds
// the store's read lock. Never fails: missing data only means fewer proposals.

#include <zevrat/store/store.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::heuristics::source_binding {

// Project id to (project source id to source id); every open project has an
// entry, possibly empty.
using Bindings = std::map<std::string, std::map<std::string, std::string>>;

// A source's own affinity strings: id and name for cameras and microphones,
// the name alone for screens and windows.
std::vector<std::string> affinities(store::Source const&);

// The score of binding `source` to a project source with `affinities` and
// `kind`: 1000 per shared affinity, 100 for the same camera or microphone
// class or the same screen/window flavour, -100000 across kind classes.
std::int32_t score(store::Source const& source, std::vector<std::string> const& affinities, store::SourceKind const& kind);

Bindings compute_auto_bindings(store::Root const&);

}
