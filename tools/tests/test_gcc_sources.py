#!/usr/bin/env python3
"""The g++ check of every source (tools/ci.d/gcc_sources.sh) on a small tree of
its own: test sources that include what they use pass, and a test source
planted without its GoogleTest include fails the check, naming it, though
the same sources compile when combined into one unit.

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


@unittest.skipUnless(shutil.which("g++-12"), "g++-12 is not installed")
class GccSources(unittest.TestCase):
    def check(self, sources):
        """The step's exit status and output on a tree of the given test sources."""
        with tempfile.TemporaryDirectory() as root:
            source = os.path.join(root, "source")
            os.makedirs(os.path.join(source, "tests"))
            with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                f.write(LISTS)
            for name, text in sources.items():
                with open(os.path.join(source, "tests", name), "w", encoding="utf-8") as f:
                    f.write(textwrap.dedent(text))
            environment = dict(os.environ, ZEVRAT_GCC_SOURCES_TOP=source,
                               ZEVRAT_GCC_SOURCES_TREE=os.path.join(root, "tree"),
                               XDG_CACHE_HOME=os.path.join(root, "cache"), ZEVRAT_JOBS="2")
            done = subprocess.run(["bash", STEP], env=environment, capture_output=True, text=True)
            return done.returncode, done.stdout + done.stderr

    def test_sources_that_include_what_they_use_pass(self):
        status, output = self.check({"a_sums_test.cpp": INCLUDES_ITS_OWN})
        self.assertEqual(status, 0, output)

    def test_a_test_without_its_googletest_include_fails(self):
        status, output = self.check({"a_sums_test.cpp": INCLUDES_ITS_OWN, "planted_test.cpp": PLANTED})
        self.assertNotEqual(status, 0, output)
        self.assertIn("planted_test.cpp", output)
        self.assertIn("error", output)


if __name__ == "__main__":
    unittest.main()
