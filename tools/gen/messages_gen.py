#!/usr/bin/env python3
"""Generates message types and their JSON descriptions from a message schema.

Usage: messages_gen.py --schema FILE --header INCLUDE_PATH --out DIR [--source-name NAME] [--stamp FILE]
       messages_gen.py --schema FILE --check

A message schema uses the store schema's format (read with zevrat_gen.py's
parser; see desktop/store/schema/README.md) for the types that travel between
processes or into files: service messages, IPC envelopes, sample packets, log
lines. It writes one header, DIR/include/INCLUDE_PATH, holding

  - each record as a plain struct, fields in declaration order;
  - each enumeration as a struct derived from std::variant (`using
    variant::variant;`) whose alternatives are structs in the namespace that
    `variants=` names, so callers visit and get_if as on any variant; two
    enumerations whose variants share a name and a namespace share that
    alternative (it must carry the same fields);
  - the `zevrat::json::Describe` of every type, for the JSON runtime.

Enumerations of a message schema are externally tagged (`external`), or
internally tagged by the member that `tag=` names (plain and field-less
variants only, for the few messages whose wire form has the tag inside the
object, as the events sent to a page). The external variant forms are `unit` (no fields), `struct` (no fields, written as an empty
object), plain (an object of its fields) and `tuple` (one value, or an array of
several); `type=` names the alternative's C++ struct when it is not the
variant's name. A type holding a `shared<T>` compares by address and gets no
operator==.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import schema_types as st  # noqa: E402
import zevrat_gen as zg  # noqa: E402

STD_HEADERS = ["<cstdint>", "<filesystem>", "<map>", "<memory>", "<optional>", "<string>", "<utility>",
               "<variant>", "<vector>"]


def load(text, source_name, base_dir=None):
    schema = zg.parse(text, source_name, base_dir)
    alternatives = {}
    for d in schema.decls:
        for v in d.variants:
            key = (variants_ns(d), alt_name(v))
            shape = ([(f.name, repr(f.type)) for f in v.fields], sorted(v.attrs))
            if alternatives.setdefault(key, shape) != shape:
                raise zg.SchemaError(f"{v.line}: `{v.name}` differs from the alternative of the same name "
                                     f"in namespace `{key[0]}`")
        if d.what == "entity":
            raise zg.SchemaError(f"{d.line}: a message schema has no entities")
        if d.what == "enum" and "external" not in d.attrs and not isinstance(d.attrs.get("tag"), str):
            raise zg.SchemaError(f"{d.line}: enumeration `{d.name}` of a message schema must be `external` "
                                 "or name its `tag=`")
        if d.what == "enum" and "external" not in d.attrs:
            for v in d.variants:
                if "tuple" in v.attrs or "struct" in v.attrs:
                    raise zg.SchemaError(f"{v.line}: an internally tagged variant has plain fields: "
                                         f"`{d.name}.{v.name}`")
        for v in d.variants:
            if "tuple" in v.attrs and not v.fields:
                raise zg.SchemaError(f"{v.line}: tuple variant `{d.name}.{v.name}` carries no value")
            if "struct" in v.attrs and v.fields:
                raise zg.SchemaError(f"{v.line}: `struct` is for a variant without fields: `{d.name}.{v.name}`")
    return schema


def alt_name(v):
    """The C++ name of a variant's alternative: `type=`, else the variant's name."""
    return v.attrs.get("type", v.name)


def json_name(decl):
    return decl.attrs.get("json", zg.short_name(decl.name))


def variants_ns(decl):
    ns = decl.attrs.get("variants")
    return ns if isinstance(ns, str) else ""


def comparable_fields(schema, fields, seen=frozenset()):
    """Whether fields compare by value: none of them, nor the fields of the
    schema's own types they hold, is a shared value."""
    for f in fields:
        for t in st.walk_type(f.type):
            if t.kind == "shared":
                return False
            decl = schema.by_name.get(t.arg) if t.kind == "name" else None
            if decl is not None and decl.name not in seen and not comparable_fields(
                    schema, zg.all_fields(decl), seen | {decl.name}):
                return False
    return True


# Maps of message types: the JSON runtime's alias of the store's map type, as
# message schemas live below the store.
JSON_MAP = "::zevrat::json::IdMap"


