#!/usr/bin/env python3
"""Extracts the serialized types' key and variant tables from the reference
documents into one plain-text reference file.

Usage: extract_reference.py DOCS_DIR OUT_FILE SECTION...

DOCS_DIR holds the reference documents (markdown). Only the sections whose
heading number is named by SECTION are read (a heading line is
"# <word> <number>: <title>"). The reference documents are not part of the
repository; the reference file is, and tools/gen/crosscheck_schema.py compares
it with the schema on every test run.

What is read:
  - key tables: a table with a key column (and usually a position column),
    under a line that names the type (`Type`...) and optionally the variant
    ("Variant:" heading line, or a Variant/Record column of the table);
  - variant tables: a table with a variant column and a fields column, with
    optional index and tag (wire name) columns;
  - enumeration list tables and prose lines listing variants "in index order";
  - expectation texts "struct T with N elements" and
    "struct variant E::V with N elements";
  - tag keys ("`E`, tag key `type`", "Tag key `kind`").

Output lines (sorted, unique):
  keys T|E::V = k1 k2 ...            ordered keys of a record or variant
  variants E = V1 V2 ...             every variant of an enumeration, in order
  index E::V = N                     a variant's index
  wire E::V = name                   a variant's tag when it is not its name
  tag E = key                        the tag key of an enumeration
  count T|E::V = N                   number of fields given by an expectation
  optional T|E::V = k1 k2 ...        the keys that may be absent or null
  kinds T|E::V = K1 K2 ...           each key's value kind: string, bool, f64,
                                     i32, u32, u64, list, map, named (a
                                     declared type) or ? (not read)
When sections disagree about a fact, each distinct value is written with
"[n]" after the subject (n counts the distinct values) and a line
  disagree <fact> T
follows; the script prints where each value came from.
"""

import os
import re
import sys
from collections import defaultdict

HEADING = re.compile(r"^#\s+\S+\s+(\d+\.\d+):")
TYPE_NAME = r"[A-Z][A-Za-z0-9]*"
KEY_NAME = r"[a-z_][a-z0-9_]*"
LEAD_TYPE = re.compile(r"^\s*(?:[-*]\s+)?\*{0,2}`(" + TYPE_NAME + r")`")
VARIANT_HEADING = re.compile(r"^\s*\*{0,2}(" + TYPE_NAME + r")\*{0,2}:\s*$")
BACKTICKED = re.compile(r"`([^`]+)`")
QUOTED = re.compile(r"\"([^\"]+)\"")
STRUCT_COUNT = re.compile(r"struct (" + TYPE_NAME + r") with (\d+) elements?")
VARIANT_COUNT = re.compile(r"struct variant (" + TYPE_NAME + r")\s*::\s*(" + TYPE_NAME + r") with (\d+) elements?")
TAG_KEY = re.compile(r"[Tt]ag(?: key)? (?:is )?[`\"](\w+)[`\"]|tagged (?:internally )?by (?:the key )?[`\"](\w+)[`\"]")
INDEX_ORDER = re.compile(r"(?:variants|unit variants)[^:.]*?(?:index|declaration) order[^:]*?[:]?\s*(.*)$")

facts = defaultdict(lambda: defaultdict(list))  # fact -> subject -> [(value, where)]


def add(fact, subject, value, where):
    facts[fact][subject].append((value, where))


def cells(line):
    parts = line.strip().strip("|").split("|")
    return [p.strip() for p in parts]


def backticked_keys(cell):
    names = BACKTICKED.findall(cell)
    if not names:
        names = QUOTED.findall(cell)
    return [n for n in names if re.fullmatch(KEY_NAME, n)]


