#!/usr/bin/env python3
"""Checks that every source of the tree compiles on its own with g++ 12
(tools/ci.d/gcc_sources.sh says why), compiling only the sources whose key is
not in the list of checked sources.

The tree is configured with g++ 12 and without combined units; of what ninja
would build, only the generated files the compiles need are made (from a build
file of their own, so that the libraries and tools those targets wait for are
not built), then each source is checked by tools/syntax-only.sh (which skips
a check that passed before on this machine, by the stamps it keeps).

A source's key is the hash of the compiler's version, of its compile command
(output and dependency-file paths dropped, the checkout and the tree replaced
by placeholders, the options of CCACHE_IGNOREOPTIONS dropped) and of the path
and content of every file of the source tree or the build tree in its include
closure. The list (`tools/ci.d/gcc-sources.checked` of the source tree, one
`<key> <path>` line per source, sorted by path; a generated source's path
starts with `@tree/`) names the keys of a run where every source passed; a
source whose key it holds is not compiled again. When every source passes the
list is rewritten with the current keys (only when its text changes), for the
developer to commit.

Run by tools/ci.d/gcc_sources.sh; `--help` names the options."""

import argparse
import concurrent.futures
import fnmatch
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

LIST = os.path.join("tools", "ci.d", "gcc-sources.checked")
COMPILER = "g++-12"

# `#include "..."` and `#include <...>` anywhere in a file, conditionals and
# comments included: a name taken that the compiler skips only widens the key.
INCLUDE = re.compile(rb'^[ \t]*#[ \t]*include(?:_next)?[ \t]*([<"])([^>"\r\n]*)[>"]', re.MULTILINE)
# `#include MACRO`: the file it names is not known without preprocessing, so a
# source that reaches one has no key and is always checked.
COMPUTED_INCLUDE = re.compile(rb'^[ \t]*#[ \t]*include(?:_next)?[ \t]+[A-Za-z_]', re.MULTILINE)

# Options whose value is the next argument and names only where the compiler
# writes (the object, the dependency file): they change nothing it checks.
OUTPUT_OPTIONS = {"-o", "-MF", "-MT", "-MQ"}
OUTPUT_FLAGS = {"-MD", "-MMD"}


def ninja(tree, *args):
    return subprocess.run(["ninja", "-C", tree, *args], check=True, capture_output=True, text=True).stdout


