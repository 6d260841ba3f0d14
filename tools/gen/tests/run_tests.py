#!/usr/bin/env python3
"""Tests of the schema generator.

- Golden: the generator's output for mini.schema must equal the files under
  golden/. Run with --rebaseline to rewrite them after an intended change.
- Checks: each broken schema in the table below must be refused with its
  exact message.
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import zevrat_gen  # noqa: E402

PRELUDE = "namespace t\nentity Root kind=1 at=root\n  x: i32\n"

CHECKS = [
    ("unknown type", PRELUDE + "record A\n  b: Missing\n",
     "t:5: unknown type `Missing` in `A.b`"),
    ("unknown type inside a list", PRELUDE + "record A\n  b: list<Gone?>\n",
     "t:5: unknown type `Gone` in `A.b`"),
    ("duplicate type", PRELUDE + "record A\nenum A\n  X\n",
     "t:5: duplicate type `A`"),
    ("duplicate field", PRELUDE + "record A\n  b: i32\n  b: bool\n",
     "t:6: duplicate field `A.b`"),
    ("duplicate variant", PRELUDE + "enum E\n  X\n  X\n",
     "t:6: duplicate variant `E.X`"),
    ("cycle without a box", PRELUDE + "record A\n  b: B\nrecord B\n  a: A?\n",
     "schema: type cycle without a box: A -> B -> A"),
    ("map cycle without a box", PRELUDE + "record A\n  m: map<A>\n",
     "schema: type cycle without a box: A -> A"),
    ("scope that misses a path id", PRELUDE.replace("  x: i32\n", "  items: map<Item>\n")
     + "entity Item kind=2 at=Root.items[item_id] scope=other_id\n  id: string\n",
     "t:4: scope of `Item` must carry the ids of its path: item_id"),
    ("place that is not a field", PRELUDE + "entity Item kind=2 at=Root.items[item_id] scope=item_id\n",
     "t:4: `Root.items` is not a field of type map<Item>"),
    ("kinds with a gap", PRELUDE + "entity Other kind=3 at=Root.x\n",
     "schema: entity kinds must number 1 to N without gaps"),
    ("default of the wrong kind", PRELUDE + "record A\n  b: bool = 3\n",
     "t:5: default of `A.b`: expected true or false"),
    ("unknown attribute", PRELUDE + "record A\n  b: i32 unsave\n",
     "t:5: unknown attribute `unsave`"),
    ("late type held by value", PRELUDE + "extern L n::L <n/l.hpp> late\nrecord A\n  l: L?\n",
     "t:6: `L` is complete only after the schema's types: hold it in a box in `A.l`"),
    ("default that is no variant", PRELUDE + "record A\n  m: M = Slow\nenum M\n  Fast\n",
     "t:5: default of `A.m`: expected a variant of `M`"),
]


def golden_test(rebaseline):
    with open(os.path.join(HERE, "mini.schema"), encoding="utf-8") as f:
        schema = zevrat_gen.parse(f.read(), "mini.schema")
    files = zevrat_gen.generate(schema, "tools/gen/tests/mini.schema")
    golden = os.path.join(HERE, "golden")
    failures = []
    for rel, content in sorted(files.items()):
        path = os.path.join(golden, rel)
        if rebaseline:
            zevrat_gen.write_if_changed(path, content)
            continue
        try:
            with open(path, encoding="utf-8") as f:
                expected = f.read()
        except FileNotFoundError:
            expected = None
        if expected != content:
            failures.append(f"golden: {rel} differs from the generator's output (run with --rebaseline)")
    return failures


def check_tests():
    failures = []
    for name, text, expected in CHECKS:
        try:
            zevrat_gen.parse(text, "t")
            failures.append(f"check '{name}': accepted, expected `{expected}`")
        except zevrat_gen.SchemaError as e:
            if str(e) != expected:
                failures.append(f"check '{name}': got `{e}`, expected `{expected}`")
    return failures


def write_only_if_changed_test():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "a", "f.hpp")
        if not zevrat_gen.write_if_changed(path, "x"):
            failures.append("write_if_changed: a new file was not written")
        if zevrat_gen.write_if_changed(path, "x"):
            failures.append("write_if_changed: an unchanged file was rewritten")
        if os.path.exists(path + ".tmp"):
            failures.append("write_if_changed: left its .tmp behind")
    return failures


def main():
    rebaseline = "--rebaseline" in sys.argv[1:]
    failures = golden_test(rebaseline) + check_tests() + write_only_if_changed_test()
    for failure in failures:
        print(failure)
    print("rebaselined" if rebaseline else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
