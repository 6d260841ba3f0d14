#!/usr/bin/env python3
"""Generates the command types, their JSON forms and their dispatch tables.

Usage: commands_gen.py --commands-schema FILE --out DIR [--stamp FILE] [--samples FILE]
       commands_gen.py --commands-schema FILE --check

Reads commands.schema, which includes store.schema, with the store
generator's parser (zevrat_gen.py, given this format's attribute table) and
writes, under DIR (the generated folder of zevrat-store, beside the store
generator's output):

  include/zevrat/store/generated/commands.hpp
        the command kinds, the envelope, page messages and control requests,
        and the declarations of the command codecs; the store's types header
        includes it last (store.schema names GenericCommand `late`)
  include/zevrat/store/generated/page_json.hpp
        JSON descriptions of the page messages and control requests
  include/zevrat/store/generated/command_facts.hpp
        per kind, the command actor's facts: its dispatch, scope rule and
        texts, analytics event, and visitors over the kinds of each dispatch
  include/zevrat/store/generated/store_kinds.hpp
        per handler of the state tree, a visitor over the kinds it serves
  src/commands/shards.hpp, src/commands/kinds_<n>.cpp
        per command kind: body reader, writers and debug text, in --shards files
  src/commands/dispatch.cpp
        the switches over the kind index (copy, destroy, compare, read, write)
        and the command-name lookup

With --samples FILE it also writes, for the tests, one JSON sample per kind in
object and array form. Files are written only when their content changed.

A kind without its dispatch= decision, or with facts that do not fit it, is
refused with a message that names the kind.
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import schema_types as st  # noqa: E402
import zevrat_gen as zg  # noqa: E402

SHARDS = 6
STORE_NS = "zevrat::store"
CMD_NS = "zevrat::store::commands"
# Samples of the hand-written types that the store schema names by extern.
EXTERN_SAMPLES = {"LSeq": '"a"', "RichText": '{"selection":null,"content":[]}',
                  "TokenList": '[{"text":"s","start":1.5,"end":1.5}]'}
# A command nested in a store value (a menu item's, a notification action's).
NESTED_COMMAND_SAMPLE = ('{"kind":{"kind":"notification.close"},"scope":null,"transaction":null,'
                         '"interaction":null,"source_window":null}')


class GenError(Exception):
    pass


# --- Loading ----------------------------------------------------------------


# What this format adds to the store's (README.md of the schema folder): the
# `redact` field attribute and the facts of each command kind.
KIND_FACTS = {"dispatch", "scope", "error", "second_error", "analytics", "store"}
ATTRIBUTES = {what: set(keys) for what, keys in zg.ATTRIBUTES.items()}
ATTRIBUTES["field"].add("redact")
ATTRIBUTES["variant"] |= KIND_FACTS

# dispatch=: what the command actor does with a kind before and after the store.
DISPATCH = {
    "store": "Store",  # nothing: the store applies it
    "task": "Task",  # a handler task; the command never reaches the store
    "inline": "Inline",  # a non-blocking operation in the dispatcher; consumed
    "task+store": "TaskThenStore",  # a handler task, and the store applies it too
    "store+task": "StoreThenTask",  # the store applies it, then a handler task
}
# scope=: what the kind's handler needs of the command, with how many texts.
SCOPE_RULES = {
    "window": ("Window", 1),
    "project": ("Project", 1),
    "exact_project": ("ExactProject", 2),
    "project_source": ("ProjectSource", 1),
    "project_and_scene": ("ProjectAndScene", 2),
}
# store=: the entity handlers of the state tree (routing.hpp's CommandHandlers,
# and the three patches the routing makes itself) that serve a kind.
STORE_HANDLERS = ["root", "app", "activity", "notification", "source", "recorder", "capture", "player",
                  "teleprompter", "settings", "windows", "feedback_reporting", "project_loading_session",
                  "project", "playback", "media", "scene", "project_source", "take"]


def variant_name_of(wire):
    return "".join(w[:1].upper() + w[1:] for w in re.split(r"[._]", wire))


class Facts:
    """The facts of one command kind, read from its attributes."""

    def __init__(self, dispatch, scope, texts, analytics, store):
        self.dispatch = dispatch  # a DISPATCH key
        self.scope = scope  # a SCOPE_RULES key or None
        self.texts = texts  # the scope rule's error texts
        self.analytics = analytics  # [(field, enum, variant, event)]; field None: every command
        self.store = store  # STORE_HANDLERS names

    @property
    def handler(self):
        """Where the kind's handler runs: "pre", "inline", "post" or None."""
        return {"task": "pre", "task+store": "pre", "inline": "inline", "store+task": "post"}.get(self.dispatch)


