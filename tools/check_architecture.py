#!/usr/bin/env python3
"""Fails when docs/architecture.md no longer matches the tree:
- a library folder under desktop/ has no row in a table of the page (the
  "Where things live" table, or "Tests" for the test helpers);
- a table row (of any table on the page) names a file or folder that does
  not exist, or quotes a text that no source under desktop/ holds;
- the page says "yet", "stand-in" or "planned" outside a section named for
  future work (a heading with "future" in it): what the page describes is
  the tree as it is.

A library folder is a folder under desktop/ whose CMakeLists.txt defines a
library (`zevrat_library(` or `add_library(`). A table row covers it when one
of its backticked names is the folder's path or a path inside it
(`desktop/zevrat/src/`), ends in the folder's name (`desktop/media/avbind`,
`zevrat-recovery`), or is the short form `-name` for `zevrat-name`, as in
"`desktop/store/zevrat-store`, `-store-core`".

A backticked name stands for a file or folder when it holds a `/` or ends in
a file extension; it exists when some file or folder of the checkout ends in
it (`actors/command/pre_store.cpp`), so rows may name paths from the folder
they describe. Names with a wildcard, a placeholder (`<name>`), a scheme
(`zevrat://`) or a space are patterns, not paths, and generated files
(`generated/` in the name) live only in the build tree. A short form
(`-store-core`) or a `zevrat-*` name exists when a folder or a CMake target
has that name. A quoted text ("Failed to dispatch command: ") exists when a
source under desktop/ holds it; placeholders in it (`<kind>`) match anything.

Usage: check_architecture.py [ROOT]   (ROOT: the checkout, by default the one
this script is in). Prints what it finds and exits 1 when it finds anything."""

import os
import re
import sys

TABLE_HEADING = "## Where things live"
DEFINES_LIBRARY = re.compile(r"^\s*(zevrat_library|add_library)\s*\(", re.MULTILINE)
DEFINES_TARGET = re.compile(r"^\s*(?:zevrat_library|zevrat_tests|add_library|add_executable|zevrat_executable)\s*\(\s*([\w-]+)",
                            re.MULTILINE)
FILE_EXTENSION = re.compile(r"\.(?:cpp|hpp|h|c|py|sh|md|txt|json|schema|supp|js|mjs|cmake|onnx)$")
NOT_A_PATH = re.compile(r"[*<>{}\s]|://|\bgenerated/")
STALE_WORDS = re.compile(r"\b(yet|stand-ins?|planned)\b", re.IGNORECASE)
SKIPPED_FOLDERS = {".git", "build", "node_modules"}
SOURCE_EXTENSIONS = (".cpp", ".hpp", ".h", ".c", ".py", ".js", ".mjs", ".jsx", ".schema", ".html", ".css", ".txt")


def library_folders(root):
    """The library folders under desktop/, as paths relative to `root`."""
    found = []
    desktop = os.path.join(root, "desktop")
    for folder, subfolders, files in os.walk(desktop):
        subfolders.sort()
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as lists:
            if DEFINES_LIBRARY.search(lists.read()):
                found.append(os.path.relpath(folder, root).replace(os.sep, "/"))
    return sorted(found)


class Tree:
    """The checkout's files and folders, CMake targets and source texts."""

    def __init__(self, root):
        self.paths = set()
        self.names = set()
        self.targets = set()
        self.sources = []
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS and not s.startswith("build"))
            relative = os.path.relpath(folder, root).replace(os.sep, "/")
            if relative != ".":
                self.paths.add(relative)
                self.names.add(os.path.basename(folder))
            for name in files:
                path = name if relative == "." else relative + "/" + name
                self.paths.add(path)
                full = os.path.join(folder, name)
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    with open(full, encoding="utf-8", errors="replace") as f:
                        self.targets.update(DEFINES_TARGET.findall(f.read()))
                if path.startswith("desktop/") and name.endswith(SOURCE_EXTENSIONS):
                    with open(full, encoding="utf-8", errors="replace") as f:
                        self.sources.append(f.read())

    def has_path(self, name):
        name = name.strip().rstrip("/")
        if name.startswith("./"):
            name = name[2:]
        return name in self.paths or any(p.endswith("/" + name) for p in self.paths)

    def has_name(self, name):
        return name in self.names or name in self.targets

    def holds_text(self, text):
        pieces = [p for p in re.split(r"<[^>]*>|\.\.\.|…", text) if p.strip()]
        return all(any(piece in source for source in self.sources) for piece in pieces)


def sections(page):
    """(heading, line number, line) for every line, the heading being the
    nearest `#` heading above it."""
    heading = ""
    for number, line in enumerate(page.splitlines(), 1):
        if line.startswith("#"):
            heading = line
        yield heading, number, line


def is_row(line):
    return line.startswith("|") and not re.match(r"^\|[-| :]+\|$", line.strip())


def table_rows(page):
    """The rows of the table under the "Where things live" heading."""
    return [line for heading, _, line in sections(page) if heading.strip() == TABLE_HEADING and is_row(line)]


def covers(name, folder):
    """Whether the backticked `name` of a row stands for `folder`."""
    name = name.strip().rstrip("/")
    base = folder.rsplit("/", 1)[-1]
    if name == folder or name.startswith(folder + "/"):
        return True
    if name.startswith("-"):
        return "zevrat" + name == base
    return name.rsplit("/", 1)[-1] == base


def uncovered(root, page):
    if not table_rows(page):
        raise SystemExit(f'docs/architecture.md: no table under "{TABLE_HEADING}"')
    rows = [line for _, _, line in sections(page) if is_row(line)]
    names = [name for row in rows for name in re.findall(r"`([^`]+)`", row)]
    return [folder for folder in library_folders(root) if not any(covers(name, folder) for name in names)]


def stale(tree, page):
    """What the page's rows name that the tree lacks, and the words of
    things to come outside a section for them, as "line N: ..." texts."""
    found = []
    for heading, number, line in sections(page):
        if "future" not in heading.lower():
            for word in STALE_WORDS.findall(re.sub(r"`[^`]*`", "", line)):
                found.append(f'line {number}: "{word}" outside a section for future work')
        if not is_row(line):
            continue
        for name in re.findall(r"`([^`]+)`", line):
            if NOT_A_PATH.search(name):
                continue
            if "/" in name or FILE_EXTENSION.search(name):
                if not tree.has_path(name):
                    found.append(f"line {number}: no file or folder `{name}`")
            elif re.fullmatch(r"-[a-z0-9-]+", name):
                if not tree.has_name("zevrat" + name):
                    found.append(f"line {number}: no folder or target `zevrat{name}`")
            elif re.fullmatch(r"zevrat-[a-z0-9-]+", name):
                if not tree.has_name(name):
                    found.append(f"line {number}: no folder or target `{name}`")
        for text in re.findall(r'"([^"`]+)"', re.sub(r"`[^`]*`", "", line)):
            if not tree.holds_text(text):
                found.append(f'line {number}: no source holds "{text}"')
    return found


def problems(root):
    path = os.path.join(root, "docs", "architecture.md")
    with open(path, encoding="utf-8") as page_file:
        page = page_file.read()
    found = [f"no row for the library folder {folder}" for folder in uncovered(root, page)]
    return found + stale(Tree(root), page)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = problems(root)
    if found:
        print("docs/architecture.md does not match the tree:")
        for problem in found:
            print(f"  {problem}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
