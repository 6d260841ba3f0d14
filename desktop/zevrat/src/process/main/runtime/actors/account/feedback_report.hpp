#pragma once

// A feedback report as the user sent it from the feedback dialog: what the
// account actor's sending task owns for the length of one send.

#include <zevrat/store/store.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::actors::account {

struct FeedbackReport {
    store::FeedbackReportKind kind = store::FeedbackReportKind::Bug;
    // As typed, not trimmed; empty when the draft had none.
    std::string description;
    // As typed; trimmed only when the request body is written.
    std::optional<std::string> email;
    // The draft's attachments that existed when the report was made, in the
    // draft's order.
    std::vector<std::filesystem::path> attachment_paths;

    bool operator==(FeedbackReport const&) const = default;
};

}