class Model:
    def __init__(self, commands_text, commands_name, base_dir):
        self.shards = SHARDS
        try:
            self.all = zg.parse(commands_text, commands_name, base_dir, attributes=ATTRIBUTES)
        except zg.SchemaError as e:
            raise GenError(str(e))
        # The command schema's own declarations are those of its namespace;
        # the included store's have theirs.
        self.own_names = [d.name for d in self.all.decls if d.namespace == self.all.namespace]
        self.own = [self.all.by_name[n] for n in self.own_names]
        if "CommandKind" not in self.all.by_name:
            raise GenError(f"{commands_name}: no enumeration CommandKind")
        self.kinds = self.all.by_name["CommandKind"].variants
        self.check()
        self.facts = [self.read_facts(v) for v in self.kinds]

    def check(self):
        if len(self.kinds) > 255:
            raise GenError("commands: more than 255 command kinds do not fit a CommandKindIndex")
        wires = set()
        for v in self.kinds:
            wire = v.attrs.get("wire")
            if not isinstance(wire, str):
                raise GenError(f"{v.line}: command kind `{v.name}` needs wire=<dotted name>")
            if wire in wires:
                raise GenError(f"{v.line}: command name `{wire}` given twice")
            wires.add(wire)
            if variant_name_of(wire) != v.name:
                raise GenError(f"{v.line}: command kind `{v.name}` must be named `{variant_name_of(wire)}`")
        for d in self.all.decls:
            if d.name == "CommandKind":
                continue
            for v in d.variants:
                for key in KIND_FACTS & set(v.attrs):
                    raise GenError(f"{v.line}: `{key}` is a fact of command kinds, not of `{d.name}.{v.name}`")

    def read_facts(self, v):
        wire = v.attrs["wire"]
        where = f"{v.line}: command kind `{wire}`"

        def text(key):
            value = v.attrs.get(key)
            if value is True or value == "":
                raise GenError(f"{where}: {key}= needs a quoted text")
            return value

        dispatch = v.attrs.get("dispatch")
        if dispatch is None:
            raise GenError(f"{where} has no dispatch= decision ({', '.join(DISPATCH)})")
        if dispatch not in DISPATCH:
            raise GenError(f"{where}: unknown dispatch `{dispatch}` ({', '.join(DISPATCH)})")
        scope = v.attrs.get("scope")
        texts = []
        if scope is not None:
            if scope not in SCOPE_RULES:
                raise GenError(f"{where}: unknown scope rule `{scope}` ({', '.join(SCOPE_RULES)})")
            if dispatch == "store":
                raise GenError(f"{where}: scope= checks a handler, and dispatch=store starts none")
            count = SCOPE_RULES[scope][1]
            for key in ("error", "second_error")[:count]:
                if key not in v.attrs:
                    raise GenError(f"{where}: scope={scope} needs {key}=\"<text>\"")
                texts.append(text(key))
        for key in ("error", "second_error")[len(texts):]:
            if key in v.attrs:
                raise GenError(f"{where}: {key}= without a scope rule that uses it")
        analytics = []
        value = v.attrs.get("analytics")
        if value is not None:
            for part in str(value).split(","):
                subject, colon, event = part.rpartition(":")
                if not event or (colon and not subject):
                    raise GenError(f"{where}: malformed analytics `{part}`")
                if not colon:
                    analytics.append((None, None, None, event))
                    continue
                analytics.append(self.analytics_condition(v, where, subject) + (event,))
            fields = {a[0].name if a[0] else None for a in analytics}
            if len(analytics) > 1 and (None in fields or len(fields) > 1):
                raise GenError(f"{where}: one analytics event, or one per variant of a field")
        store = []
        value = v.attrs.get("store")
        if value is not None:
            if dispatch not in ("store", "task+store", "store+task"):
                raise GenError(f"{where}: store= on a kind that never reaches the store")
            for name in str(value).split(","):
                if name not in STORE_HANDLERS:
                    raise GenError(f"{where}: unknown store handler `{name}`")
                if name in store:
                    raise GenError(f"{where}: store handler `{name}` named twice")
                store.append(name)
        return Facts(dispatch, scope, texts, analytics, store)

    def analytics_condition(self, v, where, subject):
        """`field.Variant`: the kind's field holds (when present) that variant
        of a store enumeration."""
        field_name, dot, variant = subject.partition(".")
        field = next((f for f in v.fields if f.name == field_name), None)
        if not dot or field is None:
            raise GenError(f"{where}: analytics `{subject}` names no field.Variant of the kind")
        t = field.type.arg if field.type.kind == "opt" else field.type
        decl = self.all.by_name.get(t.arg) if t.kind == "name" else None
        if decl is None or decl.what != "enum" or variant not in [x.name for x in decl.variants]:
            raise GenError(f"{where}: analytics `{subject}`: `{field_name}` holds no variant `{variant}`")
        return (field, decl, variant)


