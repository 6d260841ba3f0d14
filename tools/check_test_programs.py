#!/usr/bin/env python3
"""Checks that every program the tests start by name is installed, and by a
package that tools/deps/debian-packages.txt names.

The programs are read from the C++ sources of the tests, their support
libraries and helpers, and the benchmarks (folders named tests, test_support,
harness or *test-support*, and bench/). A string literal names programs when:
- it is a program's path in a bin folder (`"/usr/bin/xdotool"`, `"/bin/sh"`),
  alone or inside a command;
- it is a command: the first argument of `std::system`, `popen`,
  `run_shell`, `execlp` or `execvp`, the script after a `"-c"`, or any text
  whose first word is followed by an option (`"ffmpeg -v error ..."`,
  `"xlogo -geometry ..."`);
- it is a command of the desktop table (`desktops[]` in the screen
  exclusion tests: each row's window manager and compositing manager).
In a command, the first word of each piece (split at `&&`, `||`, `;`, `|`,
`(` and line ends) is a program, after variables set before it and `exec`;
a shell's `-c '<script>'` is read the same way, and so is `command -v <name>`.
Shell builtins and words that are not names (`{}`, `$x`) are left out.

Each program must be on PATH (else: "<name> is not installed"), and the
package that owns it (dpkg -S) must be named in the package list, be one of
Debian's essential packages, or be what a named package depends on (else:
"<name> comes from <package>, which ... does not name"). So a program added
to a test without its package fails here, on a fresh machine (not
installed) and on one where it was installed by hand (not named).

Exits with 1 when it reports anything.

Usage: check_test_programs.py TOP
"""

import os
import re
import shutil
import subprocess
import sys

# The desktop table, whose rows name their programs by commands alone.
TABLES = [("desktop/media/zevrat-capture/tests/screen_exclusion_desktop_test.cpp", "desktops")]

BUILTINS = {
    "command", "test", "[", "echo", "printf", "exec", "cd", "export", "exit", "true", "false", "set", "read",
    "trap", "wait", "kill", "eval", "ulimit", "umask", "if", "then", "else", "elif", "fi", "for", "do", "done",
    "while", "until", "case", "esac", "source", ".", ":", "return", "shift", "unset", "local", "type", "break",
    "continue",
}
# Words a command's text begins with that no test starts as a program: the
# program under test (tests quote its path) and its own commands.
NOT_PROGRAMS = {"zevrat", "screen-picker"}
NAME = re.compile(r"^[A-Za-z][\w.+-]*$")
BIN_PATH = re.compile(r"(?<![\w/.-])(?:/usr)?(?:/local)?/s?bin/([A-Za-z][\w.+-]*)")
STARTERS = re.compile(r"\b(?:system|popen|run_shell|execlp|execvp)\s*\(\s*(?:\(\s*)*(?:fmt::format\s*\(\s*|std::string\s*\(\s*)?$")
AFTER_DASH_C = re.compile(r'"-c"\s*,\s*$')
# The first element of a command line kept as a list of words.
FIRST_OF_LIST = re.compile(r"\b(?:command|argv|arguments)\w*\s*(?:=\s*)?\{\s*$")
# A piece of a command being put together that begins a command of its own.
JOINED_COMMAND = re.compile(r"^\s*(?:&&|\|\|)")
# Text printed, not run, and the middle of a command being put together.
PRINTED = re.compile(r"(?:printf|print|puts|format|<<)\s*\(?\s*$|\+\s*$")
OPTION_AFTER_FIRST = re.compile(r"^\s*\(?\s*(?:\w+=\S*\s+)*(?:exec\s+)?[A-Za-z][\w.+-]*\s+[-+]{1,2}[A-Za-z]")


def source_files(top):
    for base in ("desktop", "bench"):
        for folder, dirs, files in os.walk(os.path.join(top, base)):
            dirs.sort()
            parts = os.path.relpath(folder, top).split(os.sep)
            if base == "bench" or any(p in ("tests", "test_support", "harness") or "test-support" in p for p in parts):
                for name in sorted(files):
                    if name.endswith((".cpp", ".hpp")):
                        yield os.path.join(folder, name)


