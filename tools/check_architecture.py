#!/usr/bin/env python3
"""Fails when a library folder under desktop/ has no row in the "Where things
live" table of docs/architecture.md, so the page cannot silently fall behind
the tree.

A library folder is a folder under desktop/ whose CMakeLists.txt defines a
library (`zevrat_library(` or `add_library(`). A table row covers it when one
of its backticked names is the folder's path or a path inside it
(`desktop/zevrat/src/`), ends in the folder's name (`desktop/media/avbind`,
`zevrat-recovery`), or is the short form `-name` for `zevrat-name`, as in
"`desktop/store/zevrat-store`, `-store-core`".

Usage: check_architecture.py [ROOT]   (ROOT: the checkout, by default the one
this script is in). Prints the folders without a row and exits 1 when there
are any."""

import os
import re
import sys

TABLE_HEADING = "## Where things live"
DEFINES_LIBRARY = re.compile(r"^\s*(zevrat_library|add_library)\s*\(", re.MULTILINE)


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


def table_rows(page):
    """The rows of the table under the "Where things live" heading."""
    rows = []
    in_section = False
    for line in page.splitlines():
        if line.startswith("## "):
            in_section = line.strip() == TABLE_HEADING
            continue
        if in_section and line.startswith("|") and not re.match(r"^\|[-| ]+\|$", line.strip()):
            rows.append(line)
    return rows


def covers(name, folder):
    """Whether the backticked `name` of a row stands for `folder`."""
    name = name.strip().rstrip("/")
    base = folder.rsplit("/", 1)[-1]
    if name == folder or name.startswith(folder + "/"):
        return True
    if name.startswith("-"):
        return "zevrat" + name == base
    return name.rsplit("/", 1)[-1] == base


def uncovered(root):
    path = os.path.join(root, "docs", "architecture.md")
    with open(path, encoding="utf-8") as page_file:
        rows = table_rows(page_file.read())
    if not rows:
        raise SystemExit(f'{path}: no table under "{TABLE_HEADING}"')
    names = [name for row in rows for name in re.findall(r"`([^`]+)`", row)]
    return [folder for folder in library_folders(root) if not any(covers(name, folder) for name in names)]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    missing = uncovered(root)
    if missing:
        print('Library folders with no row in the "Where things live" table of docs/architecture.md:')
        for folder in missing:
            print(f"  {folder}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