def fetched_folder(tree):
    """The tree's ZEVRAT_CACHE_DIR (tools/install-deps.sh's fetched files,
    which differs between machines and users), if it has one."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith("ZEVRAT_CACHE_DIR:"):
                    return line.split("=", 1)[1].strip() or None
    except OSError:
        pass
    return None


def configure(top, source, tree):
    launcher = os.path.join(top, "tools", "syntax-only.sh")
    linker = os.path.join(top, "tools", "link-nothing.sh")
    subprocess.run([
        "cmake", "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Check",
        "-DCMAKE_C_COMPILER=gcc-12", f"-DCMAKE_CXX_COMPILER={COMPILER}",
        f"-DCMAKE_C_COMPILER_LAUNCHER={launcher}", f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}",
        f"-DCMAKE_C_LINKER_LAUNCHER={linker}", f"-DCMAKE_CXX_LINKER_LAUNCHER={linker}",
        "-DZEVRAT_UNITY=OFF", "-DZEVRAT_BENCH=ON", "-DZEVRAT_BENCH_CHECK=OFF",
    ], check=True, stdout=subprocess.DEVNULL)


def generate(tree, jobs):
    """Makes the generated files (the custom commands' outputs under a
    `generated` folder) and what they are made from. Ninja, given those
    targets, would first build the libraries they order-depend on, whose
    objects are the compiles this tool chooses among; the generators are
    scripts and need none of them. So their edges are copied from build.ninja
    without the order-only part into a build file of their own, which ninja
    runs (a generator that needed a built tool would fail there, naming it)."""
    targets = [line.rsplit(": ", 1) for line in ninja(tree, "-t", "targets", "all").splitlines()]
    generated = [name for name, rule in targets
                 if rule == "CUSTOM_COMMAND" and "/generated/" in f"/{name}" and not os.path.isabs(name)]
    if not generated:
        return
    custom = {entry["command"]: entry["output"] for entry in json.loads(ninja(tree, "-t", "compdb", "CUSTOM_COMMAND"))}
    # The custom commands of the generated files and of all they are made from,
    # each named by its first output.
    needed = {custom[command] for command in ninja(tree, "-t", "commands", *generated).splitlines() if command in custom}
    with open(os.path.join(tree, "build.ninja"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    edges = []
    for number, line in enumerate(lines):
        if not line.startswith("build ") or ": CUSTOM_COMMAND" not in line:
            continue
        first = re.split(r"(?<!\$) ", line[len("build "):], maxsplit=1)[0].replace("$ ", " ").replace("$:", ":")
        if first.rstrip(":") not in needed:
            continue
        edges.append(re.sub(r" \|\| .*$", "", line))
        for variable in lines[number + 1:]:
            if not variable.startswith("  "):
                break
            edges.append(variable)
    header = [line for line in lines if line.startswith(("include ", "cmake_ninja_workdir = "))]
    text = "\n".join(["ninja_required_version = 1.8", *header, *edges, ""])
    build_file = os.path.join(tree, "generated.ninja")
    if read_list(build_file) != text:
        with open(build_file, "w", encoding="utf-8") as f:
            f.write(text)
    done = subprocess.run(["ninja", "-C", tree, "-f", "generated.ninja", "-j", str(jobs)], capture_output=True, text=True)
    if done.returncode:
        sys.stdout.write(done.stdout + done.stderr)
        raise SystemExit(f"The generated files of {tree} could not be made")


def compiles(tree):
    """One compile entry per source (its first target's), as ninja runs it."""
    rules = [rule for rule in ninja(tree, "-t", "rules").split() if re.match(r"(C|CXX)_COMPILER__", rule)]
    entries = {}
    if rules:
        for entry in json.loads(ninja(tree, "-t", "compdb", *rules)):
            entries.setdefault(os.path.normpath(os.path.join(entry["directory"], entry["file"])), entry)
    return entries


class Keys:
    """Computes the sources' keys; each file's text, includes and digest are
    read once for all sources, each include resolved once per search path."""

    def __init__(self, source, tree, compiler_version, ignored_options, fetched=None):
        # Each tree's folder, the prefix the list gives its files and the
        # placeholder its path becomes in a command. The build tree comes
        # first: it may lie inside the source tree.
        self.roots = [(os.path.normpath(tree), "@tree/", "@tree"), (os.path.normpath(source), "", "@source")]
        # The folder of the files fetched from outside the archive: commands
        # name it (a model's path as a definition), no source includes from it.
        self.fetched = os.path.normpath(fetched) if fetched else None
        self.compiler_version = compiler_version
        self.ignored_options = ignored_options
        self.scanned = {}
        self.resolved = {}
        self.searches = {}

    def name(self, path):
        """The path as the list writes it, or None outside both trees."""
        for root, prefix, _ in self.roots:
            if path.startswith(root + os.sep):
                return prefix + path[len(root) + 1:]
        return None

    def placeholders(self, text):
        """`text` with the build tree's and the source tree's paths replaced."""
        for root, _, placeholder in self.roots:
            text = text.replace(root, placeholder)
        if self.fetched:
            text = text.replace(self.fetched, "@fetched")
        return text

    def scan(self, path):
        """(digest, includes, computed) of one file of the trees."""
        if path not in self.scanned:
            with open(path, "rb") as f:
                text = f.read()
            self.scanned[path] = (hashlib.sha256(text).hexdigest(),
                                  [(kind == b'"', name.decode("utf-8", "replace")) for kind, name in INCLUDE.findall(text)],
                                  COMPUTED_INCLUDE.search(text) is not None)
        return self.scanned[path]

    def resolve(self, folder, quoted, name, search):
        """The file `#include` names, searched as g++ does (for quotes the
        including file's folder, then the -iquote folders; then the other
        folders of `search`), or None where it is not in the trees (a system
        header). `search` is (its number, -iquote folders, other folders)."""
        number, quote_folders, folders = search
        memo = (folder if quoted else None, quoted, name, number)
        if memo not in self.resolved:
            found = None
            if os.path.isabs(name):
                candidates = [name]
            else:
                candidates = [os.path.join(d, name) for d in ((folder, *quote_folders) if quoted else ()) + folders]
            for candidate in candidates:
                if os.path.isfile(candidate):
                    found = os.path.normpath(candidate)
                    break
            self.resolved[memo] = found if found is not None and self.name(found) is not None else None
        return self.resolved[memo]

    def key(self, entry):
        """The source's key, or None when a file it reaches has a computed include."""
        command = entry["command"]
        # shlex is slow, and needed only where the shell would unquote.
        args = shlex.split(command) if any(c in command for c in "'\"\\$`") else command.split()
        if args and args[0].endswith("syntax-only.sh"):
            args = args[1:]
        directory = entry["directory"]
        kept, forced = [], []
        folders = {"-iquote": [], "-I": [], "-isystem": [], "-idirafter": []}
        i = 0
        while i < len(args):
            arg = args[i]
            i += 1
            if arg in OUTPUT_OPTIONS:
                i += 1
                continue
            if arg in OUTPUT_FLAGS or any(fnmatch.fnmatchcase(arg, ignored) for ignored in self.ignored_options):
                continue
            kept.append(arg)
            for option in ("-include", *folders):
                if arg.startswith(option):
                    value = arg[len(option):]
                    if not value and i < len(args):
                        value = args[i]
                        kept.append(value)
                        i += 1
                    value = os.path.normpath(os.path.join(directory, value))
                    (forced if option == "-include" else folders[option]).append(value)
                    break
        source = os.path.normpath(os.path.join(directory, entry["file"]))
        # -I folders come before -isystem ones, and -idirafter ones last,
        # whatever their order on the command line.
        search = (tuple(folders["-iquote"]), tuple(folders["-I"] + folders["-isystem"] + folders["-idirafter"]))
        search = self.searches.setdefault(search, (len(self.searches), *search))
        closure = set()
        pending = [source] + [f for f in forced if self.name(f) is not None and os.path.isfile(f)]
        while pending:
            path = pending.pop()
            if path in closure:
                continue
            closure.add(path)
            _, includes, computed = self.scan(path)
            if computed:
                return None
            folder = os.path.dirname(path)
            for quoted, name in includes:
                found = self.resolve(folder, quoted, name, search)
                if found is not None and found not in closure:
                    pending.append(found)
        digest = hashlib.sha256()
        digest.update(self.compiler_version.encode() + b"\n")
        digest.update("\0".join(self.placeholders(arg) for arg in kept).encode() + b"\n")
        for path in sorted(closure, key=self.name):
            digest.update(f"{self.name(path)}\0{self.scan(path)[0]}\n".encode())
        return digest.hexdigest()


def read_list(path):
    """The text of the file, empty where there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def check(entry):
    """(entry, exit status, output) of the syntax check of one source."""
    os.makedirs(os.path.dirname(os.path.join(entry["directory"], entry["output"])), exist_ok=True)
    done = subprocess.run(entry["command"], shell=True, cwd=entry["directory"], capture_output=True, text=True)
    return entry, done.returncode, done.stdout + done.stderr


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", default=top, help="the source tree (default: this checkout)")
    parser.add_argument("--tree", default=os.path.join(top, "build", "gcc-sources"), help="the build folder")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    options = parser.parse_args()
    source, tree = os.path.abspath(options.source), os.path.abspath(options.tree)

    configure(top, source, tree)
    generate(tree, options.jobs)
    entries = compiles(tree)
    if not entries:
        print(f"No source to check in {tree}", file=sys.stderr)
        return 1

    version = subprocess.run([COMPILER, "--version"], check=True, capture_output=True, text=True).stdout.splitlines()[0]
    keys = Keys(source, tree, version, os.environ.get("CCACHE_IGNOREOPTIONS", "").split(), fetched_folder(tree))
    list_path = os.path.join(source, LIST)
    before = read_list(list_path)
    listed = {line.split(" ", 1)[0] for line in before.splitlines() if line.strip()}
    current = {}
    unchecked = []
    for path, entry in sorted(entries.items()):
        key = keys.key(entry)
        name = keys.name(path) or path
        if key is not None:
            current[name] = key
        if key is None or key not in listed:
            unchecked.append(entry)

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
        for entry, status, output in pool.map(check, unchecked):
            if output:
                sys.stdout.write(output)
            if status:
                path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
                failed.append(keys.name(path) or path)
                print(f"FAILED: {failed[-1]}", flush=True)

    relative_list = os.path.relpath(list_path, source)
    print(f"{len(entries)} sources, {len(entries) - len(unchecked)} known checked from {relative_list}, "
          f"{len(unchecked)} compiled with {COMPILER}")
    if failed:
        print(f"{len(failed)} sources do not compile on their own with {COMPILER}: " + ", ".join(sorted(failed)))
        return 1
    after = "".join(f"{key} {name}\n" for name, key in sorted(current.items()))
    if after != before:
        os.makedirs(os.path.dirname(list_path), exist_ok=True)
        with open(list_path + ".tmp", "w", encoding="utf-8") as f:
            f.write(after)
        os.replace(list_path + ".tmp", list_path)
        print(f"{relative_list} is rewritten with the current keys: commit it with the change.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
