#pragma once

// A store manager with the delegate installed, a fixed clock and numbered
// UUIDs, and small projects whose clips name real takes.
//
// Project "p": scenes A, B, C in that order, A active. A holds take tA (clip
// cA of media m1) and the script 'Hello world'; B holds takes tB (clip cB of
// m2) and tB2 (clip cB2 of m1). Timelines: A shows tA twice (video vA and
// audio aA, grouped "g") and a layout; B shows tB (vB) and tA of scene A
// (xA); C is empty.

#include <zevrat/store_handlers/handlers.hpp>

#include <zevrat/store/lookup.hpp>
#include <zevrat/store_manager/command.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zevrat::store_handlers::testing {

using commands::CommandKind;
using commands::GenericCommand;

class FixedClock final : public WallClock {
public:
    Result<double> unix_now() override { return 1700000000.5; }
};

// "00000000-0000-4000-8000-000000000001", then ...02 and so on.
class NumberedUuids final : public UuidSource {
public:
    std::string new_v4() override { return fmt::format("00000000-0000-4000-8000-{:012}", ++m_count); }

private:
    int m_count = 0;
};

inline rich_text::RichText paragraph(std::string text)
{
    rich_text::ParagraphNode node;
    node.content.push_back(rich_text::InlineNode { rich_text::TextNode { .text = std::move(text) } });
    return rich_text::RichText { std::nullopt, { rich_text::BlockNode { std::move(node) } } };
}

inline Scene& add_scene(Project& project, std::string id, std::string seq)
{
    auto& scene = project.scenes[id];
    scene.id = id;
    scene.seq.value = std::move(seq);
    return scene;
}

inline void add_take(Scene& scene, std::string take_id, std::string clip_id, std::string media_id)
{
    auto& take = scene.takes[take_id];
    take.id = take_id;
    auto& clip = take.clips[clip_id];
    clip.id = clip_id;
    clip.media = std::move(media_id);
}

enum class Track {
    Video,
    Audio,
};

// A clip segment in `scene`'s timeline playing `clip` of take `take` of scene `owner`.
inline void show(Scene& scene, std::string id, std::string owner, std::string take, std::string clip, Track track,
    std::optional<std::string> group = std::nullopt)
{
    auto& segment = scene.timeline.segments[id];
    segment.id = id;
    segment.duration = 2;
    segment.group = std::move(group);
    if (track == Track::Video)
        segment.kind = SceneTimelineSegmentKind::VideoClip { .scene_id = owner, .take_id = take, .clip_id = clip };
    else
        segment.kind = SceneTimelineSegmentKind::AudioClip { .scene_id = owner, .take_id = take, .clip_id = clip };
}

inline Project sample_project()
{
    Project project = new_project();
    project.id = "p";
    project.name = "Project";
    for (auto id : { "m1", "m2" })
        project.medias[id].id = id;
    auto& a = add_scene(project, "A", "a");
    a.script = paragraph("Hello world");
    a.name = "Intro";
    add_take(a, "tA", "cA", "m1");
    show(a, "vA", "A", "tA", "cA", Track::Video, "g");
    show(a, "aA", "A", "tA", "cA", Track::Audio, "g");
    auto& layout = a.timeline.segments["L"];
    layout.id = "L";
    layout.kind = SceneTimelineSegmentKind::Layout {};
    auto& b = add_scene(project, "B", "b");
    add_take(b, "tB", "cB", "m2");
    add_take(b, "tB2", "cB2", "m1");
    show(b, "vB", "B", "tB", "cB", Track::Video);
    show(b, "xA", "A", "tA", "cA", Track::Video);
    add_scene(project, "C", "c");
    project.active_scene = "A";
    return project;
}