def field_keys(cell):
    """Keys of a fields cell: "`a`: type; `b`: type", "`a` (0), `b` (1)",
    "`x`, `y`: each an integer" or "`a`, `b`"; None when the cell names
    no key (it points elsewhere)."""
    if re.fullmatch(r"\s*(none|—|-|)\s*\.?", cell, re.I):
        return []
    key = r"[`\"]" + KEY_NAME + r"[`\"]"
    runs = re.findall(r"((?:" + key + r"\s*(?:,|and)\s*)*" + key + r")\s*(?::|\(\d+\))", cell)
    if runs:
        return [k for run in runs for k in re.findall(r"[`\"](" + KEY_NAME + r")[`\"]", run)]
    declared = re.findall(r"`(" + KEY_NAME + r")`\s*(?:,|;|$| and|\()", cell)
    if declared:
        return declared
    return backticked_keys(cell) or None


def first_type(cell):
    m = re.search(r"`(" + TYPE_NAME + r")`", cell)
    if m:
        return m.group(1)
    m = re.fullmatch(r"\**(" + TYPE_NAME + r")\**", cell.strip())
    return m.group(1) if m else None


def parse_position(cell):
    m = re.match(r"\s*(\d+)", cell)
    return int(m.group(1)) if m else None


class Context:
    def __init__(self):
        self.type = None
        self.variant = None
        self.shared = []  # further types whose variant the next table also gives


def read_section(lines, where):
    ctx = Context()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("|"):
            table = []
            while i < len(lines) and lines[i].startswith("|"):
                table.append(lines[i])
                i += 1
            read_table(table, ctx, where)
            continue
        read_prose(line, ctx, where)
        i += 1


def read_prose(line, ctx, where):
    if not line.strip():
        return
    for m in VARIANT_COUNT.finditer(line):
        add("count", f"{m.group(1)}::{m.group(2)}", m.group(3), where)
    for m in STRUCT_COUNT.finditer(line):
        add("count", m.group(1), m.group(2), where)
    lead = LEAD_TYPE.match(line)
    heading = VARIANT_HEADING.match(line)
    if heading:
        ctx.variant = heading.group(1)
        return
    if lead:
        ctx.type = lead.group(1)
        ctx.variant = None
        ctx.shared = []
        m = re.search(r"(?:single|one|only) variant,? `(" + TYPE_NAME + r")`", line)
        if m:
            ctx.variant = m.group(1)
        # "`A` (...) and `B` (...): each has the variant V with the same table"
        m = re.search(r"each has the variant `?(" + TYPE_NAME + r")`?", line)
        if m:
            ctx.variant = m.group(1)
            head = line[: m.start()]
            ctx.shared = [t for t in re.findall(r"`(" + TYPE_NAME + r")` \(", head) if t != ctx.type]
        # Only a tag key said of the type itself, close after its name.
        rest = line[lead.end():]
        if re.match(r"\s*:\s*\"", rest):
            # "`T`: "a" (kind), "b" (kind)...": the keys in written order.
            plain = re.sub(r"\([^()]*\)", "", rest)
            keys = [k for k in QUOTED.findall(plain) if re.fullmatch(KEY_NAME, k)]
            if keys:
                add("keys", ctx.type, " ".join(keys), where)
        tm = TAG_KEY.search(line[: lead.end() + 60])
        if tm:
            add("tag", ctx.type, tm.group(1) or tm.group(2), where)
        om = INDEX_ORDER.search(line)
        if om:
            rest = re.split(r"\.\s|;", om.group(1))[0]
            names = re.findall(r"`(" + TYPE_NAME + r")`(?:\s*\((\d+)\))?", rest)
            if len(names) >= 2:
                add("variants", ctx.type, " ".join(n for n, _ in names), where)
    else:
        # A table belongs to the type named just above it: any other
        # paragraph in between ends that type's reach.
        ctx.type = ctx.variant = None
        ctx.shared = []