# --- C++ names ----------------------------------------------------------------


wire_of = zg.json_key


def cpp_type(model, t):
    def resolve(name):
        if name in model.all.externs:
            return "::" + model.all.externs[name][0]
        if name in model.own_names:
            return f"::{CMD_NS}::{name}"
        return f"::{STORE_NS}::{name.replace('.', '::')}"
    return st.cpp_type(t, resolve, map_template="::zevrat::store_core::IdMap")


def header(model):
    return ("// Generated from desktop/store/schema/commands.schema and "
            "desktop/store/schema/store.schema. Do not edit.\n")


def cpp_struct(model, name, fields, extra=()):
    lines = [f"struct {name} {{"]
    for f in fields:
        lines.append(f"    {cpp_type(model, f.type)} {zg.cpp_name(f.name)} {{}};")
    lines += ["    " + x for x in extra]
    lines.append(f"    bool operator==({name} const&) const = default;")
    lines.append("};")
    return lines


# --- Types header -------------------------------------------------------------


def emit_types(model):
    out = [header(model), "#pragma once", "",
           "#include <zevrat/json/describe.hpp>", "#include <zevrat/json/value.hpp>",
           "#include <zevrat/store/generated/types.hpp>", "#include <zevrat/store_core/box.hpp>", "",
           "#include <array>", "#include <cstdint>", "#include <optional>", "#include <string>",
           "#include <string_view>", "#include <type_traits>", "#include <utility>", "#include <variant>",
           "#include <vector>", "", f"namespace {CMD_NS} {{", "", "class CommandKind;"]
    for d in model.own:
        if d.name != "CommandKind":
            out.append(f"struct {d.name};")
    n = len(model.kinds)
    out += ["", f"inline constexpr std::size_t command_kind_count = {n};", "",
            "// One record per command kind, in the order of the command list. `kind_index`",
            "// is the kind's position; a kind without fields holds no payload.",
            "namespace variants::CommandKind {", ""]
    for i, v in enumerate(model.kinds):
        extra = ["using Owner = ::zevrat::store::commands::CommandKind;",
                 f"static constexpr std::uint8_t kind_index = {i};",
                 f"static constexpr bool has_fields = {'true' if v.fields else 'false'};"]
        out += cpp_struct(model, v.name, v.fields, extra)
    out += ["", "}", ""]
    out += [
        "// The command itself: one of the command kinds above, held by its index and a",
        "// payload of the kind's record. Copying, comparing and destroying go through one",
        "// switch over the index in a single source file, so that users of commands do",
        "// not each instantiate a visit over every kind. Plain value semantics: a copy",
        "// is deep, equality compares kind and fields.",
        "class CommandKind {",
        "public:",
    ]
    out += [f"    using {v.name} = variants::CommandKind::{v.name};" for v in model.kinds]
    out += [
        "",
        "    static constexpr std::size_t count = command_kind_count;",
        "",
        "    // The first kind with default fields, like a default std::variant.",
        "    CommandKind();",
        "    template<typename V>",
        "    requires std::is_same_v<typename V::Owner, CommandKind> CommandKind(V value)",
        "        : m_index(V::kind_index)",
        "    {",
        "        if constexpr (V::has_fields)",
        "            m_payload = new V(std::move(value));",
        "    }",
        "    CommandKind(CommandKind const&);",
        "    CommandKind(CommandKind&&) noexcept;",
        "    CommandKind& operator=(CommandKind const&);",
        "    CommandKind& operator=(CommandKind&&) noexcept;",
        "    ~CommandKind();",
        "",
        "    // The kind's position in the command list (its CommandKindIndex).",
        "    std::size_t index() const { return m_index; }",
        "    // The dotted name, the `kind` tag of the JSON form (\"project.timeline.cut_range\").",
        "    std::string_view name() const;",
        "    // The variant name (\"ProjectTimelineCutRange\").",
        "    std::string_view variant_name() const;",
        "",
        "    template<typename V>",
        "    bool is() const { return m_index == V::kind_index; }",
        "    template<typename V>",
        "    V const* get_if() const",
        "    {",
        "        if (m_index != V::kind_index)",
        "            return nullptr;",
        "        if constexpr (V::has_fields)",
        "            return static_cast<V const*>(m_payload);",
        "        else",
        "            return &unit_value<V>;",
        "    }",
        "    template<typename V>",
        "    V* get_if()",
        "    {",
        "        if (m_index != V::kind_index)",
        "            return nullptr;",
        "        if constexpr (V::has_fields)",
        "            return static_cast<V*>(m_payload);",
        "        else",
        "            return &unit_value<V>;",
        "    }",
        "",
        "    bool operator==(CommandKind const&) const;",
        "",
        "    // The payload of a kind with fields (null for a kind without), for the",
        "    // generated per-kind code.",
        "    void const* payload() const { return m_payload; }",
        "",
        "private:",
        "    // Kinds without fields carry nothing; one shared, empty value stands for them.",
        "    template<typename V>",
        "    static inline V unit_value {};",
        "",
        "    std::uint8_t m_index = 0;",
        "    void* m_payload = nullptr;",
        "};",
        "",
    ]
    for d in model.all.ordered:
        if d.name not in model.own_names or d.name == "CommandKind":
            continue
        if d.what == "enum":
            out += [f"namespace variants::{d.name} {{"]
            for v in d.variants:
                out += cpp_struct(model, v.name, v.fields)
            out += ["}", "", f"struct {d.name} {{"]
            out += [f"    using {v.name} = variants::{d.name}::{v.name};" for v in d.variants]
            out.append("")
            out += zg.emit_variant_wrapper(d.name, [v.name for v in d.variants])
            out += ["};", ""]
        else:
            out += cpp_struct(model, d.name, d.fields)
            out.append("")
    out += ["}", ""]
    out += CODEC_DECLARATIONS.split("\n")
    return "\n".join(out)


