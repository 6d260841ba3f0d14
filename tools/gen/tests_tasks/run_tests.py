#!/usr/bin/env python3
"""Tests of tasks_gen.py: what it refuses of a task schema, and the shape of
what it writes for a small one. Prints the failures; exits 1 if any."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import tasks_gen  # noqa: E402
from schema_refusals import refusal_failures  # noqa: E402

HEAD = "namespace n::forms\n"
TASK = "task k concurrency=1 poisonous=false cacheable=false mode=1,0 affinity=kind\n"
FORMS = "record KArgs\nrecord KResult\nenum KUpdate external\n  Progress\n    x: f64\n"
GOOD = HEAD + TASK + "  args KArgs\n  result KResult\n  update KUpdate\n" + FORMS

CHECKS = [
    ("unknown attribute", HEAD + TASK.replace("mode", "modes") + "  args KArgs\n",
     "t:2: unknown attribute `modes`"),
    ("missing attribute", HEAD + "task k concurrency=1\n", "t:2: task `k` lacks affinity, cacheable, mode, poisonous"),
    ("zero concurrency", HEAD + TASK.replace("concurrency=1", "concurrency=0"), "t:2: concurrency must be a count above 0"),
    ("bad affinity", HEAD + TASK.replace("affinity=kind", "affinity=scene"),
     "t:2: affinity must be one of kind, path, project"),
    ("bad mode", HEAD + TASK.replace("mode=1,0", "mode=1"), "t:2: mode must be two bytes, `A,B`"),
    ("missing family", HEAD + TASK + "  args KArgs\n" + FORMS, "t:2: task `k` needs args, result and update"),
    ("never on arguments", HEAD + TASK + "  args KArgs never\n", "t:3: only an update may be `never`"),
    ("unknown form", GOOD.replace("  result KResult", "  result Nothing"), "t:2: unknown form `Nothing`"),
    ("registered twice", GOOD + "value result KResult\n", "t:11: `KResult` is registered twice"),
    ("never with a form", GOOD.replace("update KUpdate", "update KUpdate never"), "t:2: `KUpdate` is `never` and has a form"),
    ("project affinity without a project", GOOD.replace("affinity=kind", "affinity=project"),
     "t:2: affinity `project` needs the field `project` in `KArgs`"),
    ("duplicate task", GOOD + TASK + "  args A\n  result B\n  update C\n", "t:11: duplicate task `k`"),
]


def check_tests():
    return refusal_failures("check", [(name, lambda t: tasks_gen.load(t, "t"), text, expected)
                                      for name, text, expected in CHECKS])


def output_test():
    schema = tasks_gen.load(GOOD + "record Extra\nvalue update Extra\n", "t")
    header = tasks_gen.emit_header(schema, "t")
    source = tasks_gen.emit_source(schema, "t")
    wanted = [
        (header, "using KArgs = ::zevrat::task::Tagged<::zevrat::task::TaskArgs, forms::KArgs>;"),
        (header, "namespace k {"),
        (header, "struct KTask {"),
        (header, 'static constexpr std::string_view type_name = "n::k::KTask";'),
        (source, '{ "KUpdate", &::zevrat::task::read_tagged_enum<::zevrat::task::TaskUpdate, forms::KUpdate>, ::zevrat::task::TaskForm::Enumeration },'),
        (source, '{ "Extra", &::zevrat::task::read_tagged<::zevrat::task::TaskUpdate, forms::Extra> },'),
        (source, "{ k::KTask::kind, &::zevrat::task::run_erased<k::KTask>, { k::KTask::mode[0], k::KTask::mode[1] } },"),
        (source, 'return ::zevrat::task::TaskAffinity::from_pairs({ { "k", "true" } });'),
    ]
    return [f"output: no `{line}`" for text, line in wanted if line not in text]


def main():
    failures = check_tests() + output_test()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
