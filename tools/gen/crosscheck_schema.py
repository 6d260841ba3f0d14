#!/usr/bin/env python3
"""Compares the store schema with the reference tables of the serialized types.

Usage: crosscheck_schema.py [--schema-dir DIR] [--reference FILE] [--accepted FILE]

Reads reference/types.txt and reference/messages.txt (written by
extract_reference.py from the reference documents), parses store.schema (with
the files it includes), commands.schema and the message schemas (service
messages, IPC envelopes, sample packets, log lines, picker result) with the
generator's own parser, and compares every fact:
the ordered keys of records and struct variants, the variants of
enumerations and their indexes, wire names, tag keys and the field counts of
the array forms. Patch records and scope records are not declared in the
schema: their keys are derived from the entities the way the generator
derives them. Hand-written types (the rich-text document, the store's
envelopes) are read from their JSON descriptions in C++ (`record(...)` and
`tagged(...)` of the JSON runtime's declaration API): their keys, variants,
wire names and tag keys are compared; their value kinds and optional keys are
not.

reference/accepted.txt lists the differences that are accepted, one per line:
"<fact> <subject>: <reason>". A line "absent <pattern>: <reason>" accepts
every fact about the types that the pattern matches (fnmatch, on the type
name before "::") as long as the schema does not declare them at all; once a
type is declared, its facts are compared again. Exits 1 listing every
difference that is not accepted, and every accepted one that no longer
differs or matches nothing; exits 0 otherwise.
"""

import argparse
import fnmatch
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zevrat_gen as zg  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SCHEMA_DIR = os.path.join(ROOT, "desktop", "store", "schema")
# The message schemas (tools/gen/messages_gen.py), compared after the store's.
MESSAGE_SCHEMAS = [
    os.path.join(ROOT, "desktop", "zevrat", "schema", name)
    for name in ("ipc.schema", "local_capture.schema", "player.schema", "playback.schema", "source_detect.schema",
                 "task_worker.schema", "process.schema", "echo.schema")
] + [
    os.path.join(ROOT, "desktop", "media", "schema", "sample.schema"),
    os.path.join(ROOT, "desktop", "media", "schema", "capture.schema"),
    os.path.join(ROOT, "desktop", "media", "schema", "thumbnail.schema"),
    os.path.join(ROOT, "desktop", "foundation", "schema", "time.schema"),
    os.path.join(ROOT, "desktop", "foundation", "schema", "shared_pool.schema"),
    os.path.join(ROOT, "desktop", "foundation", "schema", "log.schema"),
    os.path.join(ROOT, "desktop", "utilities", "schema", "screen_picker.schema"),
]
# Headers with hand-written JSON descriptions of serialized types.
DESCRIBED = [
    os.path.join(ROOT, "desktop", "rich-text", "zevrat-rich-text", "include", "zevrat", "rich_text", "rich_text.hpp"),
    os.path.join(ROOT, "desktop", "store", "zevrat-store", "include", "zevrat", "store", "store_json.hpp"),
]


class Any:
    """A fact the source does not state: agrees with every reference value."""


ANY = Any()


class View:
    """What the schemas say, in the reference file's terms."""

    def __init__(self):
        self.keys = {}  # "T" or "E::V" -> [keys]
        self.optional = {}  # "T" or "E::V" -> [keys of optional fields]
        self.kinds = {}  # "T" or "E::V" -> [value kind of each field]
        self.variants = {}  # "E" -> [names]
        self.wire = {}  # "E::V" -> wire name
        self.tag = {}  # "E" -> tag key
        self.kind = {}  # "T" -> record | enum | entity


def wire_key(field):
    return field.attrs.get("json") if isinstance(field.attrs.get("json"), str) else field.name


SCALARS = {"string", "bool", "f64", "i32", "u32", "u64"}
# Schema types that the reference names by another kind.
KIND_ALIASES = {"usize": "u64"}


def value_kind(schema, t):
    """A field type in the reference's words: a scalar, else "?" (containers
    and named types are not compared)."""
    while t.kind in ("opt", "box", "shared"):
        t = t.arg
    if t.kind in ("list", "map", "pair"):
        return "?"
    if t.arg in schema.externs:
        return "*"  # a hand-written type: its written form may be a scalar (LSeq is a string)
    name = KIND_ALIASES.get(t.arg, t.arg)
    return name if name in SCALARS else "?"


def short_name(name):
    return name.rsplit(".", 1)[-1]