CODEC_DECLARATIONS = r"""// The state tree holds commands (menus, notification actions) under the
// store's own names.
namespace zevrat::store {

using commands::CommandKind;
using commands::GenericCommand;

}

namespace zevrat::json {

// The command codecs are defined once, in zevrat-store's command sources, for
// the JSON runtime's sources (TextReader, ValueSource) and sinks (TextSink,
// ValueSink): the store's codecs and other types that hold commands call them
// without compiling the command kinds again.
template<> struct Codec<store::commands::CommandKind> {
    template<typename Src> static bool read(Src& s, store::commands::CommandKind& out);
    template<typename Sink> static void write(Sink& k, store::commands::CommandKind const& v);
    static void debug(DebugWriter& d, store::commands::CommandKind const& v);
};

template<> struct Codec<store::commands::GenericCommand> {
    template<typename Src> static bool read(Src& s, store::commands::GenericCommand& out);
    template<typename Sink> static void write(Sink& k, store::commands::GenericCommand const& v);
    static void debug(DebugWriter& d, store::commands::GenericCommand const& v);
};

}
"""


# --- JSON descriptions ------------------------------------------------------------


describe_record = zg.describe_record
describe_tagged = zg.describe_tagged


def as_variant_overloads(names):
    out = []
    for n in names:
        out += [f"inline {n}::Value& as_variant({n}& v) {{ return v.value; }}",
                f"inline {n}::Value const& as_variant({n} const& v) {{ return v.value; }}"]
    return out


def emit_page_json(model):
    enums = [d for d in model.own if d.what == "enum" and d.name != "CommandKind"]
    records = [d for d in model.own if d.what == "record" and d.name != "GenericCommand"]
    out = [header(model), "#pragma once", "",
           "#include <zevrat/json/json.hpp>", "#include <zevrat/store/generated/commands.hpp>", "",
           f"namespace {CMD_NS} {{", ""]
    out += as_variant_overloads([d.name for d in enums])
    out += ["", "}", "", "namespace zevrat::json {", ""]
    for d in records:
        out += describe_record(f"::{CMD_NS}::{d.name}", d.name, d.fields) + [""]
    for d in enums:
        out += describe_tagged(f"::{CMD_NS}::{d.name}", f"::{CMD_NS}::variants::{d.name}", d,
                               d.attrs.get("tag", model.all.tag)) + [""]
    out += ["}", ""]
    return "\n".join(out)


# --- Per-kind code -------------------------------------------------------------------


def shard_ranges(n, shards):
    per = (n + shards - 1) // shards
    return per, [(i * per, min(n, (i + 1) * per)) for i in range(shards)]


def emit_shards_header(model):
    out = [header(model), "#pragma once", "",
           "#include <zevrat/json/codec.hpp>", "#include <zevrat/store/generated/commands.hpp>", "",
           f"namespace {CMD_NS}::generated {{", ""]
    per, _ = shard_ranges(len(model.kinds), model.shards)
    out.append(f"inline constexpr std::size_t kinds_per_shard = {per};")
    for s in range(model.shards):
        out += [f"bool read_body_{s}(std::size_t index, ::zevrat::json::ValueSource& body, CommandKind& out);",
                f"void write_{s}(::zevrat::json::TextSink& sink, CommandKind const& kind);",
                f"void write_{s}(::zevrat::json::ValueSink& sink, CommandKind const& kind);",
                f"void debug_{s}(::zevrat::json::DebugWriter& debug, CommandKind const& kind);"]
    out += ["", "}", ""]
    return "\n".join(out)