def role(h):
    """The role of a table column, from its header."""
    h = h.lower().strip()
    if h in ("key", "field", "key or keys", "field key", "json key", "key(s)"):
        return "key"
    if h in ("index", "#", "position", "pos", "number"):
        return "pos"
    if h.startswith("tag key"):
        return "tagkey"
    if h in ("presence", "absence rule", "absent or null", "presence and meaning", "null", "absent"):
        return "presence"
    if h in ("store type", "held as", "held in memory as", "in memory"):
        return "held"
    if h in ("value kind", "json value", "json kind", "value"):
        return "value"
    if h.startswith("variants"):
        return "variants"
    if h == "variant keys":
        return "variantkeys"
    if h in ("variant", "name"):
        return "variant"
    if h in ("tag", "tag value", '"kind" value', "`kind` value", "`type` value", "written form") \
            or h.startswith("command kind (tag)") or h.startswith("`type` value"):
        return "tag"
    if h.startswith("fields") or h.startswith("keys") or h.startswith("id fields") \
            or h.startswith("elements after the name") or h.startswith("record keys"):
        return "fields"
    if h in ("enum", "enumeration", "type", "record", "record type", "patch type", "patch", "structure",
             "record (array-form name)", "patch structure", "node record") or h.startswith("record "):
        return "type"
    return None


def read_table(table, ctx, where):
    header = cells(table[0])
    has_rule = len(table) > 1 and re.match(r"^\|[\s:|-]+$", table[1])
    rows = [cells(r) for r in (table[2:] if has_rule else table[1:])]
    roles = {}
    for i, h in enumerate(header):
        r = role(h)
        if r and r not in roles:
            roles[r] = i
    if "key" in roles and "fields" not in roles:
        read_key_table(rows, ctx, where, roles["key"], roles.get("pos"), roles.get("variant"), roles.get("type"),
                       roles.get("presence"), roles.get("held", roles.get("value")))
    elif "variants" in roles and "type" in roles:
        read_enum_list_table(rows, where, roles)
    elif "variant" in roles or "tag" in roles:
        read_variant_table(rows, ctx, where, roles)
    elif "fields" in roles and "type" in roles:
        for row in rows:
            if len(row) <= max(roles["fields"], roles["type"]):
                continue
            name = first_type(row[roles["type"]])
            cell = row[roles["fields"]]
            if not name:
                continue
            if re.fullmatch(r"\d+", cell.strip()):
                add("count", name, cell.strip(), where)
                continue
            keys = field_keys(cell)
            if keys is not None:
                add("keys", name, " ".join(keys), where)
                add_field_facts(name, cell, keys, where)
    elif "tagkey" in roles and "type" in roles:
        read_tag_keys(rows, where, roles)


def add_field_facts(subject, cell, keys, where):
    """Kinds and optional keys of a fields cell written "`a`: kind; `b`:
    kind, optional", when every key has such a segment of its own."""
    segments = [seg for seg in re.split(r";\s*", cell) if seg.strip()]
    parsed = []
    for seg in segments:
        m = re.match(r"\s*[`\"](" + KEY_NAME + r")[`\"]\s*:\s*(.*)$", seg)
        if not m:
            return
        parsed.append((m.group(1), m.group(2)))
    if not parsed or [k for k, _ in parsed] != keys:
        return
    kinds = [kind_of(text) for _, text in parsed]
    kinds = [k if k in SCALAR_KINDS else "?" for k in kinds]
    if any(k != "?" for k in kinds):
        add("kinds", subject, " ".join(kinds), where)
    optional = [k for k, text in parsed if re.search(r"\b(optional|opt|or null)\b", text)]
    add("optional", subject, " ".join(optional), where)


def read_tag_keys(rows, where, roles):
    for row in rows:
        if len(row) <= max(roles["tagkey"], roles["type"]):
            continue
        name = first_type(row[roles["type"]])
        tag = BACKTICKED.findall(row[roles["tagkey"]]) or QUOTED.findall(row[roles["tagkey"]])
        if name and tag:
            add("tag", name, tag[0], where)


