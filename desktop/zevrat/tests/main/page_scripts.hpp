#pragma once

// The scripts a copy of `zevrat main` runs in its main window when a test or
// a benchmark drives it from its page (see page_steps.hpp): what every steps
// script starts with, and what the steps that record a take start with.
// Without the test framework, so a benchmark can drive a take the same way.

#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <filesystem>
#include <string>

namespace zevrat::testing {

// What every steps script starts with. Runs in the main window only (the
// recorder and teleprompter windows load the same bundle):
//   send(kind, scope)  sends a command; `kind` is the object tagged `kind`;
//   snapshot()         a fresh store snapshot (asks with `stale-snapshot`);
//   until(test)        the first value `test` gives for a fresh snapshot,
//                      asked again after each store patch (at least once a
//                      second); a hang is caught by the test;
//   report(name)       tracks "step.<name>", logged as
//                      "Received event: 'desktop.step.<name>'";
//   gate(name)         waits until the test opens the gate `name`;
//   steps(body)        runs the async `body`; a throw reports
//                      "step.failed: <message>";
//   recorderPreviews(project)
//                      as the recorder's page does once it is open (it
//                      waits for the recorder's target): previews the
//                      capture sources its target's project sources are
//                      bound to (which keeps the capture session running)
//                      and waits for the Ready that session reports; returns
//                      the sources, for `unpreview(sources)` after the stop.
inline constexpr char const* steps_prelude = R"js(
const stepsActive = window.zevrat.root === "main";
const stepSnapshots = [];
const stepPatches = [];
if (stepsActive) {
  window.zevrat.ipc.addMessageListener((message) => {
    if (message && message.kind === "StoreSnapshot") {
      const waiting = stepSnapshots.splice(0);
      for (const resolve of waiting) resolve(message.snapshot);
    }
    if (message && message.kind === "StorePatch") {
      const waiting = stepPatches.splice(0);
      for (const resolve of waiting) resolve();
    }
  });
}
function send(kind, scope) {
  window.zevrat.ipc.send(scope ? { kind, scope } : { kind });
}
function snapshot() {
  return new Promise((resolve) => {
    stepSnapshots.push(resolve);
    window.zevrat.control.send({ type: "stale-snapshot" });
  });
}
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The next store patch, or nothing after a second.
function nextPatch() {
  return new Promise((resolve) => {
    stepPatches.push(resolve);
    setTimeout(resolve, 1000);
  });
}
async function until(test) {
  for (;;) {
    const changed = nextPatch();
    const found = test(await snapshot());
    if (found) return found;
    await changed;
  }
}
function report(name) {
  send({ kind: "request.event.track", name: "step." + name });
}
async function gate(name) {
  for (;;) {
    try {
      const response = await fetch("gates/" + name, { cache: "no-store" });
      if (response.ok) return;
    } catch (error) {}
    await pause(100);
  }
}
async function recorderPreviews(projectId) {
  const target = await until((s) => s.root.recorder.active_target);
  const sources = await until((s) => {
    const project = s.root.projects[projectId];
    const bound = target.sources.map((id) => project.sources[id] && project.sources[id].binded_source);
    return bound.every((source) => source) ? bound : null;
  });
  send({ kind: "request.sources.preview.register", sources: sources.map((source) => ({ source })), tag: "recorder" });
  await until((s) => s.root.recorder.status.kind === "Ready");
  return sources;
}
function unpreview(sources) {
  send({ kind: "request.sources.preview.unregister", sources, tag: "recorder" });
}
function steps(body) {
  if (!stepsActive) return;
  body().catch((error) => report("failed: " + String(error && error.message ? error.message : error)));
}
)js";

// What steps that record a take start with, after the prelude:
//   only(s)                   the one open project of snapshot `s`;
//   openForATake(path, scene) opens the project at `path` (made if need be),
//                             adds the scene `scene` and opens the recorder on
//                             its three sources once they are bound, previews
//                             them as the recorder's page does and waits for
//                             the Ready their session reports (or, with
//                             `previews` false, marks the recorder Ready
//                             itself, so that a take asked for at once is
//                             the first capture to make buffers); the
//                             project's id;
//   startTake(path, scene)    the same, then asks for a take.
inline constexpr char const* take_steps_prelude = R"js(
const only = (s) => Object.values(s.root.projects)[0];
async function openForATake(projectPath, scene, previews = true) {
  send({ kind: "request.project.open", project_path: projectPath, create_if_not_exist: true });
  const bound = await until((s) => {
    const p = only(s);
    const sources = p ? Object.values(p.sources) : [];
    return sources.length === 3 && sources.every((source) => source.binded_source) ? sources : null;
  });
  const project = only(await snapshot()).id;
  send({ kind: "project.scene.create",
    scene: { id: scene, seq: bound[0].seq, takes: {}, timeline: { segments: {} } } },
    { kind: "Project", project_id: project });
  await until((s) => only(s).scenes[scene]);
  if (!previews) {
    send({ kind: "recorder.status.update", status: { kind: "Ready" } });
    await until((s) => s.root.recorder.status.kind === "Ready");
  }
  send({ kind: "request.recorder.open",
    target: { project_id: project, scene_id: scene, sources: bound.map((source) => source.id) } });
  await until((s) => s.root.recorder.active_target);
  if (previews)
    await recorderPreviews(project);
  return project;
}
async function startTake(projectPath, scene, previews = true) {
  const project = await openForATake(projectPath, scene, previews);
  send({ kind: "request.recorder.start_recording" });
  return project;
}
)js";

// Writes the window host's test page into `bundle` (a copy's
// `resources/ui`) with `steps` (a script after `steps_prelude`) run by its
// main window, and the empty folder of its gates; false when the page has
// no body to add the script to.
inline bool write_page_bundle(std::filesystem::path const& bundle, std::string const& steps)
{
    namespace fs = std::filesystem;
    fs::copy(test_support::source_dir() / "desktop/foundation/zevrat-window/tests/gui/page", bundle,
        fs::copy_options::recursive);
    test_support::write_file(bundle / "steps.js", std::string(steps_prelude) + steps);
    auto page = test_support::read_file(bundle / "index.html");
    auto body_end = page.rfind("</body>");
    if (body_end == std::string::npos)
        return false;
    page.insert(body_end, "    <script src=\"steps.js\"></script>\n  ");
    test_support::write_file(bundle / "index.html", page);
    fs::create_directories(bundle / "gates");
    return true;
}

}