def emit_shard(model, s):
    _, ranges = shard_ranges(len(model.kinds), model.shards)
    lo, hi = ranges[s]
    out = [header(model), '#include "commands/kind_runtime.hpp"', '#include "commands/shards.hpp"', "",
           "#include <zevrat/store/generated/json.hpp>", "", f"namespace {CMD_NS}::generated {{", "",
           "namespace json = ::zevrat::json;", "using json::field;", ""]
    for i in range(lo, hi):
        v = model.kinds[i]
        if not v.fields:
            continue
        alt = f"CommandKind::{v.name}"
        fs = ", ".join(f'field("{wire_of(f)}", &{alt}::{zg.cpp_name(f.name)})' for f in v.fields)
        out += [f"inline constexpr auto fields_{i} = std::make_tuple({fs});",
                f"struct Fields{i} {{",
                f"    static constexpr auto const& get() {{ return fields_{i}; }}",
                "};", ""]
    # Body readers.
    out += [f"bool read_body_{s}(std::size_t index, json::ValueSource& body, CommandKind& out)", "{",
            "    switch (index) {"]
    for i in range(lo, hi):
        v = model.kinds[i]
        alt = f"CommandKind::{v.name}"
        if not v.fields:
            out.append(f"    case {i}:")
            out.append(f"        return read_unit_body(body, out, {alt} {{}});")
        else:
            out.append(f"    case {i}:")
            out.append(f'        return read_struct_body<Fields{i}, {alt}>(body, out, "{v.name}");')
    out += ["    default:", "        return false;", "    }", "}", ""]
    for sink in ("json::TextSink", "json::ValueSink"):
        out += [f"void write_{s}({sink}& sink, CommandKind const& kind)", "{", "    switch (kind.index()) {"]
        for i in range(lo, hi):
            v = model.kinds[i]
            wire = v.attrs["wire"]
            if not v.fields:
                out.append(f'    case {i}:')
                out.append(f'        write_unit(sink, "{wire}");')
            else:
                out.append(f"    case {i}:")
                out.append(f'        write_struct<Fields{i}>(sink, "{wire}", *kind.get_if<CommandKind::{v.name}>());')
            out.append("        return;")
        out += ["    default:", "        return;", "    }", "}", ""]
    out += [f"void debug_{s}(json::DebugWriter& d, CommandKind const& kind)", "{", "    switch (kind.index()) {"]
    for i in range(lo, hi):
        v = model.kinds[i]
        out.append(f"    case {i}: {{")
        if not v.fields:
            out.append(f'        d.out.append("{v.name}");')
        else:
            if any("redact" not in f.attrs for f in v.fields):
                out.append(f"        auto const& alt = *kind.get_if<CommandKind::{v.name}>();")
            out.append(f'        begin_debug(d, "{v.name}");')
            for f in v.fields:
                if "redact" in f.attrs:
                    out.append(f'        debug_redacted(d, "{f.name}");')
                else:
                    out.append(f'        debug_field(d, "{f.name}", alt.{zg.cpp_name(f.name)});')
            out.append("        end_debug(d);")
        out += ["        return;", "    }"]
    out += ["    default:", "        return;", "    }", "}", "", "}", ""]
    return "\n".join(out)


