#!/usr/bin/env python3
"""Finds locks that may be held across an await in C++ coroutine code.

A guard is what holds a lock from the point it is taken:
- the result of awaiting an asynchronous lock (`->read()`, `->write()`,
  `->lock()` or their `_owned` forms, with `->` or `.`), kept in a variable
  however it is declared (`auto g = co_await ...;`, `auto const g`,
  `auto&& g`, a named type `StateLock::WriteGuard g`, brace or parenthesis
  initialisation, `ZV_CO_TRY(auto g, co_await ...)`), or put into one that
  exists (`g = co_await ...;`, `g.emplace(co_await ...)`);
- a standard lock object (`std::lock_guard`, `std::unique_lock`,
  `std::scoped_lock`, `std::shared_lock`, with or without template arguments
  or `const`), declared with its type (`std::unique_lock lock(m);`) or made
  into a variable (`auto g = std::unique_lock(m);`, `auto g =
  std::scoped_lock{m};`, `g = std::unique_lock(m);`); one made with
  `std::defer_lock` holds nothing until locked;
- a mutex locked by hand (`m.lock();`, `m->lock_shared();`).
A guard is held until the end of the block that declares it (of the statement,
for one that lives only in an expression: `(co_await x->read())->...`), unless
the code lets go of it first: `g.unlock()`, `g.reset()`, `g = std::nullopt`,
`std::move(g)` (into a callee), `m.unlock()` for a hand-taken lock. Every
`co_await` or `co_yield` in that stretch is reported as file:line with the
guard's line; the body of a lambda is another coroutine and is not read.

A standard mutex across an await is always a fault: the task may resume on
another thread, which then unlocks a mutex it does not own, and meanwhile the
worker that took it blocks every other task that wants it. The asynchronous
locks of zevrat-rt may be held across an await (they queue their waiters),
but every waiter then waits for the whole await, so each such place states
why it must: a comment `lock-await: <reason>` on the guard's line or in the
comment just above it. The check refuses that comment on a standard lock.

The check reads tokens, not a syntax tree: comments and literals are blanked
first; a release under a condition counts as a release. It exits with 1 when
it reports anything.

Usage: lock_await_check.py PATH...  (files, or folders searched for .cpp/.hpp)
"""

import os
import re
import sys

LOCK_CALL = r"(?:->|\.)\s*(?:read|write|lock)(?:_owned)?\s*\(\s*\)"
# `co_await <operand ending in a lock call>`, the operand free of statement
# ends and of unbalanced parentheses.
AWAITED_LOCK = re.compile(r"\bco_await\s+((?:[^;{}()]|\((?:[^;{}()]|\([^;{}()]*\))*\))*?" + LOCK_CALL + r")(?=\s*[;)},])")
STD_LOCK = re.compile(
    r"\bstd::(?:lock_guard|unique_lock|scoped_lock|shared_lock)\b(?:\s*<[^;{}]*?>)?(?:\s+const\b)?\s*&?\s*(\w+)\s*([({])")
# `<name> = std::unique_lock(m)`: a lock object made into a variable that is
# declared there (`auto g = ...`) or that exists.
STD_LOCK_MADE = re.compile(
    r"\b(\w+)\s*=\s*std::(?:lock_guard|unique_lock|scoped_lock|shared_lock)\b(?:\s*<[^;{}]*?>)?\s*([({])")
MANUAL_LOCK = re.compile(r"((?:\w+\s*(?:\.|->)\s*)*\w+)\s*(?:\.|->)\s*lock(?:_shared)?\s*\(\s*\)\s*;")
AWAIT = re.compile(r"\bco_(?:await|yield)\b")
DECLARED = re.compile(r"^\s*(?P<type>[\w:<>,\s*&]*?[\w>&*])\s*(?<![\w])(?P<name>\w+)\s*(?:=|\{|\()\s*$")
CO_TRY = re.compile(r"\bZV_CO_TRY\s*\(\s*[\w:<>,\s*&]*?\b(?P<name>\w+)\s*,\s*$")
ASSIGNED = re.compile(r"^\s*(?P<name>\w+)\s*=\s*$")
EMPLACED = re.compile(r"^\s*(?P<name>\w+)\s*(?:\.|->)\s*emplace\s*\(\s*$")
NOT_A_TYPE = {"return", "co_return", "co_await", "co_yield", "throw", "else", "case", "delete", "new"}
LAMBDA_HEAD = re.compile(
    r"\]\s*(?:\((?:[^()]|\([^()]*\))*\))?\s*(?:(?:mutable|constexpr|noexcept|static)\s*)*(?:->\s*[\w:<>,\s*&]+?)?\s*$")
