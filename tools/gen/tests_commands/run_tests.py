#!/usr/bin/env python3
"""Tests of the command generator.

- Golden: the output for mini_store.schema and mini_commands.schema must equal
  the files under golden/. Run with --rebaseline to rewrite them after an
  intended change.
- Checks: each broken command schema below is refused with its exact message.
- Undecided kind: the generator itself, run as the build runs it on a schema
  whose kind has no dispatch= decision, exits non-zero naming the kind.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import commands_gen  # noqa: E402

with open(os.path.join(HERE, "mini_commands.schema"), encoding="utf-8") as f:
    COMMANDS = f.read()

HEAD = ("namespace zevrat::store::commands\ninclude mini_store.schema\nrecord GenericCommand\n"
        "  kind: CommandKind\nenum CommandKind\n")
FULL = "  PlayerUpdate wire=player.update dispatch=store\n    time: f64\n    status: PlayerStatus\n"
MENU = "  RequestContextMenuShow wire=request.context_menu.show"

CHECKS = [
    ("kind without a wire name", HEAD + FULL + "  Exit dispatch=store\n",
     "commands.schema:9: command kind `Exit` needs wire=<dotted name>"),
    ("variant named against its wire name", HEAD + FULL + "  Leave wire=exit dispatch=store\n",
     "commands.schema:9: command kind `Leave` must be named `Exit`"),
    ("wire name twice", HEAD + FULL + "  Exit wire=exit dispatch=store\n  Exit2 wire=exit dispatch=store\n",
     "commands.schema:10: command name `exit` given twice"),
    ("store type missing", HEAD + "  Exit wire=exit dispatch=store\n    status: Status\n",
     "commands.schema:7: unknown type `Status` in `CommandKind.status`"),
    # Every kind says what the command actor does with it.
    ("kind without its decision", HEAD + FULL + "  Exit wire=exit\n",
     "commands.schema:9: command kind `exit` has no dispatch= decision (store, task, inline, task+store, "
     "store+task)"),
    ("unknown decision", HEAD + "  Exit wire=exit dispatch=later\n",
     "commands.schema:6: command kind `exit`: unknown dispatch `later` (store, task, inline, task+store, "
     "store+task)"),
    ("scope rule without its text", HEAD + MENU + " dispatch=task scope=window\n",
     'commands.schema:6: command kind `request.context_menu.show`: scope=window needs error="<text>"'),
    ("exact project rule without its second text",
     HEAD + "  Exit wire=exit dispatch=task\n      scope=exact_project error=\"No scope\"\n",
     'commands.schema:6: command kind `exit`: scope=exact_project needs second_error="<text>"'),
    ("unknown scope rule", HEAD + "  Exit wire=exit dispatch=task scope=scene error=\"No scene\"\n",
     "commands.schema:6: command kind `exit`: unknown scope rule `scene` (window, project, exact_project, "
     "project_source, project_and_scene)"),
    ("scope rule without a handler", HEAD + "  Exit wire=exit dispatch=store scope=project error=\"No project\"\n",
     "commands.schema:6: command kind `exit`: scope= checks a handler, and dispatch=store starts none"),
    ("text without a rule", HEAD + "  Exit wire=exit dispatch=task error=\"No project\"\n",
     "commands.schema:6: command kind `exit`: error= without a scope rule that uses it"),
    ("second text of a one-text rule",
     HEAD + "  Exit wire=exit dispatch=task scope=project error=\"a\"\n      second_error=\"b\"\n",
     "commands.schema:6: command kind `exit`: second_error= without a scope rule that uses it"),
    ("text left empty", HEAD + "  Exit wire=exit dispatch=task scope=project error=\n",
     "commands.schema:6: command kind `exit`: error= needs a quoted text"),
    ("text left open", HEAD + "  Exit wire=exit dispatch=task scope=project error=\"No project\n",
     'commands.schema:6: malformed text `error="No`: quote a whole attribute value'),
    ("analytics of a variant the field lacks", HEAD + "  PlayerUpdate wire=player.update dispatch=store"
     " analytics=status.Paused:player.paused\n    status: PlayerStatus\n",
     "commands.schema:6: command kind `player.update`: analytics `status.Paused`: `status` holds no variant "
     "`Paused`"),
    ("analytics of a missing field", HEAD + "  Exit wire=exit dispatch=store analytics=status.Idle:exit.idle\n",
     "commands.schema:6: command kind `exit`: analytics `status.Idle` names no field.Variant of the kind"),
    ("two analytics events", HEAD + "  Exit wire=exit dispatch=store analytics=exit.a,exit.b\n",
     "commands.schema:6: command kind `exit`: one analytics event, or one per variant of a field"),
    ("an event beside variant events", HEAD + "  PlayerUpdate wire=player.update dispatch=store"
     " analytics=status.Idle:player.idle,player.any\n    status: PlayerStatus\n",
     "commands.schema:6: command kind `player.update`: one analytics event, or one per variant of a field"),
    ("unknown store handler", HEAD + "  Exit wire=exit dispatch=store store=recorder,window\n",
     "commands.schema:6: command kind `exit`: unknown store handler `window`"),
    ("store handler of a consumed kind", HEAD + "  Exit wire=exit dispatch=inline store=root\n",
     "commands.schema:6: command kind `exit`: store= on a kind that never reaches the store"),
    ("facts on another enumeration", HEAD + "  Exit wire=exit dispatch=store\nenum Other\n  One dispatch=task\n",
     "commands.schema:8: `dispatch` is a fact of command kinds, not of `Other.One`"),
    ("attribute given twice", HEAD + "  Exit wire=exit dispatch=store\n      dispatch=task\n",
     "commands.schema:7: attribute `dispatch` given twice"),
]


def model(commands_text):
    return commands_gen.Model(commands_text, "commands.schema", HERE)


def run_checks():
    failures = 0
    for name, text, expected in CHECKS:
        try:
            model(text)
            got = "(accepted)"
        except commands_gen.GenError as e:
            got = str(e)
        if got != expected:
            print(f"FAIL {name}: expected {expected!r}, got {got!r}")
            failures += 1
    return failures


def run_undecided_build():
    """The generator as the build runs it, on a command schema whose one kind
    lacks its decision: it exits non-zero and names the kind."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(HERE, "mini_store.schema"), encoding="utf-8") as f:
            store = f.read()
        with open(os.path.join(folder, "mini_store.schema"), "w", encoding="utf-8") as f:
            f.write(store)
        commands = COMMANDS.replace(" dispatch=task analytics=menu.shown", " analytics=menu.shown")
        assert commands != COMMANDS
        path = os.path.join(folder, "commands.schema")
        with open(path, "w", encoding="utf-8") as f:
            f.write(commands)
        run = subprocess.run([sys.executable, os.path.join(os.path.dirname(HERE), "commands_gen.py"),
                              "--commands-schema", path, "--out", os.path.join(folder, "out")],
                             capture_output=True, text=True)
        expected = ("commands_gen: commands.schema:18: command kind `request.context_menu.show` has no "
                    "dispatch= decision (store, task, inline, task+store, store+task)\n")
        if run.returncode == 0 or run.stderr != expected or os.path.exists(os.path.join(folder, "out")):
            print(f"FAIL undecided kind: exit {run.returncode}, stderr {run.stderr!r}, expected {expected!r}")
            return 1
    return 0


def run_golden(rebaseline):
    files = commands_gen.generate(model(COMMANDS))
    files["tests/command_samples.hpp"] = commands_gen.emit_samples(model(COMMANDS))
    golden = os.path.join(HERE, "golden")
    failures = 0
    for rel, content in sorted(files.items()):
        path = os.path.join(golden, rel)
        if rebaseline:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
            continue
        try:
            with open(path, encoding="utf-8") as f:
                expected = f.read()
        except FileNotFoundError:
            expected = None
        if expected != content:
            print(f"FAIL golden {rel} differs (run with --rebaseline after an intended change)")
            failures += 1
    return failures


def main():
    rebaseline = "--rebaseline" in sys.argv
    failures = run_checks() + run_undecided_build() + run_golden(rebaseline)
    print("ok" if not failures else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