def emit_dispatch(model):
    n = len(model.kinds)
    out = [header(model), '#include "commands/kind_runtime.hpp"', '#include "commands/shards.hpp"', "",
           "#include <cstring>", "", f"namespace {CMD_NS} {{", "", "namespace json = ::zevrat::json;", ""]
    wires = ", ".join(f'"{v.attrs["wire"]}"' for v in model.kinds)
    names = ", ".join(f'"{v.name}"' for v in model.kinds)
    out += [f"std::array<std::string_view, command_kind_count> const COMMAND_KIND_NAMES {{ {wires} }};",
            f"std::array<std::string_view, command_kind_count> const COMMAND_KIND_VARIANT_NAMES {{ {names} }};", ""]
    # Name lookup: a switch on the length, then whole-name comparisons.
    by_len = {}
    for i, v in enumerate(model.kinds):
        by_len.setdefault(len(v.attrs["wire"]), []).append(i)
    out += ["std::optional<std::uint8_t> find_command_kind(std::string_view name)", "{",
            "    char const* p = name.data();", "    switch (name.size()) {"]
    for length in sorted(by_len):
        out.append(f"    case {length}:")
        for i in by_len[length]:
            wire = model.kinds[i].attrs["wire"]
            out.append(f'        if (std::memcmp(p, "{wire}", {length}) == 0)')
            out.append(f"            return {i};")
        out.append("        return std::nullopt;")
    out += ["    default:", "        return std::nullopt;", "    }", "}", ""]

    def switch(fn_name, signature, body_for, default):
        lines = [signature, "{", "    switch (index) {"]
        for i, v in enumerate(model.kinds):
            if not v.fields:
                continue
            lines.append(f"    case {i}:")
            lines.append("        " + body_for(f"CommandKind::{v.name}"))
        lines += ["    default:", f"        {default}", "    }", "}", ""]
        return lines

    out += ["namespace {", ""]
    out += switch("copy", "void* copy_payload(std::size_t index, void const* p)",
                  lambda a: f"return new {a}(*static_cast<{a} const*>(p));", "return nullptr;")
    out += switch("destroy", "void destroy_payload(std::size_t index, void* p)",
                  lambda a: f"delete static_cast<{a}*>(p);\n        return;", "return;")
    out += switch("equal", "bool equal_payloads(std::size_t index, void const* a, void const* b)",
                  lambda a: f"return *static_cast<{a} const*>(a) == *static_cast<{a} const*>(b);", "return true;")
    out += ["}", ""]
    first = model.kinds[0].name
    out += [
        "CommandKind::CommandKind()",
        f"    : CommandKind(CommandKind::{first} {{}})",
        "{",
        "}",
        "",
        "CommandKind::CommandKind(CommandKind const& other)",
        "    : m_index(other.m_index)",
        "    , m_payload(other.m_payload ? copy_payload(other.m_index, other.m_payload) : nullptr)",
        "{",
        "}",
        "",
        "CommandKind::CommandKind(CommandKind&& other) noexcept",
        "    : m_index(other.m_index)",
        "    , m_payload(std::exchange(other.m_payload, nullptr))",
        "{",
        "    // A moved-from command is left as a kind without fields, so it stays valid.",
        f"    other.m_index = {next(i for i, v in enumerate(model.kinds) if not v.fields)};",
        "}",
        "",
        "CommandKind& CommandKind::operator=(CommandKind const& other)",
        "{",
        "    if (this != &other) {",
        "        CommandKind copy(other);",
        "        *this = std::move(copy);",
        "    }",
        "    return *this;",
        "}",
        "",
        "CommandKind& CommandKind::operator=(CommandKind&& other) noexcept",
        "{",
        "    if (this != &other) {",
        "        if (m_payload)",
        "            destroy_payload(m_index, m_payload);",
        "        m_index = other.m_index;",
        "        m_payload = std::exchange(other.m_payload, nullptr);",
        f"        other.m_index = {next(i for i, v in enumerate(model.kinds) if not v.fields)};",
        "    }",
        "    return *this;",
        "}",
        "",
        "CommandKind::~CommandKind()",
        "{",
        "    if (m_payload)",
        "        destroy_payload(m_index, m_payload);",
        "}",
        "",
        "std::string_view CommandKind::name() const { return COMMAND_KIND_NAMES[m_index]; }",
        "std::string_view CommandKind::variant_name() const { return COMMAND_KIND_VARIANT_NAMES[m_index]; }",
        "",
        "bool CommandKind::operator==(CommandKind const& other) const",
        "{",
        "    if (m_index != other.m_index)",
        "        return false;",
        "    if (!m_payload)",
        "        return true;",
        "    return equal_payloads(m_index, m_payload, other.m_payload);",
        "}",
        "",
        "namespace generated {",
        "",
        "bool read_body(std::size_t index, json::ValueSource& body, CommandKind& out)",
        "{",
        "    switch (index / kinds_per_shard) {",
    ]
    for s in range(model.shards):
        out += [f"    case {s}:", f"        return read_body_{s}(index, body, out);"]
    out += ["    default:", "        return false;", "    }", "}", ""]
    for sink in ("json::TextSink", "json::ValueSink", "json::DebugWriter"):
        fn = "debug" if sink == "json::DebugWriter" else "write"
        out += [f"void {fn}_kind({sink}& sink, CommandKind const& kind)", "{",
                "    switch (kind.index() / kinds_per_shard) {"]
        for s in range(model.shards):
            out += [f"    case {s}:", f"        return {fn}_{s}(sink, kind);"]
        out += ["    default:", "        return;", "    }", "}", ""]
    out += ["}", ""]
    for d in model.all.ordered:
        if d.name in model.own_names and d.name != "CommandKind" and d.what == "enum":
            out += zg.variant_wrapper_members(d.name, [v.name for v in d.variants])
    out += ["}", ""]
    return "\n".join(out)


