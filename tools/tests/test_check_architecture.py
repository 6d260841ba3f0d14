#!/usr/bin/env python3
"""The architecture page's check on a small tree of its own: the page that
matches passes, and each kind of stale row or word fails, naming it.

Run: python3 -m unittest discover -s tools/tests   (tools/ci.d/architecture.sh)"""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_architecture  # noqa: E402

FILES = {
    "desktop/foundation/zevrat-clock/CMakeLists.txt": "zevrat_library(zevrat-clock SOURCES src/clock.cpp)\n",
    "desktop/foundation/zevrat-clock/src/clock.cpp": 'log("Clock {} started at {}", name, when);\n',
    "desktop/zevrat/src/process/main/runtime/actors/tick/tick_actor.cpp": 'fail("Tick queue is full");\n',
}

PAGE = """\
# how the pieces fit

## Actors

| actor | owns | inbox |
|---|---|---|
| tick (`actors/tick/tick_actor.cpp`) | the ticks | 16; full: "Tick queue is full" |

## Where things live

| part | folders |
|---|---|
| the clock, which logs "Clock <name> started at <time>" | `desktop/foundation/zevrat-clock` |
"""


class ArchitectureCheck(unittest.TestCase):
    def check(self, page, extra_files=None):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**FILES, **(extra_files or {})}.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            os.makedirs(os.path.join(root, "docs"))
            with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(page))
            return check_architecture.problems(root)

    def test_a_page_that_matches_the_tree_passes(self):
        self.assertEqual(self.check(PAGE), [])

    def test_each_stale_row_or_word_is_named(self):
        cases = [
            ("a file that is gone",
             PAGE.replace("tick_actor.cpp", "tock_actor.cpp"),
             ["line 7: no file or folder `actors/tick/tock_actor.cpp`"]),
            ("a library folder that is gone",
             PAGE.replace("zevrat-clock`", "zevrat-clock`, `-calendar`"),
             ["line 13: no folder or target `zevrat-calendar`"]),
            ("a log text no source holds",
             PAGE.replace("Tick queue is full", "Tick queue overflowed"),
             ['line 7: no source holds "Tick queue overflowed"']),
            ("a placeholder text whose fixed part changed",
             PAGE.replace("started at", "began at"),
             ['line 13: no source holds "Clock <name> began at <time>"']),
            ("yet",
             PAGE.replace("| the ticks |", "| the ticks (no alarms yet) |"),
             ['line 7: "yet" outside a section for future work']),
            ("stand-in and planned",
             PAGE.replace("# how the pieces fit", "# how the pieces fit\n\nThe tick actor is a stand-in; alarms are planned."),
             ['line 3: "stand-in" outside a section for future work',
              'line 3: "planned" outside a section for future work']),
            ("a library folder without a row", PAGE.replace("`desktop/foundation/zevrat-clock`", "`tools/`"),
             ["no row for the library folder desktop/foundation/zevrat-clock",
              "line 13: no file or folder `tools/`"]),
        ]
        for name, page, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.check(page), expected)

    def test_future_work_may_say_what_is_to_come(self):
        page = PAGE + "\n## Future work\n\nAlarms are planned, and not there yet.\n"
        self.assertEqual(self.check(page), [])

    def test_patterns_and_generated_files_are_not_paths(self):
        page = PAGE.replace("| the ticks |", "| the ticks (`include/zevrat/<name>/*.hpp`, "
                            "`<zevrat/store/generated/command_facts.hpp>`, `zevrat://app`) |")
        self.assertEqual(self.check(page), [])


if __name__ == "__main__":
    unittest.main()
