#!/usr/bin/env python3
"""A page fuzz against a real `zevrat main`.

Usage: page_fuzz.py [--zevrat PATH] [--minutes 10] [--seed N] [--rate 25] [--burst N] [--keep]

Starts `zevrat main` as the process tests do (a copy of the program beside the
window host's test page, the dev scope, a temporary HOME, an X server and a
PulseAudio daemon of its own) with a page script that opens a project and
then, for the given time, sends every command kind and every window control
request through the bridge with random fields: values of the right shape and,
in their place, wrong types, huge numbers, 10 MB strings, deep nesting and
lone surrogates, in random envelopes. Between them it renames the project
with valid edits, so there is always something to save. Kinds that would end
the session (exit, closing, opening or deleting the project, opening other
programs) are sent only in envelopes that cannot be read.

With --burst N the page first sends N renames of the project in one burst,
each its own interaction, and reports the undo depth the store reached (every
edit applied: N).

Then it checks that main still does its work: a last rename is saved, the
project closes when asked and main ends on SIGTERM within 5 s. It prints its
figures: messages sent, saves, service processes that ended while main ran,
the time of the last save after the fuzz, of the close and of the exit, and
the project file's integrity check. Exit status 0 when every check holds.

Nothing here is a timed test: it is run by hand (or by CI's long jobs) for as
long as it is told to.
"""

import argparse
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMAS = [os.path.join(ROOT, "desktop/store/schema", name) for name in ("store.schema", "persisted.schema", "commands.schema")]
TEST_PAGE = os.path.join(ROOT, "desktop/foundation/zevrat-window/tests/gui/page")

# Kinds whose reading alone would end the run or leave the machine: sent only
# in envelopes that are refused.
GUARDED = {
    "exit", "request.exit", "request.project.close", "project.close", "request.project.open",
    "request.project.create", "request.project.duplicate", "request.project.delete", "project.delete",
    "request.update", "request.open_url", "request.open_folder", "request.open_file_in_folder",
    "request.account.open_login_url", "request.deep_link.open", "request.feedback_reporting.send",
    "request.check_for_updates", "request.open_devtools", "project.create",
}
GUARDED_CONTROLS = {"close"}

SERVICE_EXIT = re.compile(r"crashed", re.IGNORECASE)
KILLED = "didn't terminate in time, killing it forcefully"


def parse_schemas():
    """Records, enums and the command kinds of the schema files, as the page
    script's generator reads them."""
    types = {}
    kinds = []
    controls = []
    current = None
    variant = None
    for path in SCHEMAS:
        with open(path, encoding="utf-8") as f:
            for raw in f:
                line = raw.split("#", 1)[0].rstrip()
                if not line.strip():
                    continue
                indent = len(line) - len(line.lstrip(" "))
                words = line.split()
                if indent == 0:
                    variant = None
                    current = None
                    if words[0] in ("record", "entity"):
                        current = {"kind": "record", "fields": []}
                        types[words[1]] = current
                    elif words[0] == "enum":
                        tag = "kind"
                        for word in words[2:]:
                            if word.startswith("tag="):
                                tag = word[4:]
                        current = {"kind": "enum", "tag": tag, "variants": [], "name": words[1]}
                        types[words[1]] = current
                    continue
                if current is None:
                    continue
                if current["kind"] == "record" and indent == 2 and ":" in words[0]:
                    current["fields"].append([words[0].rstrip(":"), words[1]])
                elif current["kind"] == "enum" and indent == 2:
                    wire = words[0]
                    for word in words[1:]:
                        if word.startswith("wire="):
                            wire = word[5:]
                    variant = {"wire": wire, "fields": []}
                    current["variants"].append(variant)
                    if current["name"] == "CommandKind":
                        kinds.append(variant)
                    elif current["name"] == "ControlRequest":
                        controls.append(variant)
                elif current["kind"] == "enum" and indent == 4 and variant is not None and ":" in words[0]:
                    variant["fields"].append([words[0].rstrip(":"), words[1]])
    for kind in kinds:
        kind["guarded"] = kind["wire"] in GUARDED
    for control in controls:
        control["guarded"] = control["wire"] in GUARDED_CONTROLS
    return types, kinds, controls