# --- Per-kind facts ------------------------------------------------------------------


FACTS_PRELUDE = r"""// What the command actor does with a kind before and after the store.
enum class Dispatch : std::uint8_t {
    // Nothing: the store applies the command.
    Store,
    // A handler task; the command never reaches the store.
    Task,
    // A non-blocking operation in the dispatcher; the command is consumed.
    Inline,
    // A handler task, and the store applies the command too.
    TaskThenStore,
    // The store applies the command, then a handler task follows.
    StoreThenTask,
};

// What a kind's handler needs of the command before it starts.
enum class ScopeRule : std::uint8_t {
    None,
    // `source_window` present (`error`).
    Window,
    // A scope that names a project (`error`).
    Project,
    // A scope at all (`error`), and the project scope itself (`second_error`).
    ExactProject,
    // The project source scope itself (`error`).
    ProjectSource,
    // A scope that names a project (`error`) and a scene (`second_error`).
    ProjectAndScene,
};

// The texts are the errors of the scope rule's checks, in their order.
struct KindFacts {
    Dispatch dispatch { Dispatch::Store };
    ScopeRule scope { ScopeRule::None };
    std::string_view error {};
    std::string_view second_error {};
};
"""


def emit_visitor(model, name, comment, indices):
    out = [f"// {line}" for line in comment] + [
        "template<typename F, typename Otherwise>",
        f"decltype(auto) {name}(CommandKind const& kind, F&& f, Otherwise&& otherwise)",
        "{", "    switch (kind.index()) {"]
    for i in indices:
        alt = f"CommandKind::{model.kinds[i].name}"
        out += [f"    case {alt}::kind_index:", f"        return f(*kind.get_if<{alt}>());"]
    out += ["    default:", "        return otherwise();", "    }", "}", ""]
    return out


def emit_facts(model):
    out = [header(model), "#pragma once", "",
           "// The facts of each command kind (commands.schema's dispatch=, scope=,",
           "// error=, second_error= and analytics=) for the command actor.", "",
           "#include <zevrat/store/generated/commands.hpp>", "",
           "#include <array>", "#include <cstdint>", "#include <optional>", "#include <string_view>", "",
           f"namespace {CMD_NS}::facts {{", ""]
    out += FACTS_PRELUDE.split("\n")
    out += ["// By kind index.", "inline constexpr std::array<KindFacts, command_kind_count> kind_facts { {"]
    for v, f in zip(model.kinds, model.facts):
        parts = []
        if f.dispatch != "store" or f.scope:
            parts.append(f"Dispatch::{DISPATCH[f.dispatch]}")
        if f.scope:
            parts.append(f"ScopeRule::{SCOPE_RULES[f.scope][0]}")
            parts += [c_string(t) for t in f.texts]
        entry = "{ " + ", ".join(parts) + " }" if parts else "{}"
        out.append(f"    {entry}, // {v.attrs['wire']}")
    out += ["} };", ""]
    out += ["// The analytics event a command records before any check, if any.",
            "inline std::optional<std::string_view> analytics_event(CommandKind const& kind)", "{",
            "    switch (kind.index()) {"]
    for v, f in zip(model.kinds, model.facts):
        if not f.analytics:
            continue
        alt = f"CommandKind::{v.name}"
        out.append(f"    case {alt}::kind_index:")
        field = f.analytics[0][0]
        if field is None:
            out.append(f"        return {c_string(f.analytics[0][3])};")
            continue
        out[-1] += " {"
        name = zg.cpp_name(field.name)
        out.append(f"        auto const& {name} = kind.get_if<{alt}>()->{name};")
        optional = field.type.kind == "opt"
        for _, decl, variant, event in f.analytics:
            test = f"{name}{'->' if optional else '.'}is<::{STORE_NS}::{decl.name.replace('.', '::')}::{variant}>()"
            out.append(f"        if ({name + ' && ' if optional else ''}{test})")
            out.append(f"            return {c_string(event)};")
        out += ["        return std::nullopt;", "    }"]
    out += ["    default:", "        return std::nullopt;", "    }", "}", ""]
    groups = [
        ("visit_task_kinds", ["Calls `f` with the typed kind when a handler task starts before the store",
                              "(dispatch=task or task+store), else `otherwise()`."], ("pre",)),
        ("visit_inline_kinds", ["Calls `f` with the typed kind when the dispatcher handles it inline,",
                                "else `otherwise()`."], ("inline",)),
        ("visit_post_store_kinds", ["Calls `f` with the typed kind when a handler task follows the store",
                                    "(dispatch=store+task), else `otherwise()`."], ("post",)),
    ]
    for name, comment, handlers in groups:
        indices = [i for i, f in enumerate(model.facts) if f.handler in handlers]
        out += emit_visitor(model, name, comment, indices)
    out += ["}", ""]
    return "\n".join(out)


