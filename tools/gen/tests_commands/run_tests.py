#!/usr/bin/env python3
"""Tests of the command generator.

- Golden: the output for mini_store.schema and mini_commands.schema must equal
  the files under golden/. Run with --rebaseline to rewrite them after an
  intended change.
- Checks: each broken command schema below is refused with its exact message.
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import commands_gen  # noqa: E402

with open(os.path.join(HERE, "mini_store.schema"), encoding="utf-8") as f:
    STORE = f.read()
with open(os.path.join(HERE, "mini_commands.schema"), encoding="utf-8") as f:
    COMMANDS = f.read()

HEAD = "namespace zevrat::store::commands\nrecord GenericCommand\n  kind: CommandKind\nenum CommandKind\n"
FULL = "  PlayerUpdate wire=player.update\n    time: f64\n    status: PlayerStatus\n"

CHECKS = [
    ("kind without a wire name", HEAD + FULL + "  Exit\n",
     "commands.schema:8: command kind `Exit` needs wire=<dotted name>"),
    ("variant named against its wire name", HEAD + FULL + "  Leave wire=exit\n",
     "commands.schema:8: command kind `Leave` must be named `Exit`"),
    ("wire name twice", HEAD + FULL + "  Exit wire=exit\n  Exit2 wire=exit\n",
     "commands.schema:9: command name `exit` given twice"),
    ("store type missing", HEAD + "  Exit wire=exit\n    status: Status\n",
     "commands.schema:6: unknown type `Status` in `CommandKind.status`"),
]


def model(commands_text):
    return commands_gen.Model(STORE, commands_text, "store.schema", "commands.schema")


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
    failures = run_checks() + run_golden(rebaseline)
    print("ok" if not failures else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
