/*
 * Passes an export request on to the writer for the chosen project format and gives the options as
 * text for debugging.
 */
#include <zevrat/export_timeline/export.hpp>
#include <zevrat/export_timeline/fcp7.hpp>

#include <fmt/format.h>

namespace zevrat::export_timeline {

std::string debug_text(ExportOptions const& options)
{
    return fmt::format(
        "ExportOptions {{ exported_project_path: \"{}\", format: Fcp7 }}", options.exported_project_path.string());
}

Result<void> export_file(ExportTimeline timeline, ExportOptions const& options)
{
    switch (options.format) {
    case ExportFormat::Fcp7:
        return fcp7::export_file(std::move(timeline), options);
    }
    // Reached by a value that names no enumerator.
    return Error("Unknown export format");
}

}
