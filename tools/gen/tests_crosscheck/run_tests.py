#!/usr/bin/env python3
"""Tests of extract_reference.py and crosscheck_schema.py on small inputs:
the table shapes the extraction reads, and the differences, accepted
differences and stale acceptances that the cross-check reports."""

import os
import subprocess
import sys
import tempfile
import unittest

GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

DOCUMENT = """# Section 1.1: Records

`Point`: a point.

| Pos | Key | JSON value | Presence |
|---|---|---|---|
| 0 | `x` | signed 32-bit integer | required |
| 1 | `label` | string or null | optional |

`Shape` is tagged by `kind`. Array form "struct variant Shape::Circle with 1 element".

| Index | Tag | Variant | Fields in declaration order |
|---|---|---|---|
| 0 | `dot` | `Dot` | none |
| 1 | `circle` | `Circle` | `radius`: 64-bit float |

# Section 1.2: Not read

`Point`: "y" (string), "x" (i32).

# Section 1.3: Again

`Point`: "x" (i32), "label" (string).
"""

SCHEMA = """namespace t
tag kind

record Point
  x: i32
  label: string?

enum Shape
  Dot wire=dot
  Circle wire=circle
    radius: f64
"""


def run(*args):
    p = subprocess.run([sys.executable, *args], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


class Extraction(unittest.TestCase):
    def test_tables_prose_and_expectations(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "doc.md"), "w") as f:
                f.write(DOCUMENT)
            out = os.path.join(d, "types.txt")
            code, text = run(os.path.join(GEN, "extract_reference.py"), d, out, "1.1", "1.3")
            self.assertEqual(code, 0, text)
            with open(out) as f:
                lines = [line for line in f.read().splitlines() if not line.startswith("#")]
            self.assertEqual(lines, [
                "count Shape::Circle = 1",
                "index Shape::Circle = 1",
                "index Shape::Dot = 0",
                "keys Point = x label",
                "keys Shape::Circle = radius",
                "keys Shape::Dot =",
                "kinds Point = i32 string",
                "kinds Shape::Circle = f64",
                "optional Point = label",
                "optional Shape::Circle =",
                "tag Shape = kind",
                "variants Shape = Dot Circle",
                "wire Shape::Circle = circle",
                "wire Shape::Dot = dot",
            ])

    def test_a_section_that_is_not_found_fails(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "doc.md"), "w") as f:
                f.write(DOCUMENT)
            code, text = run(os.path.join(GEN, "extract_reference.py"), d, os.path.join(d, "o"), "9.9")
            self.assertEqual(code, 1)
            self.assertIn("sections not found: 9.9", text)


class CrossCheck(unittest.TestCase):
    def check(self, reference, accepted="", schema=SCHEMA, described=""):
        with tempfile.TemporaryDirectory() as d:
            header = os.path.join(d, "described.hpp")
            with open(header, "w") as f:
                f.write(described)
            os.mkdir(os.path.join(d, "reference"))
            with open(os.path.join(d, "store.schema"), "w") as f:
                f.write(schema)
            with open(os.path.join(d, "reference", "types.txt"), "w") as f:
                f.write(reference)
            with open(os.path.join(d, "reference", "accepted.txt"), "w") as f:
                f.write(accepted)
            return run(os.path.join(GEN, "crosscheck_schema.py"), "--schema-dir", d, "--described", header)

    def test_agreement(self):
        code, text = self.check("keys Point = x label\nvariants Shape = Dot Circle\nwire Shape::Dot = dot\n"
                                "optional Point = label\nkinds Point = i32 ?\ncount Shape::Circle = 1\n")
        self.assertEqual(code, 0, text)

    def test_every_difference_is_listed(self):
        code, text = self.check("keys Point = label x\nvariants Shape = Circle Dot\ntag Shape = type\n"
                                "kinds Point = f64 string\nkeys Line = a b\n")
        self.assertEqual(code, 1)
        self.assertIn("keys Point: schema `x label`, reference `label x`", text)
        self.assertIn("variants Shape: schema `Dot Circle`, reference `Circle Dot`", text)
        self.assertIn("tag Shape: schema `kind`, reference `type`", text)
        self.assertIn("kinds Point: schema `i32 string`, reference `f64 string`", text)
        self.assertIn("keys Line: not in the schema (reference `a b`)", text)

    def test_disagreeing_sources_need_one_match(self):
        code, text = self.check("keys Point [1] = x label\nkeys Point [2] = label x\n")
        self.assertEqual(code, 0, text)
        self.assertIn("the reference disagrees with itself", text)

    def test_accepted_and_stale_acceptances(self):
        code, text = self.check("keys Point = label x\n", "keys Point: the order of the wire form\n")
        self.assertEqual(code, 0, text)
        code, text = self.check("keys Point = x label\n", "keys Point: the order of the wire form\n")
        self.assertEqual(code, 1)
        self.assertIn("accepted as a difference but the schema now agrees", text)

    def test_absent_patterns_cover_undeclared_types_only(self):
        code, text = self.check("keys Line = a b\nkeys Lines = c\n", "absent Line*: drawn elsewhere\n")
        self.assertEqual(code, 0, text)
        code, text = self.check("keys Point = y\n", "absent Poi*: drawn elsewhere\n")
        self.assertEqual(code, 1)
        self.assertIn("keys Point: schema `x label`, reference `y`", text)

    def test_hand_written_descriptions(self):
        described = """
template<> struct Describe<Doc> {
    static constexpr auto def = record("Doc", field("selection", &Doc::selection),
        field("content", &Doc::content));
};
template<> struct Describe<Block> {
    static constexpr auto def = tagged("Block", "type", wraps<Para>("paragraph", "Paragraph"),
        wraps<List>("bullet-list", "BulletList"));
};
"""
        code, text = self.check("keys Doc = selection content\nkinds Doc = ? u64\noptional Doc = selection\n"
                                "variants Block = Paragraph BulletList\nwire Block::BulletList = bullet-list\n"
                                "tag Block = type\n", described=described)
        self.assertEqual(code, 0, text)
        code, text = self.check("keys Doc = content selection\nwire Block::BulletList = bullet_list\n", described=described)
        self.assertEqual(code, 1)
        self.assertIn("keys Doc: schema `selection content`, reference `content selection`", text)
        self.assertIn("wire Block::BulletList: schema `bullet-list`, reference `bullet_list`", text)

    def test_patches_and_scopes_come_from_entities(self):
        schema = SCHEMA + """
entity Root kind=1 at=root
  items: map<Item>
  tags: list<string>

entity Item kind=2 at=Root.items[item_id] scope=item_id
  id: string
"""
        code, text = self.check("keys RootPatch = items items_minsert items_mremove tags_linsert tags_lremove tags_lappend tags\n"
                                "keys ItemScope = item_id\nvariants Scope = Root Item\ntag ItemPatch = __patch_kind\n", schema=schema)
        self.assertEqual(code, 0, text)


if __name__ == "__main__":
    unittest.main()
