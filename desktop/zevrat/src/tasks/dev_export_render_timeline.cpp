// A development aid: the render timeline the compositing renderer would play
// for a project, written as indented JSON into a file. The file is written
// on the blocking pool under a temporary name beside the chosen path, then
// moved over it, so a write that fails leaves what was there; no folder is
// made and cancellation is not watched.

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/replaced_file.hpp>

#include "shared/timeline/render/mod.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/rt/runtime.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zevrat::tasks::dev_export_render_timeline {

namespace {

    Result<void> write_file(std::filesystem::path const& path, std::string const& text)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return Error(std::strerror(errno));
        bool const written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        int const write_error = errno;
        if (std::fclose(file) != 0 || !written)
            return Error(std::strerror(written ? errno : write_error));
        return {};
    }

    Result<void> write_text(std::filesystem::path const& path, std::string const& text)
    {
        ZV_TRY(auto output, ReplacedFile::create(path));
        ZV_TRY_VOID(write_file(output.path(), text));
        return output.commit();
    }

}

asio::awaitable<task::TaskBodyOutcome<DevExportRenderTimelineTask::Result>> DevExportRenderTimelineTask::run(
    Args const& args, task::SharedTaskContext)
{
    auto provider = std::make_shared<shared::timeline::render::ProjectValueProvider>(args.project);
    auto built = co_await shared::timeline::render::TimelineAdapter::render_timeline(std::move(provider), false);
    if (built.is_error())
        co_return task::TaskError::other(built.error().to_string());
    auto text = json::to_pretty_text(built->timeline());
    // Writing the file blocks: on the blocking pool.
    auto job = [path = args.output_path, text = std::move(text)] { return write_text(path, text); };
    zevrat::Result<void> written = Error("background task failed");
    try {
        written = co_await rt::spawn_blocking(std::move(job));
    } catch (std::exception const&) {
    }
    if (written.is_error())
        co_return task::TaskError::other("Failed to write timeline to file: " + written.error().to_string());
    co_return Result(forms::DevExportRenderTimelineTaskResult {});
}

}