def emit_store_kinds(model):
    out = [header(model), "#pragma once", "",
           "// Which of the state tree's handlers serve which command kinds (commands.schema's",
           "// store=): one visitor per handler, for the handler's own cases.", "",
           "#include <zevrat/store/generated/commands.hpp>", "",
           f"namespace {CMD_NS}::store_kinds {{", ""]
    for handler in STORE_HANDLERS:
        indices = [i for i, f in enumerate(model.facts) if handler in f.store]
        if not indices:
            continue
        out += emit_visitor(model, f"visit_{handler}", [
            f"Calls `f` with the typed kind when the {handler} handler serves it, else",
            "`otherwise()`."], indices)
    out += ["}", ""]
    return "\n".join(out)


# --- Test samples ---------------------------------------------------------------------


def sample(model, t, schema):
    return st.json_sample(t, lambda name: named_sample(model, name, schema))


def named_sample(model, name, schema):
    if name in EXTERN_SAMPLES:
        return EXTERN_SAMPLES[name]
    if name == "GenericCommand":
        return NESTED_COMMAND_SAMPLE
    if name == "Scope":
        return '{"kind":"Root"}'
    d = schema.by_name[name]
    if d.what == "enum":
        v = d.variants[0]
        tag = d.attrs.get("tag", schema.tag)
        wire = v.attrs.get("wire", v.name)
        parts = [f'"{tag}":"{wire}"'] + [f'"{wire_of(f)}":{sample(model, f.type, schema)}' for f in v.fields]
        return "{" + ",".join(parts) + "}"
    return "{" + ",".join(f'"{wire_of(f)}":{sample(model, f.type, schema)}' for f in d.fields) + "}"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_samples(model):
    out = [header(model), "#pragma once", "", "#include <array>", "#include <string_view>", "",
           "namespace zevrat::store::commands::testing {", "",
           "// One command per kind with every field given: its object form (as the writer",
           "// writes it) and its array form.",
           "struct KindSample {", "    std::string_view object;", "    std::string_view array;", "};", "",
           f"inline constexpr std::array<KindSample, {len(model.kinds)}> kind_samples {{ {{"]
    for v in model.kinds:
        wire = v.attrs["wire"]
        values = [sample(model, f.type, model.all) for f in v.fields]
        obj = "{" + ",".join([f'"kind":"{wire}"'] + [f'"{wire_of(f)}":{x}' for f, x in zip(v.fields, values)]) + "}"
        arr = "[" + ",".join([f'"{wire}"'] + values) + "]"
        out.append(f"    {{ {c_string(obj)}, {c_string(arr)} }},")
    out += ["} };", "", "}", ""]
    return "\n".join(out)


# --- Driver -------------------------------------------------------------------------------


def generate(model, shards=SHARDS):
    model.shards = shards
    files = {
        "include/zevrat/store/generated/commands.hpp": emit_types(model),
        "include/zevrat/store/generated/page_json.hpp": emit_page_json(model),
        "src/commands/shards.hpp": emit_shards_header(model),
        "src/commands/dispatch.cpp": emit_dispatch(model),
        "include/zevrat/store/generated/command_facts.hpp": emit_facts(model),
        "include/zevrat/store/generated/store_kinds.hpp": emit_store_kinds(model),
    }
    for s in range(model.shards):
        files[f"src/commands/kinds_{s}.cpp"] = emit_shard(model, s)
    return files


def load(commands_path):
    with open(commands_path, encoding="utf-8") as f:
        commands_text = f.read()
    return Model(commands_text, "commands.schema", os.path.dirname(os.path.abspath(commands_path)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--commands-schema", required=True)
    parser.add_argument("--out")
    parser.add_argument("--stamp")
    parser.add_argument("--samples")
    parser.add_argument("--shards", type=int, default=SHARDS, help="how many kinds_<n>.cpp files to write")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    try:
        model = load(args.commands_schema)
    except GenError as e:
        print(f"commands_gen: {e}", file=sys.stderr)
        return 1
    if args.check:
        return 0
    if not args.out:
        parser.error("--out is required unless --check is given")
    if args.samples:
        zg.write_if_changed(args.samples, emit_samples(model))
    zg.write_outputs(args.out, generate(model, args.shards), args.stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
