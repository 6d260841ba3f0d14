#!/usr/bin/env python3
"""The test programs' check on small trees of its own and on the real one,
against PATHs and package databases it makes: a program missing from PATH, or
from a package the list does not name, fails, naming it; text that only looks
like a command names nothing.

Run: python3 -m unittest discover -s tools/tests   (tools/ci.d/test_programs.sh)"""

import os
import shutil
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import check_test_programs  # noqa: E402

TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
TABLE = "desktop/media/zevrat-capture/tests/screen_exclusion_desktop_test.cpp"

DESKTOPS = """\
    Desktop const desktops[] = {
        { "none", nullptr, nullptr, false, false, true },
        // a comment, with "quotes", and braces {}
        { "metacity", "metacity --no-composite --replace", nullptr, false },
        { "icewm", "icewm", nullptr, false },
        { "fluxbox",
            R"(sh -c 'mkdir -p "$HOME/.fluxbox" && exec fluxbox')",
            nullptr, false },
        { "compton", R"(sh -c 'printf x > "$HOME/.twmrc" && )" R"(LC_ALL=C exec twm')", "compton", false },
    };
"""

STARTS = """\
    auto a = platform::Process::spawn("/usr/bin/xdotool", { "search" });
    std::system(("xrandr --setmonitor " + monitor + " >/dev/null 2>&1").c_str());
    run_shell(fmt::format("PULSE_SERVER='{}' timeout {} parec --raw", server, seconds));
    auto shell = Process::spawn("/bin/sh", { "-c", "exec sleep 30" });
    auto made = run_shell("truncate -s 1M " + image
        + " && mkfs.ext4 -q -F " + image);
    if (std::system("command -v setpriv >/dev/null && test -x /usr/bin/python3") != 0) {}
    std::vector<std::string> command { "dbus-run-session", "--", program.string() };
    auto decode = "ffmpeg -v error -i '" + path + "' -f rawvideo -";
"""

NOT_STARTS = """\
    std::printf("recording_bench --frames-kept: 1920x1080 (cpu %.2f s)\\n", cpu);
    log("Recording could not start: the sources did not get ready");
    auto out = run_shell("python3 -c '"
                         "import sys\\n"
                         "z = open(sys.argv[1])\\n"
                         "' " + file);
    run_shell("sqlite3 '" + file + "' <<'END'\\nPRAGMA cache_size = 1;\\nBEGIN;\\nEND");
    response.set_header("Set-Cookie", "s=" + session + "; Path=/; HttpOnly");
    EXPECT_EQ(read_file(folder / "args"), "screen-picker --mode region\\n");
    { "/usr/bin/zevrat", R"("/usr/bin/zevrat")" },
    // run_shell("commented --out");
"""


class FakeDpkg:
    """Owners by program name; every owner is what the list names unless told."""

    def __init__(self, owners=None, essential=()):
        self.owners_by_name = owners or {}
        self.essential = set(essential)

    def owners(self, programs):
        return {name: self.owners_by_name.get(name, name) for name in programs}

    def installed_by(self, listed):
        return set(listed)