def add_schema(view, schema):
    for decl in schema.decls:
        # Texts name a type without its namespace; where two namespaces
        # declare one name, the first declaration speaks for both.
        name = short_name(decl.name)
        if name in view.kind:
            continue
        view.kind[name] = decl.what
        if decl.what in ("record", "entity"):
            view.keys[name] = [wire_key(f) for f in decl.fields]
            view.optional[name] = [wire_key(f) for f in decl.fields if f.type.kind == "opt"]
            view.kinds[name] = [value_kind(schema, f.type) for f in decl.fields]
            continue
        view.variants[name] = [v.name for v in decl.variants]
        tag = decl.attrs.get("tag")
        if "external" not in decl.attrs:
            view.tag[name] = tag if isinstance(tag, str) else schema.tag
        for v in decl.variants:
            subject = f"{name}::{v.name}"
            view.keys[subject] = [wire_key(f) for f in v.fields]
            view.optional[subject] = [wire_key(f) for f in v.fields if f.type.kind == "opt"]
            view.kinds[subject] = [value_kind(schema, f.type) for f in v.fields]
            wire = v.attrs.get("wire")
            view.wire[subject] = wire if isinstance(wire, str) else v.name
    # Patches, scopes and the scope enumeration come from the entities.
    entities = sorted((d for d in schema.decls if d.what == "entity"), key=lambda d: int(d.attrs["kind"]))
    if not entities:
        return
    for e in entities:
        keys = []
        kinds = []
        for f in e.fields:
            k = wire_key(f)
            if f.type.kind == "map":
                keys += [k, k + "_minsert", k + "_mremove"]
                kinds += ["?"] * 3
            elif f.type.kind == "list":
                keys += [k + "_linsert", k + "_lremove", k + "_lappend", k]
                kinds += ["?"] * 4
            else:
                keys.append(k)
                kinds.append(value_kind(schema, f.type))
        view.keys.setdefault(e.name + "Patch", keys)
        view.kinds.setdefault(e.name + "Patch", kinds)
        view.kind.setdefault(e.name + "Patch", "patch")
        view.tag.setdefault(e.name + "Patch", schema.patch_kind_tag)
        scope = [s for s in e.attrs.get("scope", "").split(",") if s] if isinstance(e.attrs.get("scope"), str) else []
        view.keys.setdefault(e.name + "Scope", scope)
        view.kinds.setdefault(e.name + "Scope", ["string"] * len(scope))
        view.kind.setdefault(e.name + "Scope", "scope")
        view.keys.setdefault(f"Scope::{e.name}", scope)
        view.wire.setdefault(f"Scope::{e.name}", e.name)
    view.variants.setdefault("Scope", [e.name for e in entities])
    view.tag.setdefault("Scope", schema.tag)
    view.kind.setdefault("Scope", "enum")
    view.variants.setdefault("PatchKind", [e.name for e in entities])
    view.tag.setdefault("PatchKind", schema.patch_kind_tag)
    view.kind.setdefault("PatchKind", "enum")


