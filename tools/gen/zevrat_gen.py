#!/usr/bin/env python3
"""Generates the store's C++ types from the one schema.

Usage: zevrat_gen.py --schema FILE --out DIR [--source-name NAME] [--stamp FILE] [--shards N]
       zevrat_gen.py --schema FILE --check

Reads the schema (format in desktop/store/schema/README.md), validates it and
writes, under DIR:

  include/zevrat/store/generated/types.hpp     records, enumerations, entities,
                                               scope records and Scope
  include/zevrat/store/generated/patches.hpp   patch types, PatchKind,
                                               GenericPatch, apply and locate
  include/zevrat/store/generated/builders.hpp  the patch builders
  include/zevrat/store/generated/json.hpp      JSON descriptions of every type
  include/zevrat/store/generated/json_api.hpp  the list of types with
                                               compiled JSON entry points
  src/apply_<n>.cpp                            apply, locate and the saved-
                                               project test, in --shards files

Every file is written to a .tmp first and copied over the old one only when
its content changed, so an unchanged schema rebuilds nothing.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schema_types as st  # noqa: E402
from schema_types import NAME_RE, Type  # noqa: E402,F401

SHARDS = 5
BUILTINS = st.BUILTINS


# Field names that C++ reserves get a trailing underscore in C++; the schema
# name stays the wire name.
CPP_KEYWORDS = {"template", "delete", "new", "default", "class", "operator", "private", "public", "union",
                "namespace", "register", "switch", "case", "this", "auto", "export", "module", "import"}


def cpp_name(name):
    return name + "_" if name in CPP_KEYWORDS else name


class SchemaError(Exception):
    pass


def short_name(name):
    """The declared name without its namespace (the name in texts)."""
    return name.rsplit(".", 1)[-1]


def name_space(name):
    """The C++ namespace a dotted name adds ("" for a plain name)."""
    return name.rsplit(".", 1)[0].replace(".", "::") if "." in name else ""


# --- Types ------------------------------------------------------------------


def parse_type(text, where):
    return st.parse_type(text, where, SchemaError)


class Field:
    def __init__(self, name, type_, default, attrs, line):
        self.name = name
        self.type = type_
        self.default = default
        self.attrs = attrs
        self.line = line

    @property
    def saved(self):
        return "unsaved" not in self.attrs


class Variant:
    def __init__(self, name, attrs, line):
        self.name = name
        self.attrs = attrs
        self.fields = []
        self.line = line


class Decl:
    def __init__(self, what, name, attrs, line):
        self.what = what  # record | enum | entity
        self.name = name
        self.attrs = attrs
        self.fields = []
        self.variants = []
        self.line = line

    @property
    def unit_enum(self):
        return self.what == "enum" and all(not v.fields for v in self.variants)


class Schema:
    def __init__(self):
        self.namespace = None
        self.tag = "kind"
        self.patch_kind_tag = "__patch_kind"
        self.externs = {}  # name -> (cpp, header)
        self.extern_attrs = {}  # name -> attributes (newtype=member, late)
        self.decls = []
        self.by_name = {}
        self.entities = []  # in kind order
        self.included = set()
        self.attributes = ATTRIBUTES


# --- Parsing ----------------------------------------------------------------

FIELD_RE = re.compile(r"([a-z_][a-z0-9_]*)\s*:\s*(\S+)(?:\s*=\s*(\S+))?((?:\s+\S+)*)\s*$")


# A word, or an attribute whose value is a quoted text (`error="No scope"`):
# the text may hold spaces but neither a quote nor `#`.
WORD_RE = re.compile(r'[^\s"=]+="[^"]*"|\S+')


def strip_comment(raw):
    return raw.split("#", 1)[0].rstrip()


def split_words(line):
    words = WORD_RE.findall(line)
    for word in words:
        if '"' in word and not re.fullmatch(r'[^\s"=]+="[^"]*"', word):
            raise SchemaError(f"malformed text `{word}`: quote a whole attribute value")
    return words


def parse_attrs(words):
    attrs = {}
    for word in words:
        key, _, value = word.partition("=")
        if _ and value.startswith('"'):
            value = value[1:-1]
        attrs[key] = value if _ else True
    return attrs


def parse(text, source="schema", base_dir=None, schema=None, attributes=None):
    """Parses one schema file; `include other.schema` continues the same
    schema with another file of the same folder. `attributes` is the table of
    known attributes (ATTRIBUTES unless a generator's format adds its own)."""
    top = schema is None
    schema = schema or Schema()
    if attributes is not None:
        schema.attributes = attributes
    current = None
    variant = None
    for number, raw in enumerate(text.splitlines(), 1):
        where = f"{source}:{number}"
        line = strip_comment(raw)
        if not line.strip():
            continue
        indent = len(line) - len(line.lstrip(" "))
        try:
            words = split_words(line)
        except SchemaError as e:
            raise SchemaError(f"{where}: {e}")
        if indent == 0:
            current = variant = None
            head = words[0]
            if head == "namespace" and len(words) == 2:
                schema.namespace = words[1]
            elif head == "tag" and len(words) == 2:
                schema.tag = words[1]
            elif head == "patch_kind_tag" and len(words) == 2:
                schema.patch_kind_tag = words[1]
            elif head == "extern" and len(words) >= 4:
                if words[1] in schema.externs:
                    raise SchemaError(f"{where}: duplicate type `{words[1]}`")
                schema.externs[words[1]] = (words[2], words[3])
                attrs = parse_attrs(words[4:])
                for key in attrs:
                    if key not in schema.attributes["extern"]:
                        raise SchemaError(f"{where}: unknown attribute `{key}`")
                schema.extern_attrs[words[1]] = attrs
            elif head == "include" and len(words) == 2:
                if base_dir is None or "/" in words[1] or not words[1].endswith(".schema"):
                    raise SchemaError(f"{where}: cannot include `{words[1]}`")
                path = os.path.join(base_dir, words[1])
                if path in schema.included:
                    raise SchemaError(f"{where}: `{words[1]}` included twice")
                schema.included.add(path)
                # The namespace and default tag of a file hold for its own
                # declarations (and those of the files it includes, until
                # they name their own).
                outer = (schema.namespace, schema.tag)
                with open(path, encoding="utf-8") as f:
                    parse(f.read(), os.path.join(os.path.dirname(source), words[1]), base_dir, schema)
                schema.namespace, schema.tag = outer
            elif head in ("record", "enum", "entity") and len(words) >= 2:
                if not re.fullmatch(NAME_RE if head != "entity" else r"[A-Z][A-Za-z0-9_]*", words[1]):
                    raise SchemaError(f"{where}: malformed name `{words[1]}`")
                current = Decl(head, words[1], parse_attrs(words[2:]), where)
                current.namespace = schema.namespace
                schema.decls.append(current)
            else:
                raise SchemaError(f"{where}: unknown declaration `{line.strip()}`")
        elif current is None:
            raise SchemaError(f"{where}: indented line outside a declaration")
        elif current.what == "enum" and indent == 2:
            variant = Variant(words[0], parse_attrs(words[1:]), where)
            current.variants.append(variant)
        elif current.what == "enum" and indent == 6 and variant is not None and not variant.fields:
            # More attributes of the variant above, before its fields.
            for key, value in parse_attrs(words).items():
                if key in variant.attrs:
                    raise SchemaError(f"{where}: attribute `{key}` given twice")
                variant.attrs[key] = value
        elif indent == (4 if current.what == "enum" else 2):
            m = FIELD_RE.fullmatch(line.strip())
            if not m:
                raise SchemaError(f"{where}: malformed field `{line.strip()}`")
            field = Field(m.group(1), parse_type(m.group(2), where), m.group(3),
                          parse_attrs(split_words(m.group(4))), where)
            if current.what == "enum":
                if variant is None:
                    raise SchemaError(f"{where}: field before any variant")
                variant.fields.append(field)
            else:
                current.fields.append(field)
        else:
            raise SchemaError(f"{where}: unexpected indentation")
    if top:
        validate(schema)
    return schema


def expand_includes(text, base_dir):
    """The schema text with every `include` line replaced by the file it names
    (for tools that combine schemas as text)."""
    out = []
    for raw in text.splitlines():
        words = raw.split("#", 1)[0].split()
        if len(words) == 2 and words[0] == "include" and not raw.startswith(" "):
            with open(os.path.join(base_dir, words[1]), encoding="utf-8") as f:
                out.append(expand_includes(f.read(), base_dir))
        else:
            out.append(raw)
    return "\n".join(out) + "\n"


# --- Validation -------------------------------------------------------------


walk_type = st.walk_type


def all_fields(decl):
    if decl.what == "enum":
        for v in decl.variants:
            yield from v.fields
    else:
        yield from decl.fields


ATTRIBUTES = {
    "extern": {"newtype", "late"},
    "record": set(),
    "enum": {"tag", "external", "variants", "json"},
    "entity": {"kind", "at", "scope", "saved", "boxed"},
    "field": {"unsaved", "json"},
    "variant": {"wire", "tuple", "struct", "type"},
}


def check_attributes(table, what, attrs, where):
    for key in attrs:
        if key not in table[what]:
            raise SchemaError(f"{where}: unknown attribute `{key}`")


def validate(schema):
    if not schema.namespace:
        raise SchemaError("schema: no namespace declared")
    for decl in schema.decls:
        check_attributes(schema.attributes, decl.what, decl.attrs, decl.line)
        for v in decl.variants:
            check_attributes(schema.attributes, "variant", v.attrs, v.line)
        for f in all_fields(decl):
            check_attributes(schema.attributes, "field", f.attrs, f.line)
    # A schema that includes the store's may define a type the store names
    # `late` (commands.schema defines GenericCommand): the definition stands
    # in for the extern.
    for decl in schema.decls:
        if "late" in schema.extern_attrs.get(decl.name, {}):
            del schema.externs[decl.name]
            del schema.extern_attrs[decl.name]
    for decl in schema.decls:
        if decl.name in schema.by_name or decl.name in schema.externs or decl.name in BUILTINS:
            raise SchemaError(f"{decl.line}: duplicate type `{decl.name}`")
        schema.by_name[decl.name] = decl
    known = set(schema.by_name) | set(schema.externs) | set(BUILTINS) | {"Scope"}
    for decl in schema.decls:
        if decl.what == "enum":
            if not decl.variants:
                raise SchemaError(f"{decl.line}: enumeration `{decl.name}` has no variants")
            seen = set()
            for v in decl.variants:
                if v.name in seen:
                    raise SchemaError(f"{v.line}: duplicate variant `{decl.name}.{v.name}`")
                seen.add(v.name)
        groups = [v.fields for v in decl.variants] if decl.what == "enum" else [decl.fields]
        for fields in groups:
            seen = set()
            for f in fields:
                if f.name in seen:
                    raise SchemaError(f"{f.line}: duplicate field `{decl.name}.{f.name}`")
                seen.add(f.name)
        for f in all_fields(decl):
            for t in walk_type(f.type):
                if t.kind == "name" and t.arg not in known:
                    raise SchemaError(f"{f.line}: unknown type `{t.arg}` in `{decl.name}.{f.name}`")
            for dep in hard_deps(f.type):
                if "late" in schema.extern_attrs.get(dep, {}):
                    raise SchemaError(f"{f.line}: `{dep}` is complete only after the schema's types: "
                                      f"hold it in a box in `{decl.name}.{f.name}`")
            if f.default is not None:
                validate_default(schema, decl, f)
    validate_entities(schema)
    order_declarations(schema)


def validate_default(schema, decl, f):
    t = f.type
    where = f"{f.line}: default of `{decl.name}.{f.name}`"
    if t.kind != "name":
        raise SchemaError(f"{where}: only plain fields take a default")
    if t.arg == "bool" and f.default not in ("true", "false"):
        raise SchemaError(f"{where}: expected true or false")
    if t.arg in st.NUMERIC and not re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", f.default):
        raise SchemaError(f"{where}: expected a number")
    target = schema.by_name.get(t.arg)
    if target is not None:
        if not target.unit_enum or f.default not in [v.name for v in target.variants]:
            raise SchemaError(f"{where}: expected a variant of `{t.arg}`")


def validate_entities(schema):
    entities = [d for d in schema.decls if d.what == "entity"]
    numbers = {}
    for e in entities:
        try:
            number = int(e.attrs.get("kind", ""))
        except ValueError:
            raise SchemaError(f"{e.line}: entity `{e.name}` needs kind=<number>")
        if number in numbers:
            raise SchemaError(f"{e.line}: entity kind {number} given twice")
        numbers[number] = e
        e.kind = number
    if sorted(numbers) != list(range(1, len(numbers) + 1)):
        raise SchemaError("schema: entity kinds must number 1 to N without gaps")
    schema.entities = [numbers[n] for n in sorted(numbers)]
    for e in entities:
        at = e.attrs.get("at")
        scope = [s for s in str(e.attrs.get("scope", "")).split(",") if s and s is not True]
        if at == "root":
            e.parent = None
            e.path_ids = []
        else:
            m = re.fullmatch(r"([A-Za-z]+)\.([a-z_]+)(?:\[([a-z_]+)\])?", str(at))
            if not m:
                raise SchemaError(f"{e.line}: entity `{e.name}` needs at=root or at=Parent.field[id]")
            parent = schema.by_name.get(m.group(1))
            if parent is None or parent.what != "entity":
                raise SchemaError(f"{e.line}: `{m.group(1)}` is not an entity")
            field = next((f for f in parent.fields if f.name == m.group(2)), None)
            expected = f"map<{e.name}>" if m.group(3) else e.name
            if field is None or repr(field.type) != expected:
                raise SchemaError(f"{e.line}: `{parent.name}.{m.group(2)}` is not a field of type {expected}")
            e.parent = parent
            e.parent_field = m.group(2)
            e.key = m.group(3)
        e.scope_ids = scope
    for e in entities:
        ids, p = [], e
        while p.parent is not None:
            if p.key:
                ids.append(p.key)
            p = p.parent
        e.path_ids = list(reversed(ids))
        if sorted(e.path_ids) != sorted(e.scope_ids):
            raise SchemaError(f"{e.line}: scope of `{e.name}` must carry the ids of its path: "
                              f"{', '.join(e.path_ids) or 'none'}")


def hard_deps(t):
    """Types that must be complete before a field of type t is declared."""
    if t.kind == "name":
        return [t.arg]
    if t.kind in ("opt", "map"):
        return hard_deps(t.arg)
    if t.kind == "pair":
        return hard_deps(t.arg[0]) + hard_deps(t.arg[1])
    return []  # list, box and shared hold their items out of line


def list_deps(t):
    """Item types of the lists inside a field of type t. A list may be declared
    over an incomplete type, but a struct that holds its owner by value (in an
    optional, say) needs the list's destructor, and clang instantiates it
    there: so these come first too wherever no cycle runs through them."""
    if t.kind == "list":
        return hard_deps(t.arg) + list_deps(t.arg)
    if t.kind in ("opt", "map"):
        return list_deps(t.arg)
    if t.kind == "pair":
        return list_deps(t.arg[0]) + list_deps(t.arg[1])
    return []


def order_declarations(schema):
    order, state = [], {}

    def visit(name, chain):
        decl = schema.by_name.get(name)
        if decl is None:
            return
        if state.get(name) == "done":
            return
        if state.get(name) == "active":
            cycle = chain[chain.index(name):] + [name]
            raise SchemaError(f"schema: type cycle without a box: {' -> '.join(cycle)}")
        state[name] = "active"
        for f in all_fields(decl):
            for dep in hard_deps(f.type):
                visit(dep, chain + [name])
            for dep in list_deps(f.type):
                visit_if_acyclic(dep, chain + [name])
        state[name] = "done"
        order.append(decl)

    def visit_if_acyclic(name, chain):
        # A list item that leads back to a type being declared is left for
        # later: the list itself needs no complete item.
        if state.get(name) == "active":
            return
        saved_state, saved_length = dict(state), len(order)
        try:
            visit(name, chain)
        except SchemaError:
            state.clear()
            state.update(saved_state)
            del order[saved_length:]

    for decl in schema.decls:
        visit(decl.name, [])
    schema.ordered = order


# --- C++ emission -----------------------------------------------------------


def cpp_type(schema, t, map_template="::zevrat::store_core::IdMap"):
    """`map_template`: the store's by default; message schemas, which live
    below the store, name the JSON runtime's alias of the same type."""
    def resolve(name):
        if name in schema.externs:
            return "::" + schema.externs[name][0]
        return f"::{schema.namespace}::{name.replace('.', '::')}"
    return st.cpp_type(t, resolve, map_template=map_template)


def cpp_default(schema, f):
    if f.default is None:
        # A list or map starts empty without an initializer; with `{}` clang
        # instantiates its constructor where the field is declared, which a
        # recursive type (a menu item's submenu of items) cannot allow.
        return "" if f.type.kind in ("list", "map") else "{}"
    target = schema.by_name.get(f.type.arg)
    if target is not None:
        return f" = {cpp_type(schema, f.type)}::{f.default}"
    return f" = {f.default}"


def header(schema_name):
    return f"// Generated from {schema_name}. Do not edit.\n"


def emit_fields(schema, fields, indent):
    out = []
    for f in fields:
        out.append(f"{indent}{cpp_type(schema, f.type)} {cpp_name(f.name)}{cpp_default(schema, f)};")
    return out


def emit_struct(schema, name, fields, indent="", extra=()):
    lines = [f"{indent}struct {name} {{"]
    lines += emit_fields(schema, fields, indent + "    ")
    lines += [indent + "    " + x for x in extra]
    lines.append(f"{indent}    bool operator==({name} const&) const = default;")
    lines.append(f"{indent}}};")
    return lines


def emit_variant_wrapper(name, alternatives, indent="    ", boxed=()):
    """Members of a struct that holds one of `alternatives` in `value`; those
    in `boxed` are held in a box and still named by their own type."""
    def held(alt):
        return f"::zevrat::store_core::Box<{alt}>" if alt in boxed else alt
    lines = [f"{indent}using Value = std::variant<{', '.join(held(a) for a in alternatives)}>;",
             f"{indent}Value value;", ""]
    lines.append(f"{indent}{name}() = default;")
    lines += [f"{indent}{name}({alt} v);" for alt in alternatives]
    lines += [
        f"{indent}// Defined in the generated sources (variant_wrapper_members), so that",
        f"{indent}// code using the type does not compile the variant's constructors,",
        f"{indent}// copies, moves and comparison again.",
        f"{indent}{name}({name} const&);",
        f"{indent}{name}({name}&&) noexcept(std::is_nothrow_move_constructible_v<Value>);",
        f"{indent}{name}& operator=({name} const&);",
        f"{indent}{name}& operator=({name}&&) noexcept(std::is_nothrow_move_assignable_v<Value>);",
        f"{indent}~{name}();",
        "",
    ]
    if boxed:
        # Boxed kinds are still named by their own type: Held<V> is what the
        # variant holds for V, and unbox gives V behind it.
        test = " || ".join(f"std::is_same_v<V, {b}>" for b in boxed)
        lines += [f"{indent}template<typename V>",
                  f"{indent}using Held = std::conditional_t<{test}, ::zevrat::store_core::Box<V>, V>;"]
    held_v = "Held<V>" if boxed else "V"
    lines += [f"{indent}template<typename V>",
              f"{indent}bool is() const {{ return std::holds_alternative<{held_v}>(value); }}"]
    for const in (" const", ""):
        lines.append(f"{indent}template<typename V>")
        if boxed:
            lines += [f"{indent}V{const}* get_if(){const}",
                      f"{indent}{{",
                      f"{indent}    auto{const}* held = std::get_if<Held<V>>(&value);",
                      f"{indent}    return held ? &::zevrat::store_core::unbox(*held) : nullptr;",
                      f"{indent}}}"]
        else:
            lines.append(f"{indent}V{const}* get_if(){const} {{ return std::get_if<V>(&value); }}")
    lines += [
        f"{indent}std::size_t index() const {{ return value.index(); }}",
        f"{indent}bool operator==({name} const&) const;",
    ]
    return lines


def variant_wrapper_members(qualified, alternatives, boxed=()):
    """Definitions of the members emit_variant_wrapper declares, for the
    wrapper named `qualified` inside the namespace the definitions stand in."""
    name = qualified.rsplit("::", 1)[-1]
    lines = []
    for alt in alternatives:
        held = f"::zevrat::store_core::Box<{alt}>" if alt in boxed else alt
        lines += [f"{qualified}::{name}({alt} v)", f"    : value(std::in_place_type<{held}>, std::move(v))",
                  "{", "}"]
    lines += [
        f"{qualified}::{name}({name} const&) = default;",
        f"{qualified}::{name}({name}&&) noexcept(std::is_nothrow_move_constructible_v<Value>) = default;",
        f"{qualified}& {qualified}::operator=({name} const&) = default;",
        f"{qualified}& {qualified}::operator=({name}&&) noexcept(std::is_nothrow_move_assignable_v<Value>) = default;",
        f"{qualified}::~{name}() = default;",
        f"bool {qualified}::operator==({name} const& other) const {{ return value == other.value; }}",
        "",
    ]
    return lines


def wire_name(variant):
    return variant.attrs.get("wire", variant.name)


def emit_enum(schema, decl):
    names = ", ".join(f'"{wire_name(v)}"' for v in decl.variants)
    name = short_name(decl.name)
    if decl.unit_enum:
        lines = [f"enum class {name} : std::uint8_t {{"]
        lines += [f"    {v.name}," for v in decl.variants]
        lines.append("};")
        lines.append(f"inline constexpr std::array<std::string_view, {len(decl.variants)}> {name}_names {{ {names} }};")
        return lines
    # The variants' records stand outside the enumeration's struct, so that they
    # are complete (with their default member initializers) before it is.
    lines = [f"namespace variants::{name} {{"]
    for v in decl.variants:
        lines += emit_struct(schema, v.name, v.fields)
    lines += ["}", "", f"struct {name} {{"]
    lines += [f"    using {v.name} = variants::{name}::{v.name};" for v in decl.variants]
    lines.append("")
    lines += emit_variant_wrapper(name, [v.name for v in decl.variants])
    lines.append(f"    // Variant names as the wire spells them, in declaration order.")
    lines.append(f"    static constexpr std::array<std::string_view, {len(decl.variants)}> variant_names {{ {names} }};")
    lines.append("    std::string_view name() const { return variant_names[value.index()]; }")
    lines.append("};")
    return lines


def in_namespace(name, lines):
    """`lines` wrapped in the namespace that a dotted name adds."""
    ns = name_space(name)
    if not ns:
        return lines
    return [f"namespace {ns} {{"] + lines + ["}"]


def scope_ids(schema):
    ids = []
    for e in schema.entities:
        for i in e.scope_ids:
            if i not in ids:
                ids.append(i)
    return ids


def emit_types(schema, schema_name):
    ns = schema.namespace
    out = [header(schema_name), "#pragma once", ""]
    out += ["#include <zevrat/store_core/box.hpp>", "#include <zevrat/store_core/collections.hpp>", ""]
    late = sorted(n for n, a in schema.extern_attrs.items() if "late" in a)
    for inc in sorted({schema.externs[n][1] for n in schema.externs if n not in late}):
        out.append(f"#include {inc}")
    out += ["", "#include <array>", "#include <cstdint>", "#include <optional>", "#include <string>",
            "#include <string_view>", "#include <type_traits>", "#include <utility>", "#include <variant>",
            "#include <vector>", ""]
    if late:
        out += ["// Types whose own definitions need the types below: declared here, held in",
                "// boxes, and defined by the headers included at the end."]
        for n in late:
            space, _, short = schema.externs[n][0].rpartition("::")
            out += [f"namespace {space} {{", f"struct {short};", "}"]
        out.append("")
    out += [f"namespace {ns} {{", ""]
    for decl in schema.decls:
        if decl.unit_enum:
            out += in_namespace(decl.name, [f"enum class {short_name(decl.name)} : std::uint8_t;"])
        else:
            out += in_namespace(decl.name, [f"struct {short_name(decl.name)};"])
    out += ["", "// Scope records: the ids of an entity's path, in the record's own order.", ""]
    for e in schema.entities:
        out += emit_struct(schema, f"{e.name}Scope", [Field(i, Type("name", "string"), None, {}, "") for i in e.scope_ids])
    out += ["", "// The address of one entity of the state tree, one variant per entity kind.", "struct Scope {"]
    out += emit_variant_wrapper("Scope", [f"{e.name}Scope" for e in schema.entities])
    out.append("")
    out.append("    // Each id, answered by every scope variant that carries it; none otherwise.")
    for i in scope_ids(schema):
        out.append(f"    std::string const* {i}() const;")
    names = ", ".join(f'"{e.name}"' for e in schema.entities)
    out.append(f"    static constexpr std::array<std::string_view, {len(schema.entities)}> variant_names {{ {names} }};")
    out += ["};", ""]
    for decl in schema.ordered:
        if decl.what == "enum":
            out += in_namespace(decl.name, emit_enum(schema, decl))
        else:
            out += in_namespace(decl.name, emit_struct(schema, short_name(decl.name), decl.fields))
        out.append("")
    out += ["}", ""]
    if late:
        out += [f"#include {inc}" for inc in sorted({schema.externs[n][1] for n in late})] + [""]
    return "\n".join(out)


def patch_fields(schema, e):
    """(name, patch type, kind) per patch field, in declaration order."""
    result = []
    for f in e.fields:
        t = f.type
        if t.kind == "map":
            item = cpp_type(schema, t.arg)
            result += [(cpp_name(f.name), f"std::optional<::zevrat::store_core::IdMap<{item}>>"),
                       (f"{f.name}_minsert", f"::zevrat::store_core::IdMap<{item}>"),
                       (f"{f.name}_mremove", "std::vector<std::string>")]
        elif t.kind == "list":
            item = cpp_type(schema, t.arg)
            result += [(f"{f.name}_linsert", f"std::vector<::zevrat::store_core::ListInsert<{item}>>"),
                       (f"{f.name}_lremove", "std::vector<::zevrat::store_core::ListIndex>"),
                       (f"{f.name}_lappend", f"std::vector<{item}>"),
                       (cpp_name(f.name), f"std::optional<std::vector<{item}>>")]
        elif t.kind == "opt":
            result.append((cpp_name(f.name), f"::zevrat::store_core::Clearable<{cpp_type(schema, t.arg)}>"))
        else:
            result.append((cpp_name(f.name), f"std::optional<{cpp_type(schema, t)}>"))
    return result


def emit_scope_source(schema, schema_name):
    out = [header(schema_name), "#include <zevrat/store/generated/types.hpp>", "",
           f"namespace {schema.namespace} {{", ""]
    for i in scope_ids(schema):
        out += [f"std::string const* Scope::{i}() const", "{", "    switch (value.index()) {"]
        for n, e in enumerate(schema.entities):
            if i in e.scope_ids:
                out.append(f"    case {n}:")
                out.append(f"        return &std::get<{n}>(value).{i};")
        out += ["    default:", "        return nullptr;", "    }", "}", ""]
    out += ["}", ""]
    return "\n".join(out)


def emit_patches(schema, schema_name):
    ns = schema.namespace
    out = [header(schema_name), "#pragma once", "", "#include <zevrat/store/generated/types.hpp>", "",
           "#include <optional>", "", f"namespace {ns} {{", ""]
    for e in schema.entities:
        out.append(f"struct {e.name}Patch {{")
        out.append(f"    using Entity = {e.name};")
        out.append(f"    using ScopeRecord = {e.name}Scope;")
        for name, type_ in patch_fields(schema, e):
            out.append(f"    {type_} {name};")
        out.append(f"    bool operator==({e.name}Patch const&) const = default;")
        out += ["};", ""]
    out += ["// A patch of any entity kind. The kinds much larger than the rest are held",
            "// in a box, so that a patch is about the size of its usual kinds.", "struct PatchKind {"]
    name, alternatives, boxed = variant_wrappers(schema)[-1]
    out += emit_variant_wrapper(name, alternatives, boxed=boxed)
    out += ["};", ""]
    out += ["// Finds the entity of kind E that `scope` names, following each id of the",
            "// entity's path through the scope's accessor for that id. Null when an id is",
            "// missing from the scope or from its map.",
            "template<typename E>",
            f"E* locate({ns}::Root&, Scope const&);", ""]
    for e in schema.entities:
        p = f"{e.name}Patch"
        out += [f"template<>", f"{e.name}* locate<{e.name}>(Root&, Scope const&);",
                f"// Applies the patch and returns its inverse; none when a list position is",
                f"// out of range, in which case nothing changed.",
                f"std::optional<{p}> apply({p} const&, {e.name}&);",
                f"bool changes_saved_project({p} const&);",
                f"bool is_empty({p} const&);", ""]
    out += ["}", ""]
    return "\n".join(out)


def emit_builders(schema, schema_name):
    ns = schema.namespace
    out = [header(schema_name), "#pragma once", "", "#include <zevrat/store/generated/patches.hpp>",
           "#include <zevrat/store_core/patch_builder.hpp>", "", f"namespace {ns} {{", ""]
    for e in schema.entities:
        b = f"{e.name}PatchBuilder"
        out += [f"class {b} : public ::zevrat::store_core::PatchBuilder<{e.name}Patch, {e.name}, {e.name}Scope> {{",
                "public:", "    using PatchBuilder::PatchBuilder;", ""]
        for f in e.fields:
            t = f.type
            if t.kind == "map":
                item = cpp_type(schema, t.arg)
                out += [f"    {b}& insert_{f.name}(std::string key, {item} value)",
                        "    {",
                        f"        pending().{f.name}_minsert.insert_or_assign(std::move(key), std::move(value));",
                        "        return *this;",
                        "    }",
                        f"    {b}& remove_{f.name}(std::string key)",
                        "    {",
                        f"        record_removal(entity().{cpp_name(f.name)}, pending().{f.name}_mremove, std::move(key));",
                        "        return *this;",
                        "    }"]
            elif t.kind == "opt":
                out += [f"    {b}& set_{f.name}({cpp_type(schema, t)} value)",
                        "    {",
                        f"        pending().{cpp_name(f.name)}.emplace(std::move(value));",
                        "        return *this;",
                        "    }"]
            else:
                out += [f"    {b}& set_{f.name}({cpp_type(schema, t)} value)",
                        "    {",
                        f"        pending().{cpp_name(f.name)} = std::move(value);",
                        "        return *this;",
                        "    }"]
        out += ["};", ""]
    out += ["}", ""]
    return "\n".join(out)


def descriptor(schema, e, f):
    p, n, m = f"{e.name}Patch", e.name, cpp_name(f.name)
    saved = "Saved::Yes" if "saved" in e.attrs and f.saved else "Saved::No"
    if f.type.kind == "map":
        return (f'map_field("{f.name}", &{p}::{m}, &{p}::{f.name}_minsert, &{p}::{f.name}_mremove, '
                f"&{n}::{m}, {saved})")
    if f.type.kind == "list":
        return (f'list_field("{f.name}", &{p}::{f.name}_linsert, &{p}::{f.name}_lremove, '
                f"&{p}::{f.name}_lappend, &{p}::{m}, &{n}::{m}, {saved})")
    if f.type.kind == "opt":
        return f'optional_field("{f.name}", &{p}::{m}, &{n}::{m}, {saved})'
    return f'value_field("{f.name}", &{p}::{m}, &{n}::{m}, {saved})'


def variant_wrappers(schema):
    """(qualified name, alternatives, boxed alternatives) of every wrapper that
    types.hpp and patches.hpp declare with emit_variant_wrapper."""
    wrappers = [("Scope", [f"{e.name}Scope" for e in schema.entities], [])]
    for decl in schema.ordered:
        if decl.what == "enum" and not decl.unit_enum:
            space = name_space(decl.name)
            name = f"{space}::{short_name(decl.name)}" if space else short_name(decl.name)
            wrappers.append((name, [v.name for v in decl.variants], []))
    wrappers.append(("PatchKind", [f"{e.name}Patch" for e in schema.entities],
                     [f"{e.name}Patch" for e in schema.entities if "boxed" in e.attrs]))
    return wrappers


def emit_shard(schema, schema_name, index, shards):
    ns = schema.namespace
    out = [header(schema_name), "#include <zevrat/store/generated/patches.hpp>",
           "#include <zevrat/store_core/patch.hpp>", "", f"namespace {ns} {{", "",
           "using namespace ::zevrat::store_core;", ""]
    for name, alternatives, boxed in variant_wrappers(schema)[index::shards]:
        out += variant_wrapper_members(name, alternatives, boxed)
    for e in schema.entities[index::shards]:
        p = f"{e.name}Patch"
        lower = re.sub(r"(?<!^)(?=[A-Z])", "_", e.name).lower()
        out.append(f"static constexpr auto {lower}_fields = std::make_tuple(")
        out.append(",\n".join(f"    {descriptor(schema, e, f)}" for f in e.fields) + ");")
        out.append("")
        if e.parent is None:
            body = "return &root;"
        elif e.key:
            body = (f"return entry(locate<{e.parent.name}>(root, scope), &{e.parent.name}::{e.parent_field}, "
                    f"scope.{e.key}());")
        else:
            body = f"return member(locate<{e.parent.name}>(root, scope), &{e.parent.name}::{e.parent_field});"
        unused = "[[maybe_unused]] " if e.parent is None else ""
        out += ["template<>", f"{e.name}* locate<{e.name}>({unused}Root& root, {unused}Scope const& scope)",
                "{", f"    {body}", "}", "",
                f"std::optional<{p}> apply({p} const& patch, {e.name}& entity)", "{",
                f'    return apply_fields(patch, entity, {lower}_fields, "{e.name}");', "}", "",
                f"bool changes_saved_project({p} const& patch)", "{",
                f"    return carries_saved(patch, {lower}_fields);", "}", "",
                f"bool is_empty({p} const& patch)", "{",
                f"    return !carries_any(patch, {lower}_fields);", "}", ""]
    out += ["}", ""]
    return "\n".join(out)


# --- JSON descriptions --------------------------------------------------------


def json_key(field):
    """A field's key in JSON: its `json=` name, else its schema name."""
    return field.attrs.get("json", field.name)


def cpp_decl(schema, name):
    return f"::{schema.namespace}::{name.replace('.', '::')}"


def cpp_variants(schema, decl):
    ns = name_space(decl.name)
    inner = f"{ns}::variants::{short_name(decl.name)}" if ns else f"variants::{short_name(decl.name)}"
    return f"::{schema.namespace}::{inner}"


def describe_record(cpp, name, fields, presence=None):
    extra = f", {presence}" if presence else ""
    lines = [f"template<> struct Describe<{cpp}> {{", f'    static constexpr auto def = record("{name}"']
    for f in fields:
        lines[-1] += ","
        lines.append(f'        field("{json_key(f)}", &{cpp}::{cpp_name(f.name)}{extra})')
    lines[-1] += ");"
    lines.append("};")
    return lines


def describe_tagged(cpp, variants_ns, decl, tag):
    lines = [f"template<> struct Describe<{cpp}> {{",
             f'    static constexpr auto def = tagged("{short_name(decl.name)}", "{tag}"']
    for v in decl.variants:
        alt = f"{variants_ns}::{v.name}"
        lines[-1] += ","
        if not v.fields:
            lines.append(f'        unit<{alt}>("{wire_name(v)}", "{v.name}")')
        else:
            fs = ", ".join(f'field("{json_key(f)}", &{alt}::{cpp_name(f.name)})' for f in v.fields)
            lines.append(f'        with_fields<{alt}>("{wire_name(v)}", "{v.name}", {fs})')
    lines[-1] += ");"
    lines.append("};")
    return lines


def describe_unit_enum(schema, decl, tag):
    cpp = cpp_decl(schema, decl.name)
    n = len(decl.variants)
    tags = ", ".join(f'unit<store_json::UnitTag>("{wire_name(v)}")' for v in decl.variants)
    names = ", ".join(f'"{v.name}"' for v in decl.variants)
    return [f"template<> struct Describe<store_json::UnitTags<{cpp}>> {{",
            f'    static constexpr auto def = tagged("{short_name(decl.name)}", "{tag}", {tags});',
            "};",
            f"template<> struct store_json::UnitEnum<{cpp}> {{",
            f"    static constexpr std::array<std::string_view, {n}> names {{ {names} }};",
            "};"]


def patch_json_fields(schema, e):
    """(key, member) per patch key, in the order of the patch's keys."""
    out = []
    for f in e.fields:
        key, m = json_key(f), cpp_name(f.name)
        if f.type.kind == "map":
            out += [(key, m), (f"{key}_minsert", f"{f.name}_minsert"), (f"{key}_mremove", f"{f.name}_mremove")]
        elif f.type.kind == "list":
            out += [(f"{key}_linsert", f"{f.name}_linsert"), (f"{key}_lremove", f"{f.name}_lremove"),
                    (f"{key}_lappend", f"{f.name}_lappend"), (key, m)]
        else:
            out.append((key, m))
    return out


JSON_SUPPORT = r"""
namespace store_json {

    // Stands for each variant of a field-less enumeration in its tag table.
    struct UnitTag {
    };
    // Described per field-less enumeration E: the tag key and the wire names,
    // read by the runtime's own tag reader.
    template<typename E> struct UnitTags {
    };
    // Specialized per field-less enumeration with the declared variant names.
    template<typename E> struct UnitEnum;

    // Whether a patch key is written: a slot that is set, an operation that is
    // not empty.
    template<typename M> bool patch_key_set(M const& value)
    {
        if constexpr (IsOptional<M>::value)
            return value.has_value();
        else
            return !value.empty();
    }

    // The keys of a patch that are written.
    struct PatchKeys {
        template<typename M> static bool keep(M const& value) { return patch_key_set(value); }
    };

    // The tag (none when `tag` is empty) and the keys a patch sets, into an
    // object already begun: the tag first, or every key in ascending order
    // when the sink asks for it.
    template<typename Sink, typename P>
    void write_patch_members(Sink& k, P const& patch, std::string_view tag, std::string_view wire)
    {
        detail::write_members<detail::RecordFields<P>, PatchKeys>(k, patch, tag, wire);
    }

}

// A field-less enumeration: tagged like every enumeration of the store
// ({"kind": "Playing"} or ["Playing"]); its debug text is the variant's name.
template<typename E>
requires requires
{
    store_json::UnitEnum<E>::names;
}
struct Codec<E> {
    template<typename Src> static bool read(Src& s, E& out)
    {
        std::size_t index = 0;
        Value rest;
        if (!detail::split_tag<store_json::UnitTags<E>>(s, index, rest))
            return false;
        // A variant without fields takes any object as its rest, but no further
        // elements of an array.
        if (rest.kind() == Kind::Array && !rest.as_array().empty())
            return s.fail(texts::invalid_length_message(rest.as_array().size(), texts::in_sequence_expectation(0)));
        out = static_cast<E>(index);
        return true;
    }
    template<typename Sink> static void write(Sink& k, E v)
    {
        constexpr auto const& def = Describe<store_json::UnitTags<E>>::def;
        static constexpr auto wires = detail::variant_wires<store_json::UnitTags<E>>();
        k.begin_object();
        k.key(def.tag);
        k.string(wires[static_cast<std::size_t>(v)]);
        k.end_object();
    }
    static void debug(DebugWriter& d, E v) { d.out.append(store_json::UnitEnum<E>::names[static_cast<std::size_t>(v)]); }
};

// An owned box reads and writes as the value it holds.
template<typename T> struct Codec<store_core::Box<T>> {
    template<typename Src> static bool read(Src& s, store_core::Box<T>& out)
    {
        T value {};
        if (!Codec<T>::read(s, value))
            return false;
        out = store_core::Box<T>(std::move(value));
        return true;
    }
    template<typename Sink> static void write(Sink& k, store_core::Box<T> const& v) { Codec<T>::write(k, *v); }
    static void debug(DebugWriter& d, store_core::Box<T> const& v) { Codec<T>::debug(d, *v); }
};

// The patch slot of a field that may be empty (`store_core::Clearable`): null
// clears the field, a value sets it. An unchanged slot is never written; the
// patch writers leave its key out.
template<typename T> struct Codec<std::optional<std::optional<T>>> {
    template<typename Src> static bool read(Src& s, std::optional<std::optional<T>>& out)
    {
        out.emplace();
        return Codec<std::optional<T>>::read(s, *out);
    }
    template<typename Sink> static void write(Sink& k, std::optional<std::optional<T>> const& v)
    {
        if (v)
            Codec<std::optional<T>>::write(k, *v);
        else
            k.null();
    }
    static void debug(DebugWriter& d, std::optional<std::optional<T>> const& v)
    {
        if (!v)
            d.out.append("Unchanged");
        else
            Codec<std::optional<T>>::debug(d, *v);
    }
};
"""


def describe_entity_wraps(schema, name, tag, suffix):
    """The opening of the Describe of `name`: a tagged enumeration wrapping one
    `<Entity><suffix>` per entity, tagged by the entity's name."""
    ns = schema.namespace
    out = [f"template<> struct Describe<::{ns}::{name}> {{",
           f'    static constexpr auto def = tagged("{name}", "{tag}"']
    for e in schema.entities:
        out[-1] += ","
        out.append(f'        wraps<::{ns}::{e.name}{suffix}>("{e.name}")')
    out[-1] += ");"
    return out


def emit_json(schema, schema_name):
    ns = schema.namespace
    out = [header(schema_name), "#pragma once", "",
           "// JSON descriptions of every store type, for the JSON runtime's readers,",
           "// writers and debug text. Patches write only the keys they set (a cleared",
           "// field as null); PatchKind is tagged by its own key.", "",
           "#include <zevrat/json/json.hpp>", "#include <zevrat/store/generated/patches.hpp>",
           "#include <zevrat/store_core/box.hpp>", "#include <zevrat/store_core/collections.hpp>", "",
           "#include <array>", "#include <optional>", "#include <string_view>", "#include <tuple>", "",
           f"namespace {ns} {{", "",
           "// The tagged readers of the JSON runtime reach an enumeration's alternatives",
           "// through these (found by argument-dependent lookup).", ""]
    for name in ["Scope", "PatchKind"] + [d.name for d in schema.decls if d.what == "enum" and not d.unit_enum]:
        short = short_name(name)
        out += in_namespace(name, [
            f"inline {short}::Value& as_variant({short}& v) {{ return v.value; }}",
            f"inline {short}::Value const& as_variant({short} const& v) {{ return v.value; }}"])
    out += ["", "}", "", "namespace zevrat::json {"]
    out += JSON_SUPPORT.split("\n")
    for name, attrs in schema.extern_attrs.items():
        if "newtype" in attrs:
            cpp = "::" + schema.externs[name][0]
            out += [f"template<> struct Describe<{cpp}> {{",
                    f'    static constexpr auto def = newtype("{short_name(name)}", &{cpp}::{attrs["newtype"]});',
                    "};", ""]
    for e in schema.entities:
        out += describe_record(f"::{ns}::{e.name}Scope", f"{e.name}Scope",
                               [Field(i, Type("name", "string"), None, {}, "") for i in e.scope_ids])
        out.append("")
    out += describe_entity_wraps(schema, "Scope", schema.tag, "Scope") + ["};", ""]
    for d in schema.decls:
        if d.what in ("record", "entity"):
            out += describe_record(cpp_decl(schema, d.name), short_name(d.name), d.fields)
        elif d.unit_enum:
            out += describe_unit_enum(schema, d, d.attrs.get("tag", schema.tag))
        else:
            out += describe_tagged(cpp_decl(schema, d.name), cpp_variants(schema, d), d,
                                   d.attrs.get("tag", schema.tag))
        out.append("")
    # Patches: every key may be absent (an array form may end early); the
    # writer leaves out what is not set.
    for e in schema.entities:
        p = f"::{ns}::{e.name}Patch"
        keys = patch_json_fields(schema, e)
        out += [f"template<> struct Describe<{p}> {{", f'    static constexpr auto def = record("{e.name}Patch"']
        for key, m in keys:
            out[-1] += ","
            out.append(f'        field("{key}", &{p}::{m}, Presence::Defaulted)')
        out[-1] += ");"
        out += ["};", f"template<> struct Codec<{p}> {{",
                f"    template<typename Src> static bool read(Src& s, {p}& out)", "    {",
                f'        detail::FieldsOwner owner {{ detail::FieldsOwner::Form::Record, "{e.name}Patch", {{}} }};',
                f"        return detail::read_fields<detail::RecordFields<{p}>>(s, out, owner);", "    }",
                f"    template<typename Sink> static void write(Sink& k, {p} const& v)", "    {",
                "        k.begin_object();",
                "        store_json::write_patch_members(k, v, {}, {});",
                "        k.end_object();", "    }",
                f"    static void debug(DebugWriter& d, {p} const& v)", "    {",
                f'        detail::debug_fields<detail::RecordFields<{p}>>(d, "{e.name}Patch", v);', "    }",
                "};", ""]
    pk = f"::{ns}::PatchKind"
    out += describe_entity_wraps(schema, "PatchKind", schema.patch_kind_tag, "Patch")
    out += ["};",
            "// Written by hand: each variant's patch writes only the keys it sets.",
            f"template<> struct Codec<{pk}> {{",
            f"    template<typename Src> static bool read(Src& s, {pk}& out) {{ return detail::read_tagged(s, out); }}",
            f"    template<typename Sink> static void write(Sink& k, {pk} const& v)", "    {",
            "        std::visit(",
            "            [&](auto const& held) {",
            "                auto const& patch = store_core::unbox(held);",
            "                k.begin_object();",
            f'                store_json::write_patch_members(k, patch, "{schema.patch_kind_tag}", ::{ns}::Scope::variant_names[v.index()]);',
            "                k.end_object();",
            "            },",
            "            v.value);",
            "    }",
            f"    static void debug(DebugWriter& d, {pk} const& v) {{ detail::debug_enum(d, v); }}",
            "};", "", "}", ""]
    return "\n".join(out)


def json_types(schema):
    """Every type that gets compiled JSON entry points, C++ names."""
    ns = schema.namespace
    out = [f"::{ns}::Scope", f"::{ns}::PatchKind"]
    out += [f"::{ns}::{e.name}Scope" for e in schema.entities]
    out += [f"::{ns}::{e.name}Patch" for e in schema.entities]
    out += [cpp_decl(schema, d.name) for d in schema.decls]
    return out


def emit_json_api(schema, schema_name):
    types = json_types(schema)
    out = [header(schema_name), "#pragma once", "",
           "// Included by <zevrat/store/json.hpp>: the types whose JSON entry points",
           "// zevrat-store compiles, as an X-macro list.", "",
           "#define ZV_STORE_JSON_TYPES(X) \\"]
    out += [f"    X({t}) \\" for t in types[:-1]]
    out += [f"    X({types[-1]})", ""]
    return "\n".join(out)


def generate(schema, schema_name, shards=SHARDS):
    files = {
        "include/zevrat/store/generated/types.hpp": emit_types(schema, schema_name),
        "include/zevrat/store/generated/patches.hpp": emit_patches(schema, schema_name),
        "include/zevrat/store/generated/builders.hpp": emit_builders(schema, schema_name),
        "include/zevrat/store/generated/json.hpp": emit_json(schema, schema_name),
    }
    files["src/scope.cpp"] = emit_scope_source(schema, schema_name)
    for i in range(shards):
        files[f"src/apply_{i}.cpp"] = emit_shard(schema, schema_name, i, shards)
    files["include/zevrat/store/generated/json_api.hpp"] = emit_json_api(schema, schema_name)
    return files


def write_if_changed(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return False
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)
    return True


def write_outputs(out_dir, files, stamp=None):
    """Writes each generated file that changed, then touches the stamp."""
    for rel, content in files.items():
        write_if_changed(os.path.join(out_dir, rel), content)
    if stamp:
        with open(stamp, "w", encoding="utf-8") as f:
            f.write("")


def schema_main(argv, doc, prog, load, generate, add_arguments=None):
    """The command line of a generator of one schema file: --schema, --out,
    --source-name (the schema's path as generated files name it), --stamp and
    --check, plus what `add_arguments` adds. `load(text, name, folder)` gives
    the schema or raises SchemaError; `generate(schema, name, args)` gives the
    files by path under --out."""
    parser = argparse.ArgumentParser(prog=prog, description=doc.splitlines()[0])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--out")
    parser.add_argument("--source-name", help="the schema's path as named in generated files")
    parser.add_argument("--stamp", help="a file touched after every successful run")
    parser.add_argument("--check", action="store_true", help="validate the schema only")
    if add_arguments:
        add_arguments(parser)
    args = parser.parse_args(argv)
    name = args.source_name or args.schema
    try:
        with open(args.schema, encoding="utf-8") as f:
            schema = load(f.read(), name, os.path.dirname(os.path.abspath(args.schema)))
    except SchemaError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    if args.check:
        return 0
    if not args.out:
        parser.error("--out is required unless --check is given")
    write_outputs(args.out, generate(schema, name, args), args.stamp)
    return 0


def parse_store(text, source="schema", base_dir=None):
    """A store schema: the message forms (external enumerations, tuple and
    struct variants) are for message schemas (messages_gen.py) only."""
    schema = parse(text, source, base_dir)
    for decl in schema.decls:
        if "external" in decl.attrs:
            raise SchemaError(f"{decl.line}: `external` is for message schemas: `{decl.name}`")
        for v in decl.variants:
            for form in ("tuple", "struct", "type"):
                if form in v.attrs:
                    raise SchemaError(f"{v.line}: `{form}` is for message schemas: `{decl.name}.{v.name}`")
    return schema


def main(argv):
    def add_arguments(parser):
        parser.add_argument("--shards", type=int, default=SHARDS, help="how many apply_<n>.cpp files to write")

    return schema_main(argv, __doc__, "zevrat_gen", parse_store,
                       lambda schema, name, args: generate(schema, name, args.shards), add_arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