def write(top, relative, text):
    path = os.path.join(top, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def fake_path(folder, names):
    """A PATH of one folder holding a stub for each name."""
    os.makedirs(folder, exist_ok=True)
    for name in names:
        stub = os.path.join(folder, name)
        write(folder, name, "#!/bin/sh\n")
        os.chmod(stub, 0o755)
    return folder


class TestProgramsCheck(unittest.TestCase):
    def tree(self, files):
        top = tempfile.mkdtemp(prefix="zevrat-programs-")
        self.addCleanup(shutil.rmtree, top, True)
        for relative, text in files.items():
            write(top, relative, text)
        return top

    def found(self, files):
        top = self.tree({TABLE: DESKTOPS, **files})
        found, problems = check_test_programs.started_programs(top)
        self.assertEqual(problems, [])
        return found

    def test_each_way_a_test_starts_a_program_is_read(self):
        found = self.found({"desktop/foundation/zevrat-test-support/src/starts.cpp": STARTS})
        self.assertEqual(sorted(found), sorted([
            "compton", "fluxbox", "icewm", "metacity", "mkdir", "sh", "twm",  # the desktop table
            "xdotool", "xrandr", "timeout", "parec", "sleep", "truncate", "mkfs.ext4", "setpriv", "python3",
            "dbus-run-session", "ffmpeg",
        ]))
        self.assertEqual(found["metacity"], TABLE + ":4")
        self.assertEqual(found["icewm"], TABLE + ":1")
        self.assertTrue(found["xdotool"].endswith("starts.cpp:1"))

    def test_text_that_is_not_run_names_no_program(self):
        found = self.found({"desktop/zevrat/tests/main/text_test.cpp": NOT_STARTS})
        self.assertEqual(sorted(found), ["compton", "fluxbox", "icewm", "metacity", "mkdir", "python3", "sh", "sqlite3", "twm"])

    def test_sources_outside_the_tests_are_not_read(self):
        found = self.found({"desktop/zevrat/src/main.cpp": STARTS})
        self.assertNotIn("xdotool", found)

    def test_a_program_not_on_path_fails_naming_it(self):
        top = self.tree({TABLE: DESKTOPS})
        path = fake_path(os.path.join(top, "bin"), ["icewm", "sh", "mkdir", "fluxbox", "twm", "compton"])
        listed = {"icewm", "fluxbox", "twm", "compton", "metacity"}
        _, reports = check_test_programs.check(top, path, listed, FakeDpkg(essential={"sh", "mkdir"}))
        self.assertEqual(reports, [f"metacity is not installed (started by {TABLE}:4): "
                                   "add its package to tools/deps/debian-packages.txt"])

    def test_a_program_installed_by_hand_fails_naming_its_package(self):
        top = self.tree({TABLE: DESKTOPS})
        names = ["metacity", "icewm", "sh", "mkdir", "fluxbox", "twm", "compton"]
        path = fake_path(os.path.join(top, "bin"), names)
        dpkg = FakeDpkg(owners={"sh": "dash", "mkdir": "coreutils", "twm": None}, essential={"dash", "coreutils"})
        _, reports = check_test_programs.check(top, path, {"icewm", "fluxbox", "compton"}, dpkg)
        self.assertEqual(sorted(reports), sorted([
            f"metacity comes from metacity, which tools/deps/debian-packages.txt does not name (started by {TABLE}:4): add metacity",
            f"twm ({path}/twm, started by {TABLE}:9) belongs to no Debian package: install it from tools/deps/debian-packages.txt",
        ]))
        _, reports = check_test_programs.check(top, path, {"icewm", "fluxbox", "compton", "metacity", "twm"},
                                               FakeDpkg(owners={"sh": "dash", "mkdir": "coreutils"},
                                                        essential={"dash", "coreutils"}))
        self.assertEqual(reports, [])

    def test_a_table_that_is_gone_fails(self):
        top = self.tree({TABLE: "// the table moved\n"})
        _, problems = check_test_programs.started_programs(top)
        self.assertEqual(len(problems), 1)
        self.assertIn("no commands found in the table `desktops[]`", problems[0])

    def test_the_real_tree_without_metacity_fails_on_it_alone(self):
        found, problems = check_test_programs.started_programs(TOP)
        self.assertEqual(problems, [])
        self.assertIn("metacity", found)
        self.assertIn("Xvfb", found)
        path = fake_path(self.tree({}), [name for name in found if name != "metacity"])
        listed = check_test_programs.listed_packages(TOP) - {"metacity"}
        _, reports = check_test_programs.check(TOP, path, listed, FakeDpkg(essential=found))
        self.assertEqual(reports, [f"metacity is not installed (started by {found['metacity']}): "
                                   "add its package to tools/deps/debian-packages.txt"])
        self.assertTrue(found["metacity"].startswith(TABLE + ":"))


if __name__ == "__main__":
    unittest.main()
