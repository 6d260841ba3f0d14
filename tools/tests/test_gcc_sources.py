#!/usr/bin/env python3
"""The g++ check of every source (tools/ci.d/gcc_sources.sh) on a small tree of
its own: test sources that include what they use pass, and a test source
planted without its GoogleTest include fails the check, naming it, though
the same sources compile when combined into one unit. The list of checked
sources spares a source whose key it holds, never one whose included header
changed, never one with a computed include, and a failing run leaves it as it
was.

Run: python3 -m unittest discover -s tools/tests   (tools/ci.d/gcc_sources.sh)"""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
STEP = os.path.join(TOOLS, "ci.d", "gcc_sources.sh")

LISTS = """\
cmake_minimum_required(VERSION 3.25)
project(planted CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(GTest REQUIRED)
file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
add_executable(planted-tests ${tests})
target_include_directories(planted-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(planted-tests PRIVATE GTest::gtest GTest::gtest_main)
"""

# Named so that it comes first in a combined unit, where its include would
# serve the planted source after it.
INCLUDES_ITS_OWN = """\
#include <gtest/gtest.h>

TEST(Sums, AddUp) { EXPECT_EQ(1 + 1, 2); }
"""

PLANTED = """\
#include <vector>

TEST(Planted, HasNoIncludeOfItsTest) { EXPECT_TRUE(std::vector<int> {}.empty()); }
"""


# Reached through an -I folder, then a quoted include beside it.
SUMS = """\
#include <gtest/gtest.h>
#include <planted/sums.hpp>

TEST(Sums, AddUp) { EXPECT_EQ(planted::sum(1, 1), 2); }
"""
SUMS_HPP = '#include "detail.hpp"\n'
DETAIL_HPP = "namespace planted { inline int sum(int a, int b) { return a + b; } }\n"
# Compiles alone, but what it includes is known only to the preprocessor.
COMPUTED = """\
#define TEST_HEADER <gtest/gtest.h>
#include TEST_HEADER

TEST(Computed, Runs) { SUCCEED(); }
"""
LIST = os.path.join("tools", "ci.d", "gcc-sources.checked")


@unittest.skipUnless(shutil.which("g++-12"), "g++-12 is not installed")
class GccSources(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.source = os.path.join(self.root, "source")
        self.write("CMakeLists.txt", LISTS)

    def write(self, name, text):
        path = os.path.join(self.source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))

    def listed(self):
        path = os.path.join(self.source, LIST)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read()

    def run_step(self):
        """The step's exit status and output on the tree as it stands."""
        environment = dict(os.environ, ZEVRAT_GCC_SOURCES_TOP=self.source,
                           ZEVRAT_GCC_SOURCES_TREE=os.path.join(self.root, "tree"),
                           XDG_CACHE_HOME=os.path.join(self.root, "cache"), ZEVRAT_JOBS="2")
        done = subprocess.run(["bash", STEP], env=environment, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def check(self, sources):
        """The step's exit status and output on a tree of the given test sources."""
        for name, text in sources.items():
            self.write(os.path.join("tests", name), text)
        return self.run_step()

    def test_sources_that_include_what_they_use_pass(self):
        status, output = self.check({"a_sums_test.cpp": INCLUDES_ITS_OWN})
        self.assertEqual(status, 0, output)

    def test_a_test_without_its_googletest_include_fails(self):
        status, output = self.check({"a_sums_test.cpp": INCLUDES_ITS_OWN, "planted_test.cpp": PLANTED})
        self.assertNotEqual(status, 0, output)
        self.assertIn("planted_test.cpp", output)
        self.assertIn("error", output)
        self.assertIsNone(self.listed(), output)

    def test_the_list_spares_only_sources_whose_files_are_unchanged(self):
        self.write(os.path.join("include", "planted", "sums.hpp"), SUMS_HPP)
        self.write(os.path.join("include", "planted", "detail.hpp"), DETAIL_HPP)
        status, output = self.check({"a_sums_test.cpp": SUMS, "computed_test.cpp": COMPUTED})
        self.assertEqual(status, 0, output)
        self.assertIn(f"2 sources, 0 known checked from {LIST}, 2 compiled with g++-12", output)
        listed = self.listed()
        self.assertRegex(listed, r"^[0-9a-f]{64} tests/a_sums_test.cpp\n$")

        status, output = self.run_step()
        self.assertEqual(status, 0, output)
        self.assertIn(f"2 sources, 1 known checked from {LIST}, 1 compiled with g++-12", output)

        # Two folders below the source, the header no longer declares what
        # the source calls.
        self.write(os.path.join("include", "planted", "detail.hpp"), "namespace planted {}\n")
        status, output = self.run_step()
        self.assertNotEqual(status, 0, output)
        self.assertIn("FAILED: tests/a_sums_test.cpp", output)
        self.assertEqual(self.listed(), listed)


if __name__ == "__main__":
    unittest.main()
