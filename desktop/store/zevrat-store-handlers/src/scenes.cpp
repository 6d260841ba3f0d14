#include "project_cases.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store/collections.hpp>
#include <zevrat/store/project/utils/scene_names.hpp>
#include <zevrat/store_handlers/values.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace zevrat::store_handlers {

namespace {

    using store_core::LSeq;

    std::optional<std::string_view> view(std::optional<std::string> const& id)
    {
        if (!id)
            return std::nullopt;
        return std::string_view(*id);
    }

    Result<std::string const*> required_scene_id(ProjectCase const& context)
    {
        auto const* scope = context.command.scope ? context.command.scope->get_if<SceneScope>() : nullptr;
        if (!scope)
            return Error("Expected a scene scope");
        return &scope->scene_id;
    }

    // Clip segments name the scene that owns their take. When the takes of
    // `from` move to the scene `to`, every clip segment naming `from` and one
    // of those takes must name `to` instead, wherever it lies, and so must
    // the take preview; otherwise the clip no longer resolves.
    class TakeMove {
    public:
        TakeMove(Scene const& from, std::string to)
            : m_from(from)
            , m_to(std::move(to))
        {
        }

        std::string const& to() const { return m_to; }

        // Rewrites the segment in place; true when it named a moved take.
        bool rewrite(SceneTimelineSegment& segment) const
        {
            auto* scene_id = clip_scene_id(segment.kind);
            if (!scene_id || *scene_id != m_from.id)
                return false;
            auto const& take_id = *clip_take_id(segment.kind);
            if (!m_from.takes.contains(take_id)) {
                // Its take is gone (deleted with its scene): nothing follows it.
                ZV_WARN(project_log_target, "Clip segment {} names take {} of scene {}, which is gone; skipped",
                    segment.id, take_id, m_from.id);
                return false;
            }
            *scene_id = m_to;
            return true;
        }

        void rewrite(SceneTimeline& timeline) const
        {
            for (auto& [id, segment] : timeline.segments)
                rewrite(segment);
        }

        // The take preview naming a moved take, renamed; none when it names
        // something else or is closed.
        std::optional<TakePreviewDialog> preview(Project const& project) const
        {
            auto const& dialog = project.take_preview_dialog;
            if (!dialog || dialog->scene_id != m_from.id || !m_from.takes.contains(dialog->take_id))
                return std::nullopt;
            auto renamed = *dialog;
            renamed.scene_id = m_to;
            return renamed;
        }

        // One timeline patch for each scene outside `skip` that shows a moved
        // take, with the rewritten segments.
        void patch_other_timelines(ProjectCase& context, std::initializer_list<std::string_view> skip) const
        {
            for (auto const& [scene_id, scene] : context.project.scenes) {
                if (std::find(skip.begin(), skip.end(), std::string_view(scene_id)) != skip.end())
                    continue;
                std::optional<SceneTimelinePatchBuilder> builder;
                for (auto const& [segment_id, segment] : scene.timeline.segments) {
                    auto copy = segment;
                    if (!rewrite(copy))
                        continue;
                    if (!builder)
                        builder.emplace(scene.timeline, context.timeline_scope(scene.id));
                    builder->insert_segments(segment_id, std::move(copy));
                }
                if (builder)
                    builder->commit(context.patches);
            }
        }

    private:
        Scene const& m_from;
        std::string m_to;
    };

    // The caret collapsed at `position`, the content unchanged.
    rich_text::RichText with_caret(rich_text::RichText const& script, std::uint64_t position)
    {
        auto moved = script;
        moved.selection = rich_text::Selection { position, position };
        return moved;
    }

    // Moves the focus to `target` and puts its caret at `caret` (computed
    // from its script); nothing when there is no such scene.
    template<typename Caret> void move_focus(ProjectCase& context, Scene const* target, Caret caret)
    {
        if (!target)
            return;
        if (target->script) {
            ScenePatchBuilder scene(*target, context.scene_scope(target->id));
            scene.set_script(with_caret(*target->script, caret(*target->script)));
            scene.commit(context.patches);
        }
        ProjectPatchBuilder builder(context.project, context.scope());
        builder.set_active_scene(target->id);
        builder.commit(context.patches);
    }

    // A scene's place in the order: what `insert_relative` needs of it.
    struct Placed {
        std::string id;
        LSeq seq;
    };

}

Result<void> handle(ProjectCase& context, Kind::ProjectSceneCreate const& payload)
{
    ZV_TRY_VOID(check_scene(payload.scene));
    ZV_TRY(auto seq, store_core::insert_relative(context.project.scenes, view(payload.after), view(payload.before)));
    auto scene = payload.scene;
    scene.seq = std::move(seq);
    ProjectPatchBuilder builder(context.project, context.scope());
    if (!payload.prevent_focus.value_or(false))
        builder.set_active_scene(scene.id);
    auto id = scene.id;
    builder.insert_scenes(std::move(id), std::move(scene));
    builder.commit(context.patches);
    return {};
}

// The listed scenes become one run in list order right after `after` (or
// right before `before`); only they get new keys.
Result<void> handle(ProjectCase& context, Kind::ProjectScenesMove const& payload)
{
    auto const& scenes = context.project.scenes;
    std::vector<Scene const*> moved;
    moved.reserve(payload.scenes.size());
    for (auto const& id : payload.scenes) {
        auto it = scenes.find(id);
        if (it == scenes.end())
            return Error(fmt::format("Scene {} not found", id));
        moved.push_back(&it->second);
    }
    std::map<std::string, Placed, std::less<>> placed;
    for (auto const& [id, scene] : scenes)
        placed.emplace_hint(placed.end(), id, Placed { scene.id, scene.seq });
    auto after = view(payload.after);
    auto before = view(payload.before);
    for (auto const* scene : moved) {
        ZV_TRY(auto seq, store_core::insert_relative(placed, after, before));
        ScenePatchBuilder builder(*scene, context.scene_scope(scene->id));
        builder.set_seq(seq);
        builder.commit(context.patches);
        placed.find(scene->id)->second.seq = std::move(seq);
        after = scene->id;
    }
    return {};
}