def read_enum_list_table(rows, where, roles):
    if "tagkey" in roles:
        read_tag_keys(rows, where, roles)
    for row in rows:
        if len(row) <= max(roles["type"], roles["variants"]):
            continue
        name = first_type(row[roles["type"]])
        cell = row[roles["variants"]]
        if not name:
            continue
        variants = []
        # "`A`; `B` with `f`: type; `C`" or "`A`, `B`" or "A (no fields), B".
        for part in re.split(r";\s*(?=`[A-Z])|,\s*(?=`?[A-Z])", cell):
            m = re.match(r"\s*`?(" + TYPE_NAME + r")`?", part)
            if not m:
                variants = []
                break
            variants.append(m.group(1))
            rest = part[m.end():]
            if rest.strip().startswith("with"):
                add("keys", f"{name}::{m.group(1)}", " ".join(re.findall(r"`(" + KEY_NAME + r")`\s*:", rest)), where)
            elif "(no fields)" in rest:
                add("keys", f"{name}::{m.group(1)}", "", where)
        if len(variants) >= 1 and not re.search(r"\bbelow\b|\.\.\.", cell):
            add("variants", name, " ".join(variants), where)
        if "variantkeys" in roles and roles["variantkeys"] < len(row):
            vk = row[roles["variantkeys"]]
            for m in re.finditer(r"`(" + TYPE_NAME + r")`:\s*([^;]*)", vk):
                add("keys", f"{name}::{m.group(1)}", " ".join(re.findall(r"`(" + KEY_NAME + r")`", m.group(2))), where)


def read_variant_table(rows, ctx, where, roles):
    by_enum = defaultdict(list)
    enum = ctx.type
    enum_col = roles.get("type")
    variant_col = roles.get("variant", roles.get("tag"))
    for row in rows:
        if len(row) <= variant_col:
            continue
        cell = row[variant_col]
        m = re.search(r"`(" + TYPE_NAME + r")::(" + TYPE_NAME + r")`", cell)
        if m:
            by_enum[m.group(1)].append(row)
            continue
        if enum_col is not None and enum_col < len(row) and row[enum_col].strip() \
                and roles.get("type") != roles.get("fields"):
            named = first_type(row[enum_col])
            header_names_enum = enum_col < variant_col
            if header_names_enum:
                enum = named
        if enum is None:
            continue
        by_enum[enum].append(row)
    for enum, enum_rows in by_enum.items():
        read_variant_rows(enum, enum_rows, where, roles)


def variant_of(cell):
    m = re.search(r"`(?:" + TYPE_NAME + r")::(" + TYPE_NAME + r")`", cell)
    if m:
        return m.group(1)
    names = BACKTICKED.findall(cell) or QUOTED.findall(cell)
    for n in names:
        if re.fullmatch(TYPE_NAME, n):
            return n
    return None


def read_variant_rows(enum, rows, where, roles):
    variant_col = roles.get("variant", roles.get("tag"))
    tag_col = roles.get("tag") if "variant" in roles else None
    pos_col = roles.get("pos")
    fields_col = roles.get("fields")
    struct_col = roles.get("type") if roles.get("type", -1) > variant_col else None
    expanded = []
    for row in rows:
        # One row may give a run of variants without fields: "0 to 3" and
        # several names in one cell.
        many = re.findall(r"`(" + TYPE_NAME + r")`", row[variant_col])
        if len(many) > 1 and "::" not in row[variant_col]:
            first = parse_position(row[pos_col]) if pos_col is not None and pos_col < len(row) else None
            for n, v in enumerate(many):
                copy = list(row)
                copy[variant_col] = f"`{v}`"
                if first is not None:
                    copy[pos_col] = str(first + n)
                expanded.append(copy)
        else:
            expanded.append(row)
    names = []
    for row in expanded:
        v = variant_of(row[variant_col])
        if not v:
            continue
        subject = f"{enum}::{v}"
        pos = parse_position(row[pos_col]) if pos_col is not None and pos_col < len(row) else None
        if pos is not None:
            add("index", subject, str(pos), where)
            names.append((pos, v))
        if tag_col is not None and tag_col < len(row):
            tags = BACKTICKED.findall(row[tag_col]) or QUOTED.findall(row[tag_col])
            if tags and tags[0] != v:
                add("wire", subject, tags[0], where)
        if fields_col is not None and fields_col < len(row):
            keys = field_keys(row[fields_col])
            if keys is not None:  # a cell that only points elsewhere gives no keys
                add("keys", subject, " ".join(keys), where)
                add_field_facts(subject, row[fields_col], keys, where)
                if struct_col is not None and struct_col < len(row):
                    record = first_type(row[struct_col])
                    if record:
                        add("keys", record, " ".join(keys), where)
    if names and sorted(p for p, _ in names) == list(range(len(names))):
        add("variants", enum, " ".join(v for _, v in sorted(names)), where)