PAGE_SCRIPT = r"""
const FUZZ = __FUZZ__;
let seed = FUZZ.seed >>> 0;
function rnd() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(rnd() * list.length)];
const chance = (p) => rnd() < p;
const HUGE = [1e308, -1e308, 2 ** 53 + 1, 2 ** 64, -(2 ** 63), 4294967296, 4294967295, -1, 0.5, -0, 1e-320,
  2147483648, -2147483649, 18446744073709551615];
const STRINGS = ["", "\ud800", "a\udfffb", "\udc00\ud800", "\u0000", "\uffff", "😀", "../../../etc/passwd",
  "%s%s%n", "'; DROP TABLE projects; --", "\\", "\"", "<script>", "nm-\u200d", "C:\\x", "/tmp/zv-fuzz"];
let tenMegabytes = null;
function bigString() {
  if (!tenMegabytes) tenMegabytes = "x".repeat(10 * 1024 * 1024);
  return tenMegabytes;
}
function deep(depth) {
  let value = chance(0.5) ? 1 : "leaf";
  for (let i = 0; i < depth; i++) value = chance(0.5) ? [value] : { kind: value };
  return value;
}
function randomString() {
  if (chance(0.4)) return pick(STRINGS);
  if (chance(0.01)) return "y".repeat(100000) + "\ud800";
  let text = "";
  const length = Math.floor(rnd() * 24);
  for (let i = 0; i < length; i++) text += String.fromCharCode(chance(0.9) ? 32 + Math.floor(rnd() * 95) : Math.floor(rnd() * 65536));
  return text;
}
let lastBig = 0;
function junk(depth) {
  const now = Date.now();
  if (now - lastBig > FUZZ.big_every_ms && chance(0.05)) {
    lastBig = now;
    return bigString();
  }
  switch (Math.floor(rnd() * 9)) {
    case 0: return pick(HUGE);
    case 1: return randomString();
    case 2: return chance(0.5);
    case 3: return null;
    case 4: return depth > 3 ? [] : [junk(depth + 1), junk(depth + 1)];
    case 5: return depth > 3 ? {} : { kind: randomString(), [randomString()]: junk(depth + 1) };
    case 6: return deep(chance(0.9) ? 50 + Math.floor(rnd() * 200) : 5000 + Math.floor(rnd() * 20000));
    case 7: return Math.floor(rnd() * 2000) - 1000;
    default: return rnd() * 1e6;
  }
}
const ids = [];
function anId() {
  if (ids.length && chance(0.7)) return pick(ids);
  return chance(0.5) ? randomString() : "00000000-0000-4000-8000-" + String(Math.floor(rnd() * 1e12)).padStart(12, "0");
}
function valueOf(type, depth) {
  if (chance(FUZZ.junk_rate) || depth > 6) return junk(depth);
  if (type.endsWith("?")) return chance(0.3) ? null : valueOf(type.slice(0, -1), depth);
  let m = /^list<(.*)>$/.exec(type);
  if (m) {
    const out = [];
    const count = Math.floor(rnd() * 3);
    for (let i = 0; i < count; i++) out.push(valueOf(m[1], depth + 1));
    return out;
  }
  m = /^map<(.*)>$/.exec(type);
  if (m) {
    const out = {};
    if (chance(0.5)) out[anId()] = valueOf(m[1], depth + 1);
    return out;
  }
  switch (type) {
    case "string": return chance(0.3) ? anId() : randomString();
    case "bool": return chance(0.5);
    case "u8": case "u16": case "u32": case "u64": case "usize": return chance(0.8) ? Math.floor(rnd() * 100) : pick(HUGE);
    case "i32": case "i64": return chance(0.8) ? Math.floor(rnd() * 200) - 100 : pick(HUGE);
    case "f32": case "f64": return chance(0.8) ? rnd() * 100 - 50 : pick(HUGE);
    case "json": return junk(depth);
  }
  const described = FUZZ.types[type];
  if (!described) return junk(depth);
  if (described.kind === "record") {
    const out = {};
    for (const [name, fieldType] of described.fields) if (!chance(0.1)) out[name] = valueOf(fieldType, depth + 1);
    return out;
  }
  if (!described.variants.length) return junk(depth);
  const variant = pick(described.variants);
  const out = { [described.tag]: variant.wire };
  for (const [name, fieldType] of variant.fields) if (!chance(0.1)) out[name] = valueOf(fieldType, depth + 1);
  return out;
}
let projectId = null;
function aScope() {
  const r = rnd();
  if (r < 0.3) return undefined;
  if (r < 0.7) return { kind: "Project", project_id: projectId };
  if (r < 0.8) return { kind: "Scene", project_id: projectId, scene_id: anId() };
  return valueOf("Scope", 1);
}
function envelope(kind) {
  const body = { kind: kind.wire };
  for (const [name, type] of kind.fields) if (!chance(0.05)) body[name] = valueOf(type, 1);
  if (chance(0.02)) body[randomString()] = junk(1);
  const command = { kind: chance(0.03) ? [kind.wire, junk(1)] : body };
  const scope = aScope();
  if (scope !== undefined) command.scope = scope;
  if (chance(0.3)) command.interaction = chance(0.8) ? Math.floor(rnd() * 1000) : junk(1);
  if (chance(0.1)) command.transaction = chance(0.5) ? Math.floor(rnd() * 1000) : junk(1);
  if (chance(0.1)) command.source_window = chance(0.5) ? Math.floor(rnd() * 5) : junk(1);
  // A kind that would end the run goes in an envelope that cannot be read.
  if (kind.guarded) command.scope = pick([12345, "Project", [], true]);
  return command;
}
let sent = 0;
let renames = 0;
function fuzzOne() {
  const r = rnd();
  if (r < 0.02) {
    window.ipc.postMessage(chance(0.5) ? randomString() : JSON.stringify(junk(0)));
  } else if (r < 0.1) {
    const control = pick(FUZZ.controls);
    const message = { type: control.wire };
    for (const [name, type] of control.fields) message[name] = valueOf(type, 1);
    if (control.guarded) message.type = 7777;
    window.zevrat.control.send(message);
  } else {
    const command = envelope(pick(FUZZ.kinds));
    try {
      window.zevrat.ipc.send(command);
    } catch (error) {
      // JSON cannot carry it (nesting too deep for the engine): send its text cut.
      window.ipc.postMessage('{"type":"ipc","message":' + String(error).slice(0, 100));
    }
  }
  sent++;
}

steps(async () => {
  send({ kind: "request.project.create" });
  const project = await until((s) => Object.values(s.root.projects)[0]);
  projectId = project.id;
  ids.push(project.id);
  for (const scene of Object.keys(project.scenes || {})) ids.push(scene);
  for (const source of Object.keys(project.sources || {})) ids.push(source);
  if (FUZZ.burst > 0) {
    // Edits in one burst, each its own interaction: the undo depth counts
    // those the store applied.
    let undo = 0;
    window.zevrat.ipc.addMessageListener((message) => {
      if (message && message.kind === "HistoryUpdate" && message.project_id === projectId) undo = message.undo;
    });
    const started = Date.now();
    for (let i = 0; i < FUZZ.burst; i++)
      window.zevrat.ipc.send({ kind: { kind: "project.name.update", name: "nm-" + i },
        scope: { kind: "Project", project_id: projectId }, interaction: 1000000 + i });
    const last = "nm-" + (FUZZ.burst - 1);
    await until((s) => s.root.projects[projectId].name === last);
    const deadline = Date.now() + 120000;
    while (undo < FUZZ.burst && Date.now() < deadline) await pause(100);
    report("burst " + undo + " " + (Date.now() - started));
  }
  report("fuzz_started " + projectId);
  const end = Date.now() + FUZZ.milliseconds;
  let nextRename = 0;
  let nextProgress = Date.now() + 30000;
  while (Date.now() < end) {
    const batch = Math.max(1, Math.round(FUZZ.rate / 10));
    for (let i = 0; i < batch; i++) fuzzOne();
    if (Date.now() >= nextRename) {
      nextRename = Date.now() + 2000;
      send({ kind: "project.name.update", name: "fz-" + renames++ }, { kind: "Project", project_id: projectId });
      sent++;
    }
    if (Date.now() >= nextProgress) {
      nextProgress = Date.now() + 30000;
      report("progress " + sent);
    }
    await pause(100);
  }
  report("fuzz_done " + sent + " " + renames);
  await gate("final");
  const finalName = "final-" + FUZZ.seed;
  send({ kind: "project.name.update", name: finalName }, { kind: "Project", project_id: projectId });
  await until((s) => s.root.projects[projectId] && s.root.projects[projectId].name === finalName);
  report("final_named");
  await gate("close");
  send({ kind: "request.project.close" }, { kind: "Project", project_id: projectId });
  await until((s) => !s.root.projects[projectId]);
  report("closed");
})
"""