CONDITION_INIT = re.compile(r"^\s*(?:if|switch)\s*\(")
BRACE_INIT = re.compile(r"[\w>&*]\s+&{0,2}\s*(?!(?:else|do|try)\b)\w+\s*$")
EXCUSE = re.compile(r"\block-await:\s*\S")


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
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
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
        elif c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
            out.append(c)  # A digit separator: 1'000.
            i += 1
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


def block_start(code, position):
    """The position just after the brace that opens the block holding `position`."""
    depth = 0
    for i in range(position - 1, -1, -1):
        if code[i] == "}":
            depth += 1
        elif code[i] == "{":
            if depth == 0:
                return i + 1
            depth -= 1
    return 0


def statement_start(code, position):
    """Just after the `;`, `{` or `}` that ends the statement before `position`,
    skipping those inside parentheses (a ZV_CO_TRY's arguments)."""
    depth = 0
    for i in range(position - 1, -1, -1):
        c = code[i]
        if c == ")":
            depth += 1
        elif c == "(":
            depth = max(depth - 1, 0) if depth else 0
        elif c == "{" and depth == 0 and BRACE_INIT.search(code, max(0, i - 200), i):
            continue  # `Guard guard { co_await ... }`: the statement goes on.
        elif c in ";{}" and depth == 0:
            return i + 1
    return 0


def statement_end(code, position):
    """The `;` that ends the statement holding `position` (outside parentheses and braces)."""
    depth = 0
    for i in range(position, len(code)):
        c = code[i]
        if c in "({":
            depth += 1
        elif c in ")}":
            if depth == 0:
                return i
            depth -= 1
        elif c == ";" and depth == 0:
            return i
    return len(code)


def controlled_end(code, paren):
    """The end of the statement that the condition opened at `paren` controls,
    with an `else` branch that follows it."""
    depth = 0
    i = paren
    while i < len(code):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                break
        i += 1

    def body_end(i):
        j = i
        while j < len(code) and code[j].isspace():
            j += 1
        if j < len(code) and code[j] == "{":
            return block_end(code, j + 1) + 1
        return statement_end(code, j) + 1

    end = body_end(i + 1)
    following = re.match(r"\s*else\b", code[end:])
    if following:
        end = body_end(end + following.end())
    return end


def after_statement(code, position):
    """Just after the statement holding `position` (past the `;` of a brace
    initialisation)."""
    end = statement_end(code, position)
    if end < len(code) and code[end] == "}":
        end = statement_end(code, end + 1)
    return end + 1


def awaits(code, start, end):
    """The awaits in [start, end), lambda bodies left out."""
    found = []
    i = start
    while i < end:
        brace = code.find("{", i, end)
        stop = end if brace < 0 else brace
        found += [m.start() for m in AWAIT.finditer(code, i, stop)]
        if brace < 0:
            break
        if LAMBDA_HEAD.search(code, max(start, brace - 400), brace):
            i = block_end(code, brace + 1) + 1
        else:
            i = brace + 1
    return found


def line_of(code, position):
    return code.count("\n", 0, position) + 1


def excused(lines, line):
    """Whether the guard at `line` (1-based) carries a `lock-await:` reason, on its
    line or in the comment lines just above it."""
    if EXCUSE.search(lines[line - 1]):
        return True
    i = line - 2
    while i >= 0 and lines[i].strip().startswith("//"):
        if EXCUSE.search(lines[i]):
            return True
        i -= 1
    return False


def declaring_block_end(code, name, position):
    """The end of the block that declares `name`, looked for before `position`
    (the block of `position` when no declaration is found)."""
    start = block_start(code, position)
    declaration = re.compile(r"[\w>&*]\s+&{0,2}\s*%s\s*[;={(]" % re.escape(name))
    while True:
        for m in reversed(list(declaration.finditer(code, start, position))):
            return block_end(code, m.end())
        if start == 0:
            return block_end(code, position)
        start = block_start(code, start - 1)