def literals(text):
    """(start, end, content) of each string literal, comments and characters
    skipped; adjacent literals are joined into one."""
    found = []
    i = 0
    n = len(text)
    last_end = None
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == "'" and not (i > 0 and (text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c == '"' or (c == "R" and text.startswith('R"', i) and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_"))):
            start = i
            if c == "R":
                open_paren = text.find("(", i + 2)
                delimiter = text[i + 2:open_paren]
                close = text.find(")" + delimiter + '"', open_paren)
                content = text[open_paren + 1:close]
                i = close + len(delimiter) + 2
            else:
                j = i + 1
                chars = []
                while j < n and text[j] != '"':
                    if text[j] == "\\" and j + 1 < n:
                        chars.append({"n": "\n", "t": "\t"}.get(text[j + 1], text[j + 1]))
                        j += 2
                    else:
                        chars.append(text[j])
                        j += 1
                content = "".join(chars)
                i = j + 1
            if last_end is not None and text[last_end:start].strip() == "" and found:
                found[-1] = (found[-1][0], i, found[-1][2] + content)
            else:
                found.append((start, i, content))
            last_end = i
        else:
            i += 1
    return found


def unquote(word):
    return word.strip("'\"")


def programs_of_command(command):
    """The programs a shell command starts."""
    out = []
    # A here-document's lines are its program's input, and another
    # interpreter's script is not the shell's.
    command = re.sub(r"<<-?\s*'?(\w+)'?\n.*?(?:\n\1\b|$)", " ", command, flags=re.S)
    command = re.sub(r"\b(python3?|node|perl)\s+(-[ce])\s+'[^']*'?", r"\1", command)
    for script in re.findall(r"\b(?:sh|bash)\s+-c\s+'([^']*)'?", command):
        out += programs_of_command(script.replace('\\"', '"'))
    command = re.sub(r"\b(?:sh|bash)\s+-c\s+'[^']*'?", "sh", command)
    out += re.findall(r"\bcommand\s+-v\s+([A-Za-z][\w.+-]*)", command)
    for piece in re.split(r"&&|\|\||[;|(\n`]|\$\(", command):
        words = piece.split()
        while words and (re.match(r"^\w+=", words[0]) or words[0] in ("exec", "!", "{", "}")):
            words.pop(0)
        # `timeout [options] <duration> <program>` starts both.
        if len(words) > 1 and words[0] == "timeout":
            rest = [w for w in words[1:] if not w.startswith("-")]
            if len(rest) > 1:
                out.append("timeout")
                words = rest[1:]
        if not words:
            continue
        first = unquote(words[0])
        path = BIN_PATH.fullmatch(first)
        if path:
            first = path.group(1)
        if NAME.match(first) and first not in BUILTINS and first not in NOT_PROGRAMS:
            out.append(first)
    return out


def table_commands(text, table):
    """Where the table begins and the commands of its rows (the second and
    third fields of each), or (None, []) when the table is not there."""
    begin = re.search(r"\b" + table + r"\s*\[\s*\]\s*=\s*\{", text)
    if not begin:
        return None, []
    body = text[begin.end():]
    strings = {}
    blanked = []
    last = 0
    for start, end, content in literals(body):
        blanked.append(re.sub(r"//[^\n]*", "", body[last:start]))
        strings[len(strings)] = content
        blanked.append(f"@{len(strings) - 1}@")
        last = end
    blanked.append(body[last:])
    flat = "".join(blanked)
    close = flat.find("};")
    rows = re.findall(r"\{([^{}]*)\}", flat[:close if close >= 0 else len(flat)])
    commands = []
    for row in rows:
        fields = [field.strip() for field in row.split(",")]
        for field in fields[1:3]:
            named = re.fullmatch(r"@(\d+)@", field)
            if named:
                commands.append(strings[int(named.group(1))])
    return begin.start(), commands


def started_programs(top):
    """{program: first place (file:line) that starts it}, and the problems found reading the sources."""
    found = {}
    problems = []

    def add(name, path, offset, text):
        line = text.count("\n", 0, offset) + 1
        found.setdefault(name, f"{os.path.relpath(path, top)}:{line}")

    for path in source_files(top):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for offset, _, content in literals(text):
            for name in BIN_PATH.findall(content):
                if name not in NOT_PROGRAMS:
                    add(name, path, offset, text)
            before = text[max(0, offset - 80):offset]
            if FIRST_OF_LIST.search(before) and NAME.match(content) and content not in NOT_PROGRAMS:
                add(content, path, offset, text)
            elif (STARTERS.search(before) or AFTER_DASH_C.search(before) or JOINED_COMMAND.match(content)
                    or (OPTION_AFTER_FIRST.match(content) and not PRINTED.search(before))):
                for name in programs_of_command(content):
                    add(name, path, offset, text)
    for relative, table in TABLES:
        path = os.path.join(top, relative)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            problems.append(f"{relative}: the desktop table's file is gone; update TABLES in {__file__}")
            continue
        begin, commands = table_commands(text, table)
        if not commands:
            problems.append(f"{relative}: no commands found in the table `{table}[]`; update TABLES in {__file__}")
            continue
        for command in commands:
            for name in programs_of_command(command):
                add(name, path, begin, text)
    return found, problems


def listed_packages(top):
    with open(os.path.join(top, "tools/deps/debian-packages.txt"), encoding="utf-8") as f:
        return {line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")}


class Dpkg:
    """The installed packages' owners, dependencies and essential flags."""

    def __init__(self):
        self.depends = {}
        self.provides = {}
        self.essential = set()
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Essential}\t${Pre-Depends}\t${Depends}\t${Provides}\t${db:Status-Abbrev}\n"],
                             capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            name, essential, pre, depends, provides, status = (line.split("\t") + [""] * 6)[:6]
            if not status.startswith("ii"):
                continue
            if essential == "yes":
                self.essential.add(name)
            names = set()
            for clause in (pre + "," + depends).split(","):
                for alternative in clause.split("|"):
                    word = alternative.strip().split(" ")[0].split(":")[0]
                    if word:
                        names.add(word)
            self.depends[name] = names
            for p in provides.split(","):
                word = p.strip().split(" ")[0]
                if word:
                    self.provides.setdefault(word, set()).add(name)

    def owners(self, programs):
        """{name: the package that owns the program found at its path, or
        Debian's own program of that name in its bin folders (beside a copy
        from elsewhere, such as a Python of its own earlier on PATH)}. /bin
        and /usr/bin are one folder, which dpkg knows by either name."""
        candidates = {}
        for name, program_path in programs.items():
            paths = [program_path, os.path.realpath(program_path)]
            for folder in ("/usr/bin", "/usr/sbin", "/bin", "/sbin"):
                if os.path.exists(os.path.join(folder, name)):
                    paths += [os.path.join(folder, name), os.path.realpath(os.path.join(folder, name))]
            for path in list(paths):
                for merged, other in (("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
                    if path.startswith(merged):
                        paths.append(other + path[len(merged):])
                    elif path.startswith(other):
                        paths.append(merged + path[len(other):])
            candidates[name] = list(dict.fromkeys(paths))
        every = sorted({path for paths in candidates.values() for path in paths})
        run = subprocess.run(["dpkg", "-S", *every], capture_output=True, text=True) if every else None
        owner_of = {}
        for line in run.stdout.splitlines() if run else ():
            if line.startswith("diversion by ") or ": " not in line:
                continue
            package, path = line.split(": ", 1)
            owner_of.setdefault(path.strip(), package.split(",")[0].strip())
        return {name: next((owner_of[p] for p in paths if p in owner_of), None) for name, paths in candidates.items()}

    def installed_by(self, listed):
        """Every package that installing `listed` brings."""
        seen = set()
        todo = list(listed)
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            todo += self.depends.get(name, ())
            todo += self.provides.get(name, ())
        return seen


def check(top, path_env, listed, dpkg):
    """The programs the tests under `top` start, and the reports for those that
    are not installed (looked up on `path_env`) from the packages `listed`."""
    found, reports = started_programs(top)
    programs = {}
    for name in sorted(found):
        program = shutil.which(name, path=path_env)
        if program:
            programs[name] = program
        else:
            reports.append(f"{name} is not installed (started by {found[name]}): "
                           "add its package to tools/deps/debian-packages.txt")
    owners = dpkg.owners(programs)
    brought = dpkg.installed_by(listed)
    for name, program in programs.items():
        package = owners[name]
        if package is None:
            reports.append(f"{name} ({program}, started by {found[name]}) belongs to no Debian package: "
                           "install it from tools/deps/debian-packages.txt")
        elif package not in brought and package not in dpkg.essential:
            reports.append(f"{name} comes from {package}, which tools/deps/debian-packages.txt does not name "
                           f"(started by {found[name]}): add {package}")
    return found, reports


def main(argv):
    top = argv[1] if len(argv) > 1 else "."
    found, reports = check(top, os.environ.get("PATH", os.defpath), listed_packages(top), Dpkg())
    for report in reports:
        print(report, file=sys.stderr)
    if reports:
        return 1
    print(f"The {len(found)} programs the tests start are installed from the package list: {' '.join(sorted(found))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