// Every clip segment of every timeline names a clip that exists.
inline ::testing::AssertionResult clips_resolve(Project const& project)
{
    for (auto const& [scene_id, scene] : project.scenes) {
        for (auto const& [segment_id, segment] : scene.timeline.segments) {
            auto check = [&](auto const& clip) -> std::optional<std::string> {
                if (find_clip(project, clip.scene_id, clip.take_id, clip.clip_id))
                    return std::nullopt;
                return fmt::format(
                    "{} in {} names {}/{}/{}", segment_id, scene_id, clip.scene_id, clip.take_id, clip.clip_id);
            };
            std::optional<std::string> failure;
            if (auto const* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value))
                failure = check(*video);
            else if (auto const* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value))
                failure = check(*audio);
            if (failure)
                return ::testing::AssertionFailure() << *failure;
        }
    }
    return ::testing::AssertionSuccess();
}

// Described patches, in list order.
using Patches = std::vector<std::string>;

// "Project", "Scene:B", "SceneTimeline:A", "ProjectSource:s1": the patch's
// entity and the id that tells it apart within the project.
inline std::string describe(GenericPatch const& patch)
{
    std::string text(Scope::variant_names[patch.scope.value.index()]);
    if (auto const* id = patch.scope.project_source_id())
        return text + ":" + *id;
    if (auto const* id = patch.scope.take_id())
        return text + ":" + *id;
    if (auto const* id = patch.scope.scene_id())
        return text + ":" + *id;
    return text;
}

// The patches of the records broadcast to `updates` since the last call, in
// order.
inline PatchList received_patches(rt::BroadcastReceiver<StoreUpdate>& updates)
{
    PatchList patches;
    while (auto item = updates.try_recv()) {
        auto* update = std::get_if<StoreUpdate>(&*item);
        if (!update)
            break;
        if (auto* records = std::get_if<std::vector<GenericPatchRecord>>(update)) {
            for (auto const& record : *records)
                patches.push_back(*record.patch);
        }
    }
    return patches;
}

struct HandlersTest : ::testing::Test {
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread();
    std::shared_ptr<StateHandlers> handlers
        = std::make_shared<StateHandlers>(std::make_shared<FixedClock>(), std::make_shared<NumberedUuids>());
    store_manager::StoreManager manager { store_manager::StoreManager::update_capacity, handlers };
    rt::BroadcastReceiver<StoreUpdate> updates = manager.subscribe();

    HandlersTest() { open(sample_project()); }

    void open(Project project)
    {
        GenericCommand command;
        command.kind = CommandKind::ProjectCreate { std::move(project) };
        EXPECT_TRUE(runtime->block_on(manager.handle_command(std::move(command))));
        drain();
    }

    void apply(PatchList patches)
    {
        EXPECT_TRUE(runtime->block_on(manager.handle_command(store_manager::make_fixed_command(std::move(patches)))));
        drain();
    }

    Result<void> run(CommandKind kind, std::optional<Scope> scope = Scope(ProjectScope { "p" }))
    {
        return runtime->block_on(manager.handle_command(store_manager::make_page_command(std::move(kind), std::move(scope))));
    }

    // Runs the command and answers the patches it applied, described.
    std::vector<std::string> patches_of(CommandKind kind, std::optional<Scope> scope = Scope(ProjectScope { "p" }))
    {
        drain();
        auto result = run(std::move(kind), std::move(scope));
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        std::vector<std::string> described;
        for (auto const& patch : drain())
            described.push_back(describe(patch));
        return described;
    }

    // The patches broadcast since the last call.
    PatchList drain() { return received_patches(updates); }

    Store store() { return runtime->block_on(manager.snapshot()); }
    Project project(std::string const& id = "p") { return store().root.projects.at(id); }
};

inline Scope scene_scope(std::string scene_id, std::string project_id = "p")
{
    return SceneScope { .scene_id = std::move(scene_id), .project_id = std::move(project_id) };
}

inline Scope take_scope(std::string scene_id, std::string take_id)
{
    return TakeScope { .scene_id = std::move(scene_id), .take_id = std::move(take_id), .project_id = "p" };
}

}