def steps_prelude():
    """The prelude the process tests' page steps start with (send, snapshot,
    until, report, gate, steps), read from their header."""
    path = os.path.join(ROOT, "desktop/zevrat/tests/main/page_steps.hpp")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index('steps_prelude = R"js(') + len('steps_prelude = R"js(')
    return text[start:text.index(')js"', start)]


def start_xvfb(folder):
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp", "-screen", "0",
                               "1920x1080x24"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(folder, "xvfb.log"), "w"))
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("page_fuzz: Xvfb did not start")
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


def start_pulse(folder):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "daemon.pa"), "w") as f:
        f.write("load-module module-native-protocol-unix auth-anonymous=1\n"
                "load-module module-null-sink sink_name=zv_out rate=48000 channels=2\n"
                "set-default-sink zv_out\n"
                "load-module module-sine-source source_name=mic rate=48000 frequency=440\n")
    env = {"HOME": folder, "XDG_RUNTIME_DIR": folder, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    daemon = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(folder, "daemon.pa"), "--daemonize=no",
                               "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = "unix:" + os.path.join(folder, "pulse", "native")
    deadline = time.time() + 10
    while time.time() < deadline:
        probe = subprocess.run(["pactl", "info"], env=dict(env, PULSE_SERVER=server), capture_output=True)
        if probe.returncode == 0:
            return daemon, server
        time.sleep(0.1)
    raise SystemExit("page_fuzz: pulseaudio did not answer")


def children_of(pid):
    """{pid: command line} of the processes whose parent is `pid`."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found[int(entry)] = " ".join(part.decode(errors="replace") for part in f.read().split(b"\0")[1:])
        except (OSError, IndexError, ValueError):
            continue
    return found


class Main:
    def __init__(self, program, env, folder):
        self.out_path = os.path.join(folder, "main.log")
        self.out = open(self.out_path, "wb")
        self.process = subprocess.Popen([program, "main"], env=env, stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=subprocess.STDOUT)
        self.offset = 0
        self.lines = []
        self.saves = []
        self.service_lines = []
        self.killed_lines = []
        self.seen_children = {}
        self.ended_children = []

    def poll(self):
        """Reads what main printed since the last call and notes its children."""
        with open(self.out_path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        cut = data.rfind(b"\n") + 1
        self.offset += cut
        now = time.time()
        for raw in data[:cut].split(b"\n")[:-1]:
            line = raw.decode(errors="replace")
            if len(line) > 2000:
                line = line[:2000] + f"... ({len(raw)} bytes)"
            if "Project saved." in line:
                self.saves.append(now)
            if SERVICE_EXIT.search(line):
                self.service_lines.append(line)
            if KILLED in line:
                self.killed_lines.append(line)
            if "Received event: 'desktop.step." in line or "Closing project" in line or "Received signal" in line:
                self.lines.append((now, line))
        if self.process.poll() is None:
            current = {pid: command for pid, command in children_of(self.process.pid).items()
                       if command.startswith("service")}
            for pid, command in self.seen_children.items():
                if pid not in current:
                    self.ended_children.append((now, pid, command))
            self.seen_children = current

    def unasked_exits(self):
        """The services that ended while main ran without having been asked
        to: neither main let them go (its "service handle released" line for
        their pid) nor did they get an Exit or a shutdown request."""
        with open(self.out_path, "rb") as f:
            log = f.read()
        asked = re.compile(rb":(\d+)\] (Received exit message|Task worker service received shutdown request)"
                           rb"|pid=(\d+)\] service handle released")
        asked_pids = {int(m.group(1) or m.group(3)) for m in asked.finditer(log)}
        return [(pid, command) for _, pid, command in self.ended_children if pid not in asked_pids]

    def wait_for(self, text, limit):
        deadline = time.time() + limit
        while time.time() < deadline:
            self.poll()
            for at, line in self.lines:
                if text in line:
                    return at, line
                if "desktop.step.failed" in line:
                    raise SystemExit("page_fuzz: a step failed: " + line)
            if self.process.poll() is not None:
                self.poll()
                return None
            time.sleep(0.2)
        return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zevrat", default=os.path.join(ROOT, "build/asan/desktop/zevrat/zevrat"))
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seed", type=int, default=int(time.time()) & 0xffffffff)
    parser.add_argument("--rate", type=float, default=25, help="messages a second")
    parser.add_argument("--burst", type=int, default=0, help="edits the page sends in one burst before the fuzz")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args(argv)

    types, kinds, controls = parse_schemas()
    folder = tempfile.mkdtemp(prefix="zevrat-page-fuzz-")
    home = os.path.join(folder, "home")
    install = os.path.join(folder, "install")
    bundle = os.path.join(install, "resources", "ui")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    os.makedirs(install)
    shutil.copy2(args.zevrat, os.path.join(install, "zevrat"))
    shutil.copytree(TEST_PAGE, bundle)
    os.makedirs(os.path.join(bundle, "gates"))
    fuzz = {"seed": args.seed, "burst": args.burst, "milliseconds": int(args.minutes * 60000), "rate": args.rate, "junk_rate": 0.25,
            "big_every_ms": 30000, "types": types, "kinds": kinds, "controls": controls}
    with open(os.path.join(bundle, "steps.js"), "w", encoding="utf-8") as f:
        f.write(steps_prelude() + PAGE_SCRIPT.replace("__FUZZ__", json.dumps(fuzz)))
    with open(os.path.join(bundle, "index.html"), encoding="utf-8") as f:
        page = f.read()
    body_end = page.rindex("</body>")
    with open(os.path.join(bundle, "index.html"), "w", encoding="utf-8") as f:
        f.write(page[:body_end] + '    <script src="steps.js"></script>\n  ' + page[body_end:])

    xvfb, display = start_xvfb(folder)
    pulse, pulse_server = start_pulse(os.path.join(folder, "pulse"))
    env = {
        "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": display, "NO_AT_BRIDGE": "1", "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        "ZEVRAT_EXECUTION_SCOPE": "dev", "PULSE_SERVER": pulse_server,
    }
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    print(f"page_fuzz: seed {args.seed}, {len(kinds)} command kinds, {len(controls)} control requests, "
          f"{args.minutes} min, folder {folder}", flush=True)
    main_process = Main(os.path.join(install, "zevrat"), env, folder)
    failures = []
    figures = {}
    try:
        started = main_process.wait_for("step.fuzz_started", 180 + args.burst / 20)
        if not started:
            raise SystemExit("page_fuzz: the fuzz never started; see " + main_process.out_path)
        fuzz_start = started[0]
        if args.burst:
            burst = next(line for _, line in main_process.lines if "desktop.step.burst " in line)
            undo, took = burst.split("desktop.step.burst ")[1].rstrip("'").split()
            figures["burst: edits sent"] = args.burst
            figures["burst: undo depth"] = int(undo)
            figures["burst: until the last was applied (ms)"] = int(took)
            if int(undo) != args.burst:
                failures.append(f"{args.burst - int(undo)} edits of the burst never applied")
        done = main_process.wait_for("step.fuzz_done", args.minutes * 60 + 300)
        if not done:
            raise SystemExit("page_fuzz: the fuzz did not end; see " + main_process.out_path)
        figures["messages sent"] = int(done[1].split("fuzz_done ")[1].split()[0])
        figures["valid renames"] = int(done[1].split("fuzz_done ")[1].split()[1].rstrip("'"))
        figures["saves during the fuzz"] = len(main_process.saves)
        figures["last save before the end (s)"] = (
            round(done[0] - max(main_process.saves), 1) if main_process.saves else None)

        def after_gate(gate, step, limit, failure):
            """Lets the page go on past `gate`; the report of `step`, or none
            after noting `failure`."""
            with open(os.path.join(bundle, "gates", gate), "w") as f:
                f.write("open")
            reached = main_process.wait_for("step." + step, limit)
            if not reached:
                failures.append(failure)
            return reached

        named = after_gate("final", "final_named", 60, "the last rename never reached the store")
        if named:
            saves_before = len(main_process.saves)
            deadline = time.time() + 60
            while len(main_process.saves) == saves_before and time.time() < deadline:
                time.sleep(0.2)
                main_process.poll()
            if len(main_process.saves) == saves_before:
                failures.append("the last rename was not saved within 60 s")
            else:
                figures["save after the last rename (s)"] = round(main_process.saves[-1] - named[0], 2)

        close_asked = time.time()
        closed = after_gate("close", "closed", 30, "the project did not close within 30 s")
        if closed:
            figures["close (s)"] = round(closed[0] - close_asked, 2)

        main_process.poll()
        ended = {}
        for _, _, command in main_process.ended_children:
            name = command.split("--service")[-1].split()[0] if "--service" in command else command[:40]
            ended[name] = ended.get(name, 0) + 1
        figures["services ended during the run, by kind"] = ended
        unasked = main_process.unasked_exits()
        figures["services that ended on their own"] = len(unasked)
        figures["service crash lines in the log"] = len(main_process.service_lines)
        # Main's own choice: a service asked to stop that did not end within
        # its time-out.
        figures["services killed after their stop time-out"] = len(main_process.killed_lines)
        if unasked:
            failures.append(f"{len(unasked)} services ended on their own, first: pid {unasked[0][0]} {unasked[0][1][:200]}")
        term = time.time()
        main_process.process.send_signal(signal.SIGTERM)
        try:
            status = main_process.process.wait(timeout=15)
            figures["exit after SIGTERM (s)"] = round(time.time() - term, 2)
            figures["exit status"] = status
            if time.time() - term > 5:
                failures.append("main took more than 5 s to end on SIGTERM")
        except subprocess.TimeoutExpired:
            failures.append("main still ran 15 s after SIGTERM")
            main_process.process.kill()
            main_process.process.wait()
        main_process.poll()
        if main_process.service_lines:
            failures.append(f"{len(main_process.service_lines)} service crash lines, first: "
                            + main_process.service_lines[0][:300])

        projects = []
        for dirpath, _, files in os.walk(home):
            for name in files:
                if name.endswith(".zvproj"):
                    projects.append(os.path.join(dirpath, name))
        checks = []
        for path in projects:
            try:
                with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
                    checks.append(db.execute("PRAGMA integrity_check").fetchone()[0])
            except sqlite3.Error as error:
                checks.append(str(error))
        figures["project files checked"] = {os.path.relpath(p, home): c for p, c in zip(projects, checks)}
        if any(c != "ok" for c in checks):
            failures.append("a project file failed its integrity check")
        figures["fuzz minutes"] = round((done[0] - fuzz_start) / 60, 2)
        figures["log size (MB)"] = round(os.path.getsize(main_process.out_path) / 1e6, 1)
    finally:
        if main_process.process.poll() is None:
            main_process.process.kill()
            main_process.process.wait()
        pulse.terminate()
        xvfb.terminate()
        pulse.wait()
        xvfb.wait()
        for key, value in figures.items():
            print(f"  {key}: {value}")
        for failure in failures:
            print("FAILED: " + failure)
        if not args.keep and not failures:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print("page_fuzz: kept " + folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