PRESENCE = [
    (re.compile(r"^(required|error|no\b|\"missing field)", re.I), "required"),
    (re.compile(r"^(optional|nullable|yes|none)", re.I), "optional"),
]


def presence_of(cell):
    """required | optional | None (a cell that says neither plainly)."""
    text = cell.strip()
    for pattern, meaning in PRESENCE:
        if pattern.match(text):
            return meaning
    return None


SCALARS = [
    (r"unsigned 64-bit|usize|machine.word", "u64"),
    (r"unsigned 32-bit|\bu32\b|unsigned integer", "u32"),
    (r"signed 32-bit|\bi32\b|32-bit integer|\binteger\b", "i32"),
    (r"64-bit float|\bnumber\b|\bdouble\b|\bf64\b", "f64"),
    (r"\bbool(ean)?\b|\btrue\b", "bool"),
    (r"\bstring\b", "string"),
]


SCALAR_KINDS = {"string", "bool", "f64", "i32", "u32", "u64"}


def kind_of(cell):
    """The value kind a cell gives: a scalar (string, bool, f64, i32, u32,
    u64), list, map, named (a declared type), or None when unclear."""
    text = re.sub(r"\([^()]*\)", "", cell).strip().lower()
    if re.match(r"(optional |an? )?(list|array|sequence) of", text):
        return "list"
    if re.match(r"(optional |an? )?(object|map) (from|of|keyed)", text) or "by id" in text:
        return "map"
    head = re.split(r"[;:]|, (?:expect|held|read|the|a |an )", text)[0]
    if re.search(r"`[a-z]", cell.split(",")[0]) and not re.search(r"`[A-Z]", cell):
        return None
    if re.search(r"`[A-Z][A-Za-z0-9]*`", re.split(r"[,;:]", cell)[0]):
        return "named"
    found = {kind for pattern, kind in SCALARS if re.search(pattern, head)}
    if len(found) == 1:
        return found.pop()
    if found == {"i32", "u32"} or found == {"u32", "u64"} or found == {"i32", "u64"}:
        return next(kind for pattern, kind in SCALARS if re.search(pattern, head))
    return None


