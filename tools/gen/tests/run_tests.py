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
import messages_gen  # noqa: E402
import zevrat_gen  # noqa: E402
from schema_refusals import refusal_failures  # noqa: E402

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
    return refusal_failures("check", [(name, lambda t: zevrat_gen.parse(t, "t"), text, expected)
                                      for name, text, expected in CHECKS])


MESSAGES = "namespace m\n"

# Message schemas: what messages_gen refuses, and what the store generator
# refuses of the message forms.
MESSAGE_CHECKS = [
    ("enumeration without a tagging", messages_gen.load, MESSAGES + "enum E\n  A\n",
     "m:2: enumeration `E` of a message schema must be `external` or name its `tag=`"),
    ("tuple variant of an internally tagged enumeration", messages_gen.load,
     MESSAGES + "enum E tag=kind\n  A tuple\n    x: u8\n",
     "m:3: an internally tagged variant has plain fields: `E.A`"),
    ("entity", messages_gen.load, MESSAGES + "entity R kind=1 at=root\n",
     "m:2: a message schema has no entities"),
    ("tuple without a value", messages_gen.load, MESSAGES + "enum E external\n  A tuple\n",
     "m:3: tuple variant `E.A` carries no value"),
    ("struct with fields", messages_gen.load, MESSAGES + "enum E external\n  A struct\n    x: u8\n",
     "m:3: `struct` is for a variant without fields: `E.A`"),
    ("shared alternative that differs", messages_gen.load,
     MESSAGES + "enum E external variants=v\n  A tuple\n    x: u8\nenum F external variants=v\n  A tuple\n    x: u32\n",
     "m:6: `A` differs from the alternative of the same name in namespace `v`"),
    ("malformed pair", messages_gen.load, MESSAGES + "record R\n  p: pair<u8>\n",
     "m:3: malformed type `pair<u8>`"),
    ("external enumeration in a store schema", zevrat_gen.parse_store,
     PRELUDE + "enum E external\n  A\n", "t:4: `external` is for message schemas: `E`"),
]


def message_check_tests():
    def named(load):
        return lambda t: load(t, "m" if load is messages_gen.load else "t")
    return refusal_failures("message check", [(name, named(load), text, expected)
                                              for name, load, text, expected in MESSAGE_CHECKS])


def message_header_test():
    """The forms of one small message schema, as the JSON runtime is called."""
    schema = messages_gen.load(MESSAGES + "enum E external variants=v json=Other\n  U\n  S struct\n"
                               "  One tuple\n    x: u8\n  Two tuple\n    a: i64\n    b: pair<f32,path>\n"
                               "  P type=Q\n    s: shared<string>?\n", "m")
    text = messages_gen.emit_header(schema, "m.schema")
    expected = [
        'static constexpr auto def = external("Other",',
        'unit<::m::v::U>("U", "U"),',
        'with_fields<::m::v::S>("S", "S"),',
        'holds("One", &::m::v::One::x, "One"),',
        'positional<::m::v::Two>("Two", "Two", field("0", &::m::v::Two::a), field("1", &::m::v::Two::b)),',
        'with_fields<::m::v::Q>("P", "P", field("s", &::m::v::Q::s)));',
        "std::pair<float, ::std::filesystem::path> b {};",
        "std::optional<std::shared_ptr<std::string const>> s {};",
        "struct E : std::variant<v::U, v::S, v::One, v::Two, v::Q> {",
    ]
    # Internally tagged: the tag inside the object, beside the fields.
    internal = messages_gen.emit_header(
        messages_gen.load(MESSAGES + "enum I tag=kind variants=w\n  Plain\n    x: u8\n  Bare\n", "m"), "m.schema")
    expected_internal = [
        'static constexpr auto def = tagged("I", "kind",',
        'with_fields<::m::w::Plain>("Plain", "Plain", field("x", &::m::w::Plain::x)),',
        'unit<::m::w::Bare>("Bare", "Bare"));',
    ]
    failures = [f"message header: missing `{line}`" for line in expected if line not in text]
    failures += [f"message header: missing `{line}`" for line in expected_internal if line not in internal]
    # A shared value compares by address: its holder gets no operator==.
    if "bool operator==(Q const&)" in text or "bool operator==(Two const&)" not in text:
        failures.append("message header: operator== given to the wrong alternatives")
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
    failures = (golden_test(rebaseline) + check_tests() + message_check_tests() + message_header_test()
                + write_only_if_changed_test())
    for failure in failures:
        print(failure)
    print("rebaselined" if rebaseline else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
