#pragma once

// A recording fake of the whole handler surface, shared by the routing's tests
// and the store manager's. It notes every offer as "handler" or
// "handler(ids)", then passes it on to `inner`: the defaults, which append
// nothing, unless the test hands it a real set of handlers.

#include <zevrat/store_commands/routing.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zevrat::store_commands::testing {

class RecordingHandlers final : public CommandHandlers {
public:
    using GenericCommand = commands::GenericCommand;

    explicit RecordingHandlers(std::shared_ptr<CommandHandlers> inner = std::make_shared<CommandHandlers>())
        : m_inner(std::move(inner))
    {
    }

    // The notes in offer order.
    std::vector<std::string> calls;
    // The offer whose note starts with this fails with "handler failed"
    // instead of reaching `inner`; none when empty.
    std::string fail_at;
    // Appends a marker patch per offer, before `inner`'s patches: a recorder
    // patch whose active take is the note, so the list shows the walk's order.
    bool marks = true;

    Result<void> root(Root const& root, GenericCommand const& c, PatchList& p) override
    {
        return offer("root", p, [&] { return m_inner->root(root, c, p); });
    }
    Result<void> app(App const& app, Root const& root, GenericCommand const& c, PatchList& p) override
    {
        return offer("app", p, [&] { return m_inner->app(app, root, c, p); });
    }
    Result<void> activity(Activity const& activity, Root const& root, GenericCommand const& c, PatchList& p) override
    {
        return offer("activity", p, [&] { return m_inner->activity(activity, root, c, p); });
    }
    Result<void> notification(
        Notification const& n, NotificationScope const& s, GenericCommand const& c, PatchList& p) override
    {
        return offer("notification(" + n.id + "," + s.notification_id + ")", p,
            [&] { return m_inner->notification(n, s, c, p); });
    }
    Result<void> source(Source const& source, SourceScope const& s, GenericCommand const& c, PatchList& p) override
    {
        return offer("source(" + source.id + ")", p, [&] { return m_inner->source(source, s, c, p); });
    }
    Result<void> recorder(Recorder const& recorder, GenericCommand const& c, PatchList& p) override
    {
        return offer("recorder", p, [&] { return m_inner->recorder(recorder, c, p); });
    }
    Result<void> capture(Capture const& capture, GenericCommand const& c, PatchList& p) override
    {
        return offer("capture", p, [&] { return m_inner->capture(capture, c, p); });
    }
    Result<void> settings(Settings const& settings, GenericCommand const& c, PatchList& p) override
    {
        return offer("settings", p, [&] { return m_inner->settings(settings, c, p); });
    }
    Result<void> feedback_reporting(FeedbackReporting const& reporting, GenericCommand const& c, PatchList& p) override
    {
        return offer("feedback_reporting", p, [&] { return m_inner->feedback_reporting(reporting, c, p); });
    }
    Result<void> project_loading_session(ProjectLoadingSession const& l, ProjectLoadingSessionScope const& s,
        GenericCommand const& c, PatchList& p) override
    {
        return offer("project_loading_session(" + l.id + "," + s.project_loading_session_id + ")", p,
            [&] { return m_inner->project_loading_session(l, s, c, p); });
    }
    Result<void> project(
        Project const& project, Root const& root, ProjectScope const& s, GenericCommand const& c, PatchList& p) override
    {
        return offer("project(" + project.id + "," + s.project_id + ")", p,
            [&] { return m_inner->project(project, root, s, c, p); });
    }
    Result<void> playback(
        Playback const& playback, PlaybackScope const& s, GenericCommand const& c, PatchList& p) override
    {
        return offer("playback(" + s.project_id + ")", p, [&] { return m_inner->playback(playback, s, c, p); });
    }
    Result<void> media(Media const& m, MediaScope const& s, GenericCommand const& c, PatchList& p) override
    {
        return offer("media(" + m.id + "," + s.media_id + "," + s.project_id + ")", p,
            [&] { return m_inner->media(m, s, c, p); });
    }
    Result<void> scene(
        Scene const& scene, Root const& root, SceneScope const& s, GenericCommand const& c, PatchList& p) override
    {
        return offer("scene(" + scene.id + "," + s.scene_id + "," + s.project_id + ")", p,
            [&] { return m_inner->scene(scene, root, s, c, p); });
    }
    Result<void> project_source(ProjectSource const& ps, Root const& root, ProjectSourceScope const& s,
        GenericCommand const& c, PatchList& p) override
    {
        return offer("project_source(" + ps.id + "," + s.project_source_id + "," + s.project_id + ")", p,
            [&] { return m_inner->project_source(ps, root, s, c, p); });
    }
    Result<void> take(Take const& take, TakeScope const& s, GenericCommand const& c, PatchList& p) override
    {
        return offer("take(" + take.id + "," + s.scene_id + "," + s.take_id + "," + s.project_id + ")", p,
            [&] { return m_inner->take(take, s, c, p); });
    }

private:
    template<typename Pass> Result<void> offer(std::string note, PatchList& patches, Pass pass)
    {
        bool const fail = !fail_at.empty() && note.starts_with(fail_at);
        calls.push_back(std::move(note));
        if (fail)
            return Error("handler failed");
        if (marks) {
            RecorderPatch marker;
            marker.active_take = std::optional<std::string>(calls.back());
            patches.emplace_back(PatchKind(std::move(marker)), Scope(RecorderScope {}));
        }
        return pass();
    }

    std::shared_ptr<CommandHandlers> m_inner;
};

// The notes of a walk that reaches the root's children and nothing below.
inline std::vector<std::string> const root_children
    = { "root", "app", "activity", "recorder", "capture", "settings", "feedback_reporting" };

// Those notes, then `more`.
inline std::vector<std::string> with_root(std::vector<std::string> more)
{
    auto all = root_children;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

}
