#!/usr/bin/env python3
"""Generates the task values, their registrations and the kind table from the task schema.

Usage: tasks_gen.py --schema FILE --out DIR [--source-name NAME] [--stamp FILE]
       tasks_gen.py --schema FILE --check

The task schema (desktop/store/schema/tasks.schema) is a message schema (see
messages_gen.py) whose records and enumerations are the own forms of task
values, plus two declarations of its own:

    task <kind> concurrency=N poisonous=B cacheable=B mode=A,B affinity=RULE
      args <Form>                    the arguments' form
      result <Form>                  the result's form
      update <Form> [never]          the update's form; `never`: an
                                     enumeration without variants, no form
    value <family> <Form>            a form registered in a family (args,
                                     result or update) without a kind

`affinity=` is `project` (kind "true", "project" the arguments' project id),
`kind` (kind "true") or `path` (kind, the arguments' `path` as text).
Rows of the kind table and registrations keep the schema's order.

It writes, under DIR:

  - include/zevrat/tasks/generated/forms.hpp: the forms and their JSON
    descriptions (messages_gen.py's header);
  - include/zevrat/tasks/generated/tasks.hpp: per form the family value
    (`task::Tagged<Family, Form>`, in the schema's parent namespace), the
    family types without values, per kind the typed task in its own
    namespace (`<ns>::<kind>::<Name>Task`, its `run` written by hand), and
    the accessors of the registrations, registries and kind table;
  - src/tasks.cpp: the affinities, registrations, registries and kind table.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import messages_gen as mg  # noqa: E402
import zevrat_gen as zg  # noqa: E402

FAMILIES = {"args": "TaskArgs", "result": "TaskResult", "update": "TaskUpdate"}
TASK_ATTRIBUTES = {"concurrency", "poisonous", "cacheable", "mode", "affinity"}
AFFINITIES = {"project", "kind", "path"}
FORMS_HEADER = "zevrat/tasks/generated/forms.hpp"
TASKS_HEADER = "zevrat/tasks/generated/tasks.hpp"
T = "::zevrat::task::"


class Task:
    def __init__(self, kind, attrs, where):
        self.kind = kind
        self.attrs = attrs
        self.where = where
        self.forms = {}  # family key -> form name
        self.never = False

    def class_name(self):
        return "".join(part.capitalize() for part in self.kind.split("_")) + "Task"


def split_tasks(text, source):
    """The `task` and `value` blocks, and the text with their lines blanked
    (so that the message parser's line numbers stay true)."""
    tasks, values, out = [], [], []
    current = None
    for number, raw in enumerate(text.splitlines(), 1):
        where = f"{source}:{number}"
        line = raw.split("#", 1)[0].rstrip()
        words = line.split()
        if line and not line.startswith(" "):
            current = None
            if words[0] == "task":
                if len(words) < 2 or not re.fullmatch(r"[a-z][a-z0-9_]*", words[1]):
                    raise zg.SchemaError(f"{where}: malformed task `{line}`")
                current = Task(words[1], zg.parse_attrs(words[2:]), where)
                tasks.append(current)
                out.append("")
                continue
            if words[0] == "value":
                if len(words) != 3 or words[1] not in FAMILIES:
                    raise zg.SchemaError(f"{where}: malformed value `{line}`")
                values.append((words[1], words[2], where))
                out.append("")
                continue
        elif line and current is not None:
            if len(words) not in (2, 3) or words[0] not in FAMILIES or words[0] in current.forms:
                raise zg.SchemaError(f"{where}: malformed member `{line.strip()}`")
            if len(words) == 3 and (words[0] != "update" or words[2] != "never"):
                raise zg.SchemaError(f"{where}: only an update may be `never`")
            current.forms[words[0]] = words[1]
            current.never = current.never or len(words) == 3
            out.append("")
            continue
        out.append(raw)
    return tasks, values, "\n".join(out) + "\n"


def validate_tasks(schema, tasks, values):
    kinds, registered = set(), set()
    for task in tasks:
        for key in task.attrs:
            if key not in TASK_ATTRIBUTES:
                raise zg.SchemaError(f"{task.where}: unknown attribute `{key}`")
        missing = TASK_ATTRIBUTES - set(task.attrs)
        if missing:
            raise zg.SchemaError(f"{task.where}: task `{task.kind}` lacks {', '.join(sorted(missing))}")
        if not str(task.attrs["concurrency"]).isdigit() or int(task.attrs["concurrency"]) < 1:
            raise zg.SchemaError(f"{task.where}: concurrency must be a count above 0")
        for flag in ("poisonous", "cacheable"):
            if task.attrs[flag] not in ("true", "false"):
                raise zg.SchemaError(f"{task.where}: {flag} must be true or false")
        if not re.fullmatch(r"\d{1,3},\d{1,3}", str(task.attrs["mode"])) or any(
                int(b) > 255 for b in task.attrs["mode"].split(",")):
            raise zg.SchemaError(f"{task.where}: mode must be two bytes, `A,B`")
        if task.attrs["affinity"] not in AFFINITIES:
            raise zg.SchemaError(f"{task.where}: affinity must be one of {', '.join(sorted(AFFINITIES))}")
        if task.kind in kinds:
            raise zg.SchemaError(f"{task.where}: duplicate task `{task.kind}`")
        kinds.add(task.kind)
        if set(task.forms) != set(FAMILIES):
            raise zg.SchemaError(f"{task.where}: task `{task.kind}` needs args, result and update")
    entries = [(key, name, t.where) for t in tasks for key, name in t.forms.items()] + values
    never = {t.forms["update"] for t in tasks if t.never}
    for key, name, where in entries:
        if name in registered:
            raise zg.SchemaError(f"{where}: `{name}` is registered twice")
        registered.add(name)
        if name in never:
            if name in schema.by_name:
                raise zg.SchemaError(f"{where}: `{name}` is `never` and has a form")
            continue
        decl = schema.by_name.get(name)
        if decl is None:
            raise zg.SchemaError(f"{where}: unknown form `{name}`")
        if "." in decl.name:
            raise zg.SchemaError(f"{where}: a registered form stays in the schema's namespace: `{name}`")
        if key == "args" and decl.what == "record":
            rule = next((t.attrs["affinity"] for t in tasks if t.forms.get("args") == name), "kind")
            field = {"project": "project", "path": "path"}.get(rule)
            if field and field not in [f.name for f in decl.fields]:
                raise zg.SchemaError(f"{where}: affinity `{rule}` needs the field `{field}` in `{name}`")
    for key, name, where in values:
        if name not in schema.by_name:
            raise zg.SchemaError(f"{where}: unknown form `{name}`")


def load(text, source_name, base_dir=None):
    tasks, values, rest = split_tasks(text, source_name)
    schema = mg.load(rest, source_name, base_dir)
    validate_tasks(schema, tasks, values)
    schema.tasks = tasks
    schema.values = values
    return schema


def parent_namespace(schema):
    ns = schema.namespace.rsplit("::", 1)
    if len(ns) != 2:
        raise zg.SchemaError("schema: the forms' namespace needs a parent (the values' namespace)")
    return ns


def registrations(schema):
    """(family key, form name, is never) in schema order: each kind's three,
    then the `value` lines."""
    out = []
    for task in schema.tasks:
        for key in FAMILIES:
            out.append((key, task.forms[key], key == "update" and task.never))
    out += [(key, name, False) for key, name, _ in schema.values]
    return out


def family(key):
    return T + FAMILIES[key]


def emit_header(schema, source_name):
    parent, forms_ns = parent_namespace(schema)
    out = [zg.header(source_name), "#pragma once", "", f"#include <{FORMS_HEADER}>", "#include <zevrat/task/tagged.hpp>",
           "#include <zevrat/task/typed.hpp>", "", "#include <cstdint>", "#include <span>", "#include <string_view>", "",
           f"namespace {parent} {{", "", f"namespace {forms_ns} {{", "",
           "// The worker scope of each kind's arguments."]
    for task in schema.tasks:
        out.append(f"{T}TaskAffinity task_affinity({task.forms['args']} const& args);")
    out += ["", "}", ""]
    for key, name, never in registrations(schema):
        if never:
            out += [f"// An update of which no value exists: the task reports nothing.",
                    f"class {name} final : public {family(key)} {{", "public:",
                    f'    static constexpr std::string_view name = "{name}";',
                    "    std::string_view type_name() const override { return name; }",
                    "    void write(::zevrat::json::TextSink&) const override { }",
                    "    void write(::zevrat::json::ValueSink&) const override { }",
                    f"    bool operator==({name} const&) const {{ return true; }}", "", "private:", f"    {name}() = default;",
                    "};", ""]
        else:
            out += [f"using {name} = {T}Tagged<{family(key)}, {forms_ns}::{name}>;"]
    out.append("")
    for task in schema.tasks:
        a = task.attrs
        mode = a["mode"].split(",")
        out += [f"namespace {task.kind} {{", "", f"struct {task.class_name()} {{",
                f'    static constexpr std::string_view kind = "{task.kind}";',
                f'    static constexpr std::string_view type_name = "{parent}::{task.kind}::{task.class_name()}";',
                f"    static constexpr std::uint64_t max_concurrency = {a['concurrency']};",
                f"    static constexpr bool poisonous = {a['poisonous']};",
                f"    static constexpr bool cacheable = {a['cacheable']};",
                f"    static constexpr std::uint8_t mode[2] = {{ {mode[0]}, {mode[1]} }};",
                f"    using Args = {parent}::{task.forms['args']};",
                f"    using Result = {parent}::{task.forms['result']};",
                f"    using Update = {parent}::{task.forms['update']};", "",
                "    // The body, in the kind's own source.",
                f"    static asio::awaitable<{T}TaskBodyOutcome<Result>> run(Args const& args, {T}SharedTaskContext context);",
                "};", "", "}", ""]
    out += ["// The kind table, one row per kind in the schema's order.",
            f"std::span<{T}TaskDescriptor const> task_kinds();", "",
            "// Each family's registrations, and its registry (built on first use)."]
    for key, fam in FAMILIES.items():
        out += [f"std::span<{T}TaskRegistration<{T}{fam}> const> {key}_registrations();",
                f"{T}TaskValueRegistry<{T}{fam}> const& {key}_registry();"]
    out += ["", "}", ""]
    return "\n".join(out)


def affinity_body(task):
    rule = task.attrs["affinity"]
    if rule == "project":
        pairs = f'{{ "{task.kind}", "true" }}, {{ "project", args.project.id }}'
    elif rule == "path":
        pairs = f'{{ "{task.kind}", ::zevrat::json::to_lossy_utf8(args.path.string()) }}'
    else:
        pairs = f'{{ "{task.kind}", "true" }}'
    parameter = " args" if rule != "kind" else ""
    return (f"{T}TaskAffinity task_affinity({task.forms['args']} const&{parameter})\n{{\n"
            f"    return {T}TaskAffinity::from_pairs({{ {pairs} }});\n}}")


def emit_source(schema, source_name):
    parent, forms_ns = parent_namespace(schema)
    out = [zg.header(source_name), f"#include <{TASKS_HEADER}>", "", "#include <zevrat/json/format.hpp>", "",
           f"namespace {parent} {{", "", f"namespace {forms_ns} {{", ""]
    for task in schema.tasks:
        out += [affinity_body(task), ""]
    out += ["}", "", "namespace {", ""]
    for key, fam in FAMILIES.items():
        out.append(f"    {T}TaskRegistration<{T}{fam}> const {key}_table[] = {{")
        for k, name, never in registrations(schema):
            if k != key:
                continue
            decl = schema.by_name.get(name)
            form = ""
            if never:
                reader = f"read_no_value<{T}{fam}, {name}>"
                form = f", {T}TaskForm::Enumeration"
            elif decl.what == "enum":
                reader = f"read_tagged_enum<{T}{fam}, {forms_ns}::{name}>"
                form = f", {T}TaskForm::Enumeration"
            else:
                reader = f"read_tagged<{T}{fam}, {forms_ns}::{name}>"
            out.append(f'        {{ "{name}", &{T}{reader}{form} }},')
        out += ["    };", ""]
    out.append(f"    {T}TaskDescriptor const kinds[] = {{")
    for task in schema.tasks:
        t = f"{task.kind}::{task.class_name()}"
        out.append(f"        {{ {t}::kind, &{T}run_erased<{t}>, {{ {t}::mode[0], {t}::mode[1] }} }},")
    out += ["    };", "", "}", "", f"std::span<{T}TaskDescriptor const> task_kinds() {{ return kinds; }}", ""]
    for key, fam in FAMILIES.items():
        out += [f"std::span<{T}TaskRegistration<{T}{fam}> const> {key}_registrations() {{ return {key}_table; }}", "",
                f"{T}TaskValueRegistry<{T}{fam}> const& {key}_registry()", "{",
                f'    static {T}TaskValueRegistry<{T}{fam}> const registry("{fam}", {key}_table);',
                "    return registry;", "}", ""]
    out += ["}", ""]
    return "\n".join(out)


def main(argv):
    def generate(schema, name, args):
        return {
            os.path.join("include", FORMS_HEADER): mg.emit_header(schema, name),
            os.path.join("include", TASKS_HEADER): emit_header(schema, name),
            os.path.join("src", "tasks.cpp"): emit_source(schema, name),
        }

    return zg.schema_main(argv, __doc__, "tasks_gen", load, generate)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