def read_key_table(rows, ctx, where, key_col, pos_col, variant_col, record_col, presence_col=None, kind_col=None):
    groups = defaultdict(list)  # subject -> [(pos, order, keys, presence, kind)]
    current = None
    for order, row in enumerate(rows):
        if len(row) <= key_col:
            continue
        subject = None
        if variant_col is not None and variant_col != key_col and row[variant_col].strip():
            v = first_type(row[variant_col])
            if v and ctx.type:
                subject = f"{ctx.type}::{v}"
        elif record_col is not None and record_col != key_col and row[record_col].strip():
            r = first_type(row[record_col])
            if r:
                subject = r
        if subject is None:
            subject = current
        if subject is None:
            if ctx.type is None:
                continue
            subject = f"{ctx.type}::{ctx.variant}" if ctx.variant else ctx.type
        current = subject
        keys = backticked_keys(row[key_col])
        if not keys:
            continue
        pos = parse_position(row[pos_col]) if pos_col is not None and pos_col < len(row) else None
        presence = presence_of(row[presence_col]) if presence_col is not None and presence_col < len(row) else None
        kind = kind_of(row[kind_col]) if kind_col is not None and kind_col < len(row) and len(keys) == 1 else None
        groups[subject].append((pos if pos is not None else order, order, keys, presence, kind))
    if ctx.type and ctx.variant and ctx.shared:
        own = f"{ctx.type}::{ctx.variant}"
        for other in ctx.shared:
            if own in groups:
                groups[f"{other}::{ctx.variant}"] = list(groups[own])
    for subject, entries in groups.items():
        entries.sort(key=lambda e: (e[0], e[1]))
        keys = [k for e in entries for k in e[2]]
        add("keys", subject, " ".join(keys), where)
        # The optional keys, when every row says plainly whether its key is.
        if presence_col is not None and all(e[3] for e in entries):
            optional = [k for e in entries if e[3] == "optional" for k in e[2]]
            add("optional", subject, " ".join(optional), where)
        if kind_col is not None and all(len(e[2]) == 1 for e in entries):
            # Only scalar kinds are compared; containers and named types are
            # worded too many ways to read reliably.
            kinds = [e[4] if e[4] in SCALAR_KINDS else "?" for e in entries]
            if any(k != "?" for k in kinds):
                add("kinds", subject, " ".join(kinds), where)


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    docs, out, sections = argv[1], argv[2], set(argv[3:])
    seen = set()
    for name in sorted(os.listdir(docs)):
        if not name.endswith(".md"):
            continue
        with open(os.path.join(docs, name), encoding="utf-8") as f:
            lines = f.read().splitlines()
        start = None
        current = None
        for number, line in enumerate(lines + ["# end 0.0: end"]):
            m = HEADING.match(line)
            if not m:
                continue
            if current in sections:
                seen.add(current)
                read_section(lines[start:number], f"{name}:{current}")
            current, start = m.group(1), number
    missing = sections - seen
    if missing:
        sys.stderr.write(f"sections not found: {' '.join(sorted(missing))}\n")
        return 1
    write(out)
    return 0


def merge_kinds(values):
    """Kinds lists that differ only where one says "?" are one list."""
    merged = []
    for value, where in values:
        words = value.split()
        for i, (other, wheres) in enumerate(merged):
            theirs = other.split()
            if len(theirs) == len(words) and all(a == b or "?" in (a, b) for a, b in zip(words, theirs)):
                merged[i] = (" ".join(b if a == "?" else a for a, b in zip(words, theirs)), wheres + [where])
                break
        else:
            merged.append((value, [where]))
    return [(v, w) for v, ws in merged for w in ws]


def write(out):
    lines = []
    if "kinds" in facts:
        for subject in facts["kinds"]:
            facts["kinds"][subject] = merge_kinds(facts["kinds"][subject])
    for fact, subjects in facts.items():
        for subject, values in subjects.items():
            distinct = []
            for value, where in values:
                if value not in [d for d, _ in distinct]:
                    distinct.append((value, [where]))
                else:
                    next(w for d, w in distinct if d == value).append(where)
            if len(distinct) == 1:
                lines.append(f"{fact} {subject} = {distinct[0][0]}".rstrip())
                continue
            lines.append(f"disagree {fact} {subject}")
            for n, (value, wheres) in enumerate(distinct, 1):
                lines.append(f"{fact} {subject} [{n}] = {value}".rstrip())
                print(f"{fact} {subject} [{n}] = {value}  <- {', '.join(wheres)}")
    header = ("# Key and variant tables of the serialized types, extracted from the reference\n"
              "# documents by tools/gen/extract_reference.py. Do not edit: regenerate.\n")
    with open(out, "w", encoding="utf-8") as f:
        f.write(header)
        for line in sorted(set(lines)):
            f.write(line + "\n")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