def release_at(code, name, start, end, hand_taken):
    """Where the guard `name` is let go of in [start, end), if it is."""
    n = r"\s*".join(re.escape(part) for part in re.split(r"(->|\.)", name))
    if hand_taken:
        release = r"\b%s\s*(?:\.|->)\s*unlock(?:_shared)?\s*\(" % n
    else:
        release = (r"\b%s\s*(?:\.|->)\s*(?:unlock|reset)\s*\(|std::move\s*\(\s*%s\s*\)|\b%s\s*=\s*(?:std::nullopt|\{\s*\})"
                   % (n, n, n))
    m = re.compile(release).search(code, start, end)
    # From the start of its statement: a guard moved into a call is the
    # callee's while that call is awaited.
    return max(start, statement_start(code, m.start())) if m else None


def check_text(text):
    """The reports for one file's text, as (line, message) sorted."""
    code = blank(text)
    lines = text.split("\n")
    reports = []

    def held(name, taken_at, start, end, kind):
        released = release_at(code, name, start, end, kind == "hand") if name else None
        if released is not None:
            end = released
        found = awaits(code, start, end)
        if not found:
            return
        line = line_of(code, taken_at)
        if excused(lines, line):
            if kind == "async":
                return
            reports.append((line, "'%s' is a standard lock: no reason lets it be held across an await" % name))
        for a in found:
            if kind == "temporary":
                reports.append((line_of(code, a), "await in the statement of a temporary guard (line %d)" % line))
            else:
                reports.append((line_of(code, a), "await while '%s' (line %d) is held" % (name, line)))

    for m in AWAITED_LOCK.finditer(code):
        begin = statement_start(code, m.start())
        before = code[begin:m.start()]
        after = m.end()
        condition = CONDITION_INIT.match(before)
        if condition:
            # `if (auto g = co_await ...; ...)`: held through the statement it controls.
            declared = DECLARED.match(before[condition.end():])
            if declared:
                held(declared.group("name"), m.start(), after_statement(code, after),
                     controlled_end(code, begin + condition.end() - 1), "async")
            continue
        declared = DECLARED.match(before)
        if declared and declared.group("type").split()[0] not in NOT_A_TYPE and declared.group("type") != "":
            name = declared.group("name")
            held_from = after_statement(code, after)
            held(name, m.start(), held_from, block_end(code, held_from), "async")
            continue
        tried = CO_TRY.search(before)
        if tried:
            held_from = after_statement(code, after)
            held(tried.group("name"), m.start(), held_from, block_end(code, held_from), "async")
            continue
        put = ASSIGNED.match(before) or EMPLACED.match(before)
        if put:
            name = put.group("name")
            held(name, m.start(), after_statement(code, after), declaring_block_end(code, name, begin), "async")
            continue
        if code[after:].lstrip().startswith(")") and not re.search(r"\bco_return\s*$", before):
            # Lives until the end of the full expression.
            held("", m.start(), after, statement_end(code, begin), "temporary")

    def deferred(m):
        """Whether the lock object matched by `m` is made with std::defer_lock,
        and so holds nothing until locked by hand (`name.lock();`)."""
        opened = m.end() - 1
        closing = {"(": ")", "{": "}"}[m.group(2)]
        return re.search(r"\bstd::defer_lock\b", code[opened:code.find(closing, opened)]) is not None

    for m in STD_LOCK.finditer(code):
        if deferred(m):
            continue
        held_from = after_statement(code, m.end())
        held(m.group(1), m.start(), held_from, block_end(code, held_from), "std")

    for m in STD_LOCK_MADE.finditer(code):
        if deferred(m):
            continue
        name = m.group(1)
        begin = statement_start(code, m.start())
        held_from = after_statement(code, m.end())
        if code[begin:m.start()].strip():
            end = block_end(code, held_from)  # declared here: `auto g = ...`
        else:
            end = declaring_block_end(code, name, begin)
        held(name, m.start(), held_from, end, "std")

    for m in MANUAL_LOCK.finditer(code):
        begin = statement_start(code, m.start())
        if code[begin:m.start()].strip():
            continue  # Part of a larger statement: `co_await m.lock();`, `auto g = m.lock();`.
        held(re.sub(r"\s+", "", m.group(1)), m.start(), m.end(), block_end(code, m.end()), "hand")

    return sorted(set(reports))


def check(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return check_text(f.read())


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, subfolders, files in os.walk(path):
                subfolders.sort()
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
