"""The field types of the schema format, shared by every generator.

One table says what each built-in type is in C++ and what a sample of it is
in JSON; one function turns a parsed type into its C++ spelling. The JSON
runtime picks a field's codec from its C++ type, so the C++ spelling is also
the field's JSON form (see desktop/store/schema/README.md, "Types").
"""

import re

# Built-in name -> (C++ type, JSON sample used by generated test samples).
BUILTIN_TYPES = {
    "string": ("std::string", '"s"'),
    "bool": ("bool", "true"),
    "f32": ("float", "0.5"),
    "f64": ("double", "1.5"),
    "i32": ("std::int32_t", "-7"),
    "i64": ("std::int64_t", "-9"),
    "u8": ("std::uint8_t", "8"),
    "u32": ("std::uint32_t", "7"),
    "u64": ("std::uint64_t", "9"),
    "usize": ("::zevrat::json::Usize", "5"),
    "path": ("::std::filesystem::path", '"/p"'),
    "json": ("::zevrat::json::Value", '{"a":1}'),
}

BUILTINS = {name: cpp for name, (cpp, _) in BUILTIN_TYPES.items()}
SAMPLES = {name: sample for name, (_, sample) in BUILTIN_TYPES.items()}

# Built-ins that take a numeric default in the schema.
NUMERIC = {"f32", "f64", "i32", "i64", "u8", "u32", "u64"}

# Containers of one type, and what each is in C++ for a given map template.
WRAPPERS = ("list", "map", "box", "shared")

# A type name, optionally inside a namespace of its own: `snapshot.Scene` is
# the C++ type `<namespace>::snapshot::Scene` and is named `Scene` in texts.
NAME_RE = r"(?:[a-z][a-z0-9_]*\.)?[A-Za-z_][A-Za-z0-9_]*"


class TypeError_(Exception):
    pass


class Type:
    """A field's type: ('name', n) | ('opt'|'list'|'map'|'box'|'shared', Type)
    | ('pair', (Type, Type))."""

    def __init__(self, kind, arg):
        self.kind = kind
        self.arg = arg

    def __repr__(self):
        if self.kind == "name":
            return self.arg
        if self.kind == "opt":
            return f"{self.arg!r}?"
        if self.kind == "pair":
            return f"pair<{self.arg[0]!r},{self.arg[1]!r}>"
        return f"{self.kind}<{self.arg!r}>"

    def children(self):
        if self.kind == "name":
            return []
        if self.kind == "pair":
            return list(self.arg)
        return [self.arg]


def split_pair(text):
    """`A,B` split at its one top-level comma, or None."""
    depth = 0
    for i, c in enumerate(text):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "," and depth == 0:
            return text[:i], text[i + 1:]
    return None


def parse_type(text, where, error=TypeError_):
    text = text.strip()
    if text.endswith("?"):
        return Type("opt", parse_type(text[:-1], where, error))
    m = re.fullmatch(r"(list|map|box|shared|pair)<(.+)>", text)
    if m:
        if m.group(1) == "pair":
            parts = split_pair(m.group(2))
            if parts is None:
                raise error(f"{where}: malformed type `{text}`")
            return Type("pair", tuple(parse_type(p, where, error) for p in parts))
        return Type(m.group(1), parse_type(m.group(2), where, error))
    if not re.fullmatch(NAME_RE, text):
        raise error(f"{where}: malformed type `{text}`")
    return Type("name", text)


def walk_type(t):
    yield t
    for child in t.children():
        yield from walk_type(child)


def cpp_type(t, resolve, map_template="::zevrat::json::IdMap", box_template="::zevrat::store_core::Box"):
    """The C++ spelling of `t`; `resolve(name)` spells a declared or extern name."""
    if t.kind == "name":
        return BUILTINS[t.arg] if t.arg in BUILTINS else resolve(t.arg)
    if t.kind == "pair":
        first, second = (cpp_type(a, resolve, map_template, box_template) for a in t.arg)
        return f"std::pair<{first}, {second}>"
    inner = cpp_type(t.arg, resolve, map_template, box_template)
    return {
        "opt": f"std::optional<{inner}>",
        "list": f"std::vector<{inner}>",
        "map": f"{map_template}<{inner}>",
        "box": f"{box_template}<{inner}>",
        "shared": f"std::shared_ptr<{inner} const>",
    }[t.kind]


def json_sample(t, named):
    """A JSON sample of `t`; `named(name)` gives the sample of a declared or
    extern name."""
    if t.kind in ("opt", "box", "shared"):
        return json_sample(t.arg, named)
    if t.kind == "list":
        return "[" + json_sample(t.arg, named) + "]"
    if t.kind == "map":
        return '{"k":' + json_sample(t.arg, named) + "}"
    if t.kind == "pair":
        return "[" + ",".join(json_sample(a, named) for a in t.arg) + "]"
    return SAMPLES[t.arg] if t.arg in SAMPLES else named(t.arg)