def balanced(text, start):
    """The text between the parenthesis at `start` and its match."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[start + 1:i]
    return text[start + 1:]


def add_described(view, path):
    """The types that a C++ header describes by hand for the JSON runtime."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in re.finditer(r"def\s*=\s*(record|tagged)\(", text):
        body = balanced(text, m.end() - 1)
        name = re.match(r'\s*"(\w+)"', body)
        if not name or name.group(1) in view.kind:
            continue
        name = name.group(1)
        if m.group(1) == "record":
            view.kind[name] = "record"
            view.keys[name] = re.findall(r'\bfield\("(\w+)"', body)
            view.optional[name] = view.kinds[name] = ANY
            continue
        view.kind[name] = "enum"
        tag = re.match(r'\s*"\w+"\s*,\s*"(\w+)"', body)
        view.tag[name] = tag.group(1) if tag else ANY
        view.variants[name] = []
        for v in re.finditer(r'\b(?:wraps|unit|with_fields)<[^>]*>\(\s*"([^"]*)"(?:\s*,\s*"([^"]*)")?', body):
            wire, declared = v.group(1), v.group(2) or v.group(1)
            view.variants[name].append(declared)
            subject = f"{name}::{declared}"
            view.wire[subject] = wire
            view.keys[subject] = view.optional[subject] = view.kinds[subject] = ANY


def load_schema(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if os.path.basename(path) == "commands.schema":
        # Its own attributes (the kinds' facts, `redact`) do not touch key
        # orders: parsed without validation, with the store it includes.
        return zg.parse(text, os.path.basename(path), os.path.dirname(os.path.abspath(path)), zg.Schema())
    return zg.parse(text, os.path.basename(path), os.path.dirname(os.path.abspath(path)))


LINE = re.compile(r"^(\w+) (\S+)(?: \[(\d+)\])? =(?: (.*))?$")


def read_reference(path):
    """Returns {(fact, subject): [values]} (several values where the sources
    disagree)."""
    facts = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line or line.startswith("#") or line.startswith("disagree "):
                continue
            m = LINE.match(line)
            if not m:
                raise SystemExit(f"{path}: malformed line `{line}`")
            facts.setdefault((m.group(1), m.group(2)), []).append(m.group(4) or "")
    return facts


def read_accepted(path):
    accepted = {}
    if not os.path.exists(path):
        return accepted
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            # The subject may name a variant (`E::V`): the reason follows ": ".
            head, sep, reason = line.partition(": ")
            words = head.split()
            if not sep or len(words) != 2 or not reason.strip():
                raise SystemExit(f"{path}:{number}: expected `<fact> <subject>: <reason>`")
            accepted[(words[0], words[1])] = reason.strip()
    return accepted


def actual(view, fact, subject):
    """The schema's value of one fact, or None when the schema lacks the
    subject."""
    if fact == "keys":
        v = view.keys.get(subject)
        return v if v is None or v is ANY else " ".join(v)
    if fact == "optional":
        v = view.optional.get(subject)
        return v if v is None or v is ANY else " ".join(v)
    if fact == "kinds":
        v = view.kinds.get(subject)
        return v if v is None or v is ANY else " ".join(v)
    if fact == "count":
        v = view.keys.get(subject)
        return v if v is None or v is ANY else str(len(v))
    if fact == "variants":
        v = view.variants.get(subject)
        return None if v is None else " ".join(v)
    if fact == "index":
        enum, _, name = subject.partition("::")
        v = view.variants.get(enum)
        if v is None or name not in v:
            return None
        return str(v.index(name))
    if fact == "wire":
        return view.wire.get(subject)
    if fact == "tag":
        return view.tag.get(subject)
    raise SystemExit(f"unknown fact `{fact}` in the reference")


def compare(view, reference, accepted):
    differences = []
    for (fact, subject), values in sorted(reference.items()):
        have = actual(view, fact, subject)
        if have is ANY:
            continue
        if fact == "kinds" and have is not None:
            # "?" stands for a kind the reference's wording left unclear.
            mine = have.split()
            values = [v for v in values if len(v.split()) == len(mine)] or values
            fits = [v for v in values if all(w in ("?", m) or m == "*" for w, m in zip(v.split(), mine))
                    and len(v.split()) == len(mine)]
            if fits:
                have = fits[0]
        if have is not None and have in values:
            if len(values) > 1:
                print(f"note: {fact} {subject}: the reference disagrees with itself; the schema follows `{have}`")
            continue
        want = " | ".join(f"`{v}`" for v in values)
        if have is None:
            differences.append(((fact, subject), f"{fact} {subject}: not in the schema (reference {want})"))
        else:
            differences.append(((fact, subject), f"{fact} {subject}: schema `{have}`, reference {want}"))
    return differences


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema-dir", default=SCHEMA_DIR)
    parser.add_argument("--reference", nargs="*", help="reference files (default: reference/types.txt and "
                        "reference/messages.txt of the schema folder)")
    parser.add_argument("--accepted")
    parser.add_argument("--described", nargs="*", help="headers with hand-written JSON descriptions")
    parser.add_argument("--messages", nargs="*", help="message schemas")
    args = parser.parse_args(argv[1:])
    reference_paths = args.reference or [os.path.join(args.schema_dir, "reference", name)
                                         for name in ("types.txt", "messages.txt")]
    accepted_path = args.accepted or os.path.join(args.schema_dir, "reference", "accepted.txt")
    view = View()
    try:
        for name in ("store.schema", "commands.schema"):
            path = os.path.join(args.schema_dir, name)
            if os.path.exists(path):
                add_schema(view, load_schema(path))
    except zg.SchemaError as e:
        print(f"schema: {e}")
        return 1
    try:
        for path in MESSAGE_SCHEMAS if args.messages is None else args.messages:
            add_schema(view, zg.parse(open(path, encoding="utf-8").read(), os.path.basename(path)))
    except zg.SchemaError as e:
        print(f"schema: {e}")
        return 1
    for path in DESCRIBED if args.described is None else args.described:
        add_described(view, path)
    reference = {}
    for path in reference_paths:
        if os.path.exists(path):
            for key, values in read_reference(path).items():
                reference.setdefault(key, []).extend(v for v in values if v not in reference.get(key, []))
    accepted = read_accepted(accepted_path)
    failed = False
    used = set()
    absent = [k for k in accepted if k[0] == "absent"]
    for key, text in compare(view, reference, accepted):
        if key in accepted:
            used.add(key)
            continue
        type_name = key[1].split("::")[0]
        pattern = next((a for a in absent if fnmatch.fnmatchcase(type_name, a[1])), None)
        if pattern is not None and type_name not in view.kind:
            used.add(pattern)
            continue
        print(text)
        failed = True
    for key in sorted(set(accepted) - used):
        print(f"{key[0]} {key[1]}: accepted as a difference but the schema now agrees; remove it from accepted.txt")
        failed = True
    if not failed:
        print(f"schema agrees with {len(reference)} reference facts ({len(used)} accepted differences)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
