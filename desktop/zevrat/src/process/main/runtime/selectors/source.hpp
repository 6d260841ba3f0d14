#pragma once

// The capture sources a recording takes: one per project source that the
// recorder's active target lists, through that project source's binding.
// Reads the tree only; the caller holds the store's read lock.

#include <zevrat/base/result.hpp>
#include <zevrat/store/store.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::selectors::source {

struct SelectedRecordingSource {
    std::string source;
    std::optional<store::SourceConfiguration> configuration;
    std::string project_source;
    store::SourceKind kind;
    bool operator==(SelectedRecordingSource const&) const = default;
};

// Why there is nothing to record: a listed project source has no binding yet
// (the recorder's open request waits for one), or anything else.
struct SourceSelectionError {
    struct UnbindedSource { };
    std::variant<UnbindedSource, Error> value;

    bool is_unbinded() const { return std::holds_alternative<UnbindedSource>(value); }
    // "unbinded source", or the other error's text.
    std::string to_string() const;
};

// In the order of the target's `sources`; the first failure ends the walk.
// A disconnected but still listed source is selected.
std::variant<std::vector<SelectedRecordingSource>, SourceSelectionError> recording_target(store::Root const&);

}