def emit_struct(schema, name, fields, comparable, indent=""):
    lines = [f"{indent}struct {name} {{"]
    for f in fields:
        default = f" = {f.default}" if f.default is not None else " {}"
        cpp = zg.cpp_type(schema, f.type, map_template=JSON_MAP)
        lines.append(f"{indent}    {cpp} {zg.cpp_name(f.name)}{default};")
    if comparable:
        lines.append(f"{indent}    bool operator==({name} const&) const = default;")
    lines.append(f"{indent}}};")
    return lines


def emit_enum(schema, decl, emitted):
    """The enumeration's alternatives (those not `emitted` yet) and its
    variant type."""
    ns = variants_ns(decl)
    structs = []
    for v in decl.variants:
        if (ns, alt_name(v)) in emitted:
            continue
        emitted.add((ns, alt_name(v)))
        structs += emit_struct(schema, alt_name(v), v.fields, comparable_fields(schema, v.fields), "    " if ns else "")
    lines = ([f"namespace {ns} {{"] + structs + ["}"]) if ns else structs
    alternatives = ", ".join(f"{ns}::{alt_name(v)}" if ns else alt_name(v) for v in decl.variants)
    name = zg.short_name(decl.name)
    lines += [f"struct {name} : std::variant<{alternatives}> {{", "    using variant::variant;", "};"]
    return lines


def alternative(schema, decl, v):
    ns = variants_ns(decl)
    return zg.cpp_decl(schema, f"{ns.replace('::', '.')}.{alt_name(v)}" if ns else alt_name(v))


def describe_enum(schema, decl):
    """An externally tagged enumeration, or one tagged by its `tag=` member
    (whose variants are plain or field-less, as `load` checks)."""
    cpp = zg.cpp_decl(schema, decl.name)
    head = (f'external("{json_name(decl)}"' if "external" in decl.attrs
            else f'tagged("{json_name(decl)}", "{decl.attrs["tag"]}"')
    lines = [f"template<> struct Describe<{cpp}> {{", f"    static constexpr auto def = {head}"]
    for v in decl.variants:
        alt = alternative(schema, decl, v)
        wire = zg.wire_name(v)
        lines[-1] += ","
        if "tuple" in v.attrs and len(v.fields) == 1:
            lines.append(f'        holds("{wire}", &{alt}::{zg.cpp_name(v.fields[0].name)}, "{v.name}")')
        elif "tuple" in v.attrs:
            fs = ", ".join(f'field("{i}", &{alt}::{zg.cpp_name(f.name)})' for i, f in enumerate(v.fields))
            lines.append(f'        positional<{alt}>("{wire}", "{v.name}", {fs})')
        elif v.fields or "struct" in v.attrs:
            fs = "".join(f', field("{zg.json_key(f)}", &{alt}::{zg.cpp_name(f.name)})' for f in v.fields)
            lines.append(f'        with_fields<{alt}>("{wire}", "{v.name}"{fs})')
        else:
            lines.append(f'        unit<{alt}>("{wire}", "{v.name}")')
    lines[-1] += ");"
    lines.append("};")
    return lines


def emit_header(schema, source_name):
    ns = schema.namespace
    emitted = set()
    includes = sorted({header for _, header in schema.externs.values()})
    out = [zg.header(source_name), "#pragma once", "", "#include <zevrat/json/json.hpp>"]
    out += [f"#include {h}" for h in includes]
    out += [""] + [f"#include {h}" for h in STD_HEADERS] + ["", f"namespace {ns} {{", ""]
    for decl in schema.ordered:
        if decl.what == "enum":
            out += zg.in_namespace(decl.name, emit_enum(schema, decl, emitted))
        else:
            out += zg.in_namespace(decl.name, emit_struct(schema, zg.short_name(decl.name), decl.fields,
                                                          comparable_fields(schema, decl.fields)))
        out.append("")
    out += ["}", "", "namespace zevrat::json {", ""]
    for decl in schema.ordered:
        if decl.what == "enum":
            out += describe_enum(schema, decl)
        else:
            out += zg.describe_record(zg.cpp_decl(schema, decl.name), json_name(decl), decl.fields)
        out.append("")
    out += ["}", ""]
    return "\n".join(out)


def main(argv):
    def add_arguments(parser):
        parser.add_argument("--header", help="the header's include path, e.g. zevrat/sample/sample.hpp")

    def generate(schema, name, args):
        if not args.header:
            raise SystemExit("messages_gen: --header is required unless --check is given")
        return {os.path.join("include", args.header): emit_header(schema, name)}

    return zg.schema_main(argv, __doc__, "messages_gen", load, generate, add_arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
