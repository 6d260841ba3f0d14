#pragma once

// A small tree with one entity of every keyed kind: project "p" with scene
// "s" (take "t" with clip "c", timeline segment "g"), media "m" and project
// source "ps"; notification "n", source "src" and loading session "l".

#include <zevrat/store/store.hpp>

namespace zevrat::store::testing {

inline Store small_store()
{
    Store store;
    Clip clip;
    clip.id = "c";
    Take take;
    take.id = "t";
    take.clips["c"] = clip;
    SceneTimelineSegment segment;
    segment.id = "g";
    segment.duration = 1.0;
    Scene scene;
    scene.id = "s";
    scene.seq.value = "a";
    scene.takes["t"] = take;
    scene.timeline.segments["g"] = segment;
    Media media;
    media.id = "m";
    ProjectSource project_source;
    project_source.id = "ps";
    Project project;
    project.id = "p";
    project.name = "Project";
    project.scenes["s"] = scene;
    project.medias["m"] = media;
    project.sources["ps"] = project_source;
    store.root.projects["p"] = project;
    Notification notification;
    notification.id = "n";
    store.root.app.notifications["n"] = notification;
    Source source;
    source.id = "src";
    store.root.app.sources["src"] = source;
    ProjectLoadingSession session;
    session.id = "l";
    store.root.project_loading_sessions["l"] = session;
    return store;
}

}