Result<void> handle(ProjectCase& context, Kind::ProjectActiveSceneUpdate const&)
{
    auto const* scope = context.command.scope ? context.command.scope->get_if<SceneScope>() : nullptr;
    ProjectPatchBuilder builder(context.project, context.scope());
    builder.set_active_scene(scope ? std::optional(scope->scene_id) : std::nullopt);
    builder.commit(context.patches);
    return {};
}

Result<void> handle(ProjectCase& context, Kind::ProjectMoveToEndOfPreviousScene const&)
{
    ZV_TRY(auto const* scene_id, required_scene_id(context));
    auto around = store_core::neighbours(context.project.scenes, *scene_id);
    move_focus(context, around.previous, [](auto const& script) { return script.end_position(); });
    return {};
}

Result<void> handle(ProjectCase& context, Kind::ProjectMoveToStartOfNextScene const&)
{
    ZV_TRY(auto const* scene_id, required_scene_id(context));
    auto around = store_core::neighbours(context.project.scenes, *scene_id);
    move_focus(context, around.next,
        [](auto const& script) { return script.content.empty() ? std::uint64_t(0) : std::uint64_t(1); });
    return {};
}

Result<void> handle(ProjectCase& context, Kind::ProjectSceneDelete const&)
{
    ZV_TRY(auto const* scene_id, required_scene_id(context));
    ProjectPatchBuilder builder(context.project, context.scope());
    builder.remove_scenes(*scene_id);
    if (context.project.active_scene == *scene_id) {
        auto around = store_core::neighbours(context.project.scenes, *scene_id);
        if (around.previous)
            builder.set_active_scene(around.previous->id);
        else if (around.next)
            builder.set_active_scene(around.next->id);
        else
            builder.set_active_scene(std::nullopt);
    }
    builder.commit(context.patches);
    return {};
}

// The text before the position stays in the scene's place under a new id,
// with the takes and the timeline; the text after it becomes the next scene
// under the old id, named anew, with no takes, and takes the focus. The clips
// of the moved takes follow them to the new id in every timeline.
Result<void> handle(ProjectCase& context, Kind::ProjectSceneSplit const& payload)
{
    ZV_TRY(auto const* scene_id, required_scene_id(context));
    auto around = store_core::neighbours(context.project.scenes, *scene_id);
    if (!around.item)
        return Error("Scene not found");
    auto const& current = *around.item;
    if (!current.script)
        return {};
    if (payload.position < 0)
        return Error("out of range integral type conversion attempted");
    auto before = *current.script;
    ZV_TRY(auto after, before.split_at(static_cast<std::uint64_t>(payload.position)));

    TakeMove takes(current, context.uuids.new_v4());
    auto first = current;
    first.id = takes.to();
    first.script = std::move(before);
    takes.rewrite(first.timeline);

    Scene second;
    second.id = current.id;
    second.seq = store_core::between(current.seq, around.next ? std::optional(around.next->seq) : std::nullopt);
    second.name = project::utils::next_scene_name(view(current.name), scene_names(context.project.scenes));
    second.script = std::move(after);
    second.last_script_update = current.last_script_update;

    ProjectPatchBuilder builder(context.project, context.scope());
    builder.set_active_scene(current.id);
    if (auto preview = takes.preview(context.project))
        builder.set_take_preview_dialog(std::move(preview));
    auto selection = context.project.timeline_selection;
    bool reselected = false;
    for (auto& entry : selection) {
        if (entry.scene_id == current.id) {
            entry.scene_id = first.id;
            reselected = true;
        }
    }
    if (reselected)
        builder.set_timeline_selection(std::move(selection));
    auto first_id = first.id;
    builder.insert_scenes(std::move(first_id), std::move(first));
    builder.insert_scenes(current.id, std::move(second));
    builder.commit(context.patches);
    takes.patch_other_timelines(context, { current.id });
    return {};
}

// The scene's text joins the previous scene, which keeps its key, name and
// timeline, gains the scene's takes and takes the focus. The scene's own
// timeline goes with it; clips of its takes elsewhere follow the takes.
Result<void> handle(ProjectCase& context, Kind::ProjectSceneMergeWithPrevious const&)
{
    ZV_TRY(auto const* scene_id, required_scene_id(context));
    auto around = store_core::neighbours(context.project.scenes, *scene_id);
    if (!around.previous)
        return Error("No previous scene to merge with");
    auto const& current = *around.item;
    auto merged = *around.previous;
    if (current.script) {
        if (merged.script)
            merged.script->append(*current.script);
        else
            merged.script = current.script;
    }
    TakeMove takes(current, merged.id);
    for (auto const& [take_id, take] : current.takes)
        merged.takes.insert_or_assign(take_id, take);
    takes.rewrite(merged.timeline);

    ProjectPatchBuilder builder(context.project, context.scope());
    builder.remove_scenes(current.id);
    builder.set_active_scene(merged.id);
    if (auto preview = takes.preview(context.project))
        builder.set_take_preview_dialog(std::move(preview));
    auto merged_id = merged.id;
    builder.insert_scenes(std::move(merged_id), std::move(merged));
    builder.commit(context.patches);
    takes.patch_other_timelines(context, { current.id, around.previous->id });
    return {};
}

}
