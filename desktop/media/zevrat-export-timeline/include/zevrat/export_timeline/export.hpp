#pragma once

// Writes an export timeline as one document file. The only format is the
// xmeml interchange format, version 5 (`fcp7`). One export runs on the
// calling thread and keeps nothing once it returns.

#include <zevrat/base/result.hpp>
#include <zevrat/export_timeline/types.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zevrat::export_timeline {

enum class ExportFormat : std::uint8_t {
    Fcp7,
};

struct ExportOptions {
    std::filesystem::path exported_project_path;
    ExportFormat format = ExportFormat::Fcp7;
};

// `ExportOptions { exported_project_path: "/x/project.xml", format: Fcp7 }`.
std::string debug_text(ExportOptions const&);

// Creates (or truncates) the file, builds the document model and writes it.
// A model that cannot be built (a media path without a file name or that
// gives no file URL, ids that cannot be made unique) fails before anything is
// written and leaves the file empty; a write error leaves what was written.
Result<void> export_file(ExportTimeline timeline, ExportOptions const& options);

}
