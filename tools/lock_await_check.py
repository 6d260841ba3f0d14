#!/usr/bin/env python3
"""Finds locks that may be held across an await in C++ coroutine code.

A guard is a variable that holds a lock: the result of awaiting an
asynchronous lock (`auto g = co_await x->read();`, `->write()`, `->lock()`,
the same with `.`) or a standard lock object (`std::lock_guard`,
`std::unique_lock`, `std::scoped_lock`, `std::shared_lock`). The guard is held
from its declaration to the end of the block that declares it, unless the
code lets go of it first (`g.unlock()`, `g.reset()`, `std::move(g)`). Every
`co_await` or `co_yield` in that stretch is reported as file:line, with the
guard's line. A temporary guard (`(co_await x->read())->...`) is reported when
its statement awaits again after taking it.

The check reads text, not a syntax tree: comments and literals are blanked
first, and a report inside a nested lambda (another coroutine) is still a
report, to be read by a person. It exits with 1 when it reports anything.

Usage: lock_await_check.py PATH...  (files, or folders searched for .cpp/.hpp)
"""

import os
import re
import sys

AWAITED_LOCK = re.compile(
    r"\bauto\s*&?\s*(\w+)\s*=\s*co_await\s+[^;]*?(?:->|\.)(?:read|write|lock)\s*\(\s*\)\s*;")
STD_LOCK = re.compile(
    r"\bstd::(?:lock_guard|unique_lock|scoped_lock|shared_lock)\b(?:\s*<[^;{}]*?>)?\s+(\w+)\s*[({]")
TEMPORARY_LOCK = re.compile(r"\(\s*co_await\s+[^;]*?(?:->|\.)(?:read|write|lock)\s*\(\s*\)\s*\)")
AWAIT = re.compile(r"\bco_(?:await|yield)\b")


def blank(text):
    """Comments and string or character literals replaced by spaces, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def block_end(code, start):
    """The position of the brace that closes the block holding `start`."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            if depth == 0:
                return i
            depth -= 1
    return len(code)


def line_of(code, position):
    return code.count("\n", 0, position) + 1


def check(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = blank(f.read())
    reports = []
    for pattern in (AWAITED_LOCK, STD_LOCK):
        for m in pattern.finditer(code):
            name = m.group(1)
            held_from = code.find(";", m.end() - 1) + 1 if pattern is STD_LOCK else m.end()
            held_to = block_end(code, held_from)
            release = re.compile(r"\b%s\s*(?:\.|->)\s*(?:unlock|reset)\s*\(|std::move\s*\(\s*%s\s*\)" % (name, name))
            released = release.search(code, held_from, held_to)
            if released:
                held_to = released.start()
            for a in AWAIT.finditer(code, held_from, held_to):
                reports.append((line_of(code, a.start()), "await while '%s' (line %d) is held"
                                % (name, line_of(code, m.start()))))
    for m in TEMPORARY_LOCK.finditer(code):
        statement_end = code.find(";", m.end())
        if AWAIT.search(code, m.end(), statement_end):
            reports.append((line_of(code, m.start()), "await in the statement of a temporary guard"))
    return sorted(set(reports))


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in os.walk(path):
                for name in sorted(files):
                    if name.endswith((".cpp", ".hpp")):
                        yield os.path.join(root, name)
        else:
            yield path


def main(argv):
    found = 0
    for path in sources(argv[1:]):
        for line, what in check(path):
            print("%s:%d: %s" % (path, line, what))
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
