// Exports a project as an XML timeline beside copies of its media: a new
// folder inside the chosen one, a `medias` folder holding one copy of every
// media a clip segment uses ("S<scenes>_<source>.<ext>"), and `project.xml`
// whose clips point at the copies. The folder is filled under a temporary
// name and takes its own once the document is written; a failure removes it
// with all it held. The body does not watch for cancellation.

#include <zevrat/tasks/export_names.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <zevrat/tasks/generated/tasks.hpp>

#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/export_timeline/export.hpp>
#include <zevrat/export_timeline_adapter/adapter.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_core/collections.hpp>

#include <fmt/format.h>

#include <map>
#include <set>

namespace zevrat::tasks::export_timeline {

namespace {

    constexpr char const* log_target = "zevrat::tasks::export_timeline";

    // A media the timelines use, with the numbers of the scenes that use it.
    struct MediaUse {
        store::Media const* media = nullptr;
        std::set<int> scenes;
    };

    std::map<std::string, MediaUse> media_uses(store::Project const& project)
    {
        std::map<std::string, MediaUse> uses;
        int number = 0;
        for (auto const* scene : store::scenes_in_order(project)) {
            ++number;
            for (auto const& [id, segment] : scene->timeline.segments) {
                std::string const* scene_id = nullptr;
                std::string const* take_id = nullptr;
                std::string const* clip_id = nullptr;
                if (auto const* video = segment.kind.get_if<store::SceneTimelineSegmentKind::VideoClip>()) {
                    scene_id = &video->scene_id;
                    take_id = &video->take_id;
                    clip_id = &video->clip_id;
                } else if (auto const* audio = segment.kind.get_if<store::SceneTimelineSegmentKind::AudioClip>()) {
                    scene_id = &audio->scene_id;
                    take_id = &audio->take_id;
                    clip_id = &audio->clip_id;
                } else {
                    continue;
                }
                auto const* clip = store::find_clip(project, *scene_id, *take_id, *clip_id);
                if (!clip) {
                    ZV_WARN(log_target, "clip not found: {}", *clip_id);
                    continue;
                }
                auto const* media = store::find_media(project, clip->media);
                if (!media) {
                    ZV_WARN(log_target, "media not found: {}", clip->media);
                    continue;
                }
                auto& use = uses[media->id];
                use.media = media;
                use.scenes.insert(number);
            }
        }
        return uses;
    }

    asio::awaitable<Result<void>> send_progress(task::SharedTaskContext context, double percentage)
    {
        auto update = std::make_shared<ExportTimelineTaskUpdate>(
            forms::ExportTimelineTaskUpdate(forms::export_timeline_update::Progress { percentage }));
        co_return co_await context->send_update(std::move(update));
    }

    asio::awaitable<Result<std::filesystem::path>> export_project(
        store::Project const& project, std::filesystem::path output_dir, task::SharedTaskContext context)
    {
        // Every recording the timeline uses is checked before the folder
        // is made: a timeline with a recording missing, without a file or
        // not the one recorded is refused naming each, never exported
        // without it.
        auto const uses = media_uses(project);
        std::vector<store::Media const*> used;
        for (auto const& [id, use] : uses)
            used.push_back(use.media);
        ZV_CO_TRY_VOID(co_await rt::spawn_blocking([&used]() -> Result<void> {
            ZV_TRY_VOID(check_media_recordings(used));
            return {};
        }));
        ZV_CO_TRY(auto folder, start_export_dir(output_dir, project.name));
        auto const export_dir = folder.target();
        // Copies go into the folder as it is being filled; the document
        // names them where they will be once it has its name.
        auto const media_dir = folder.path() / "medias";
        ZV_CO_TRY_VOID(make_export_dir(media_dir));

        export_timeline_adapter::ConversionOptions options;
        ExportNames names;
        std::size_t k = 0;
        for (auto const& [id, use] : uses) {
            ++k;
            auto const& media = *use.media;
            auto const scenes = fmt::format("{}", fmt::join(use.scenes, "-"));
            if (!media.location) {
                ZV_WARN(log_target, "media has no location: {}", media.id);
                continue;
            }
            std::filesystem::path const location(path_text_to_bytes(*media.location));
            if (!location.has_extension()) {
                ZV_WARN(log_target, "media has no extension: {}", *media.location);
                continue;
            }
            std::string source_name = "Source";
            if (auto const* source = store_core::map_get(project.sources, media.project_source))
                source_name = source->name;
            else
                ZV_WARN(log_target, "project source not found: {}", media.project_source);
            auto const file_name
                = names.claim(fmt::format("S{}_{}{}", scenes, util::directory::sanitize_file_name(source_name),
                                  location.extension().string()),
                    log_target);
            auto destination = media_dir / file_name;
            ZV_INFO(log_target, "copying media {} to {}", location.string(), destination.string());
            // The copy blocks: on the blocking pool. Only a whole recording
            // is copied (a FIFO would hold the copy's open, an empty or
            // undecodable one would be a copy of nothing), and one cut while
            // it was copied fails the export.
            auto job = [location, destination, expected = expectation_of(media)]() -> Result<void> {
                ZV_TRY(auto recording, check_recording(location, expected));
                ZV_TRY_VOID(platform::copy_file_contents(location, destination));
                return check_still_whole(recording);
            };
            ZV_CO_TRY_VOID(co_await rt::spawn_blocking(std::move(job)));
            options.remapped_medias.emplace(media.id, export_dir / "medias" / file_name);
            ZV_CO_TRY_VOID(co_await send_progress(context, double(k) / double(uses.size()) * 0.5));
        }

        ZV_INFO(log_target, "Converting timeline to export timeline with options: {}",
            export_timeline_adapter::debug_text(options));
        ZV_CO_TRY(auto timeline, export_timeline_adapter::convert(project, std::move(options)));
        ZV_CO_TRY_VOID(co_await send_progress(context, 0.8));

        zevrat::export_timeline::ExportOptions export_options { folder.path() / "project.xml",
            zevrat::export_timeline::ExportFormat::Fcp7 };
        ZV_INFO(log_target, "Exporting timeline with options: {}", zevrat::export_timeline::debug_text(export_options));
        ZV_CO_TRY_VOID(zevrat::export_timeline::export_file(std::move(timeline), export_options));
        ZV_CO_TRY_VOID(folder.commit());
        co_return export_dir;
    }

}

asio::awaitable<task::TaskBodyOutcome<ExportTimelineTask::Result>> ExportTimelineTask::run(
    Args const& args, task::SharedTaskContext context)
{
    auto exported = co_await export_project(args.project, args.output_dir, std::move(context));
    if (exported.is_error())
        co_return task::TaskError::other(exported.error().to_string());
    forms::ExportTimelineTaskResult result;
    result.export_dir = std::move(exported).value();
    co_return Result(std::move(result));
}

}
