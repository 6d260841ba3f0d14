/*
 * Tests the folder walk, the UTF-8 repair and the zip writer on real files in temporary folders.
 * Finished archives are read back with the unzip command, so names, contents and compression are
 * judged by a separate implementation. An archive has to be closed before unzip looks at it,
 * because its central directory is written only then.
 */
#include <zevrat/async_archive/zip.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zevrat::async_archive {
namespace {

    using test_support::TempDir;
    using test_support::run_shell;
    using test_support::write_file;

    // Sorted, because the walk returns entries in the order of the file system, which may differ
    // between machines.
    std::vector<std::string> names(std::vector<FileEntry> const& entries)
    {
        std::vector<std::string> out;
        for (auto const& [path, name] : entries)
            out.push_back(name);
        std::sort(out.begin(), out.end());
        return out;
    }

    TEST(CollectFiles, WalksTheTreeWithoutLeavingIt)
    {
        TempDir dir;
        auto root = dir / "logs";
        write_file(root / "a.log", "a");
        write_file(root / "session" / "b.log", "b");
        write_file(root / "session" / "deeper" / "c.log", "c");
        // An empty folder must leave no trace in the list, as only files become entries.
        std::filesystem::create_directories(root / "empty");
        write_file(dir / "outside" / "secret.txt", "s");
        // Two links to folders, one leading out of the tree and one back to its root. Following
        // the second would never reach an end.
        std::filesystem::create_directory_symlink(dir / "outside", root / "linked folder");
        std::filesystem::create_directory_symlink(root, root / "session" / "loop");
        // A link to a file is listed under the name of the link; the dangling one below must be
        // skipped without an error.
        std::filesystem::create_symlink(root / "a.log", root / "linked.log");
        std::filesystem::create_symlink(dir / "nothing", root / "dangling");
        // Neither 0xFF nor 0xFE can start a sequence, so each becomes its own U+FFFD and the
        // expected name holds two in a row.
        std::string bad_name = "bad\xFF\xFEname.log";
        write_file(root / bad_name, "x");

        auto files = collect_files(root, "logs");
        ASSERT_TRUE(files) << files.error().to_string();
        EXPECT_EQ(names(*files),
            (std::vector<std::string> { "logs/a.log", "logs/bad\xEF\xBF\xBD\xEF\xBF\xBDname.log", "logs/linked.log",
                "logs/session/b.log", "logs/session/deeper/c.log" }));

        auto not_directory = collect_files(root / "a.log", "logs");
        ASSERT_FALSE(not_directory);
        EXPECT_EQ(not_directory.error().to_string(), "Path is not a directory: " + (root / "a.log").string());
        EXPECT_TRUE(collect_files(root / "empty", "x")->empty());
    }

    TEST(ToUtf8Lossy, ReplacesInvalidSequences)
    {
        struct Case {
            std::string_view input, expected;
        };
        // The literal after \xFF is split because a hex escape would otherwise take the "b" as
        // another digit. The second case holds a two-byte and a four-byte sequence that must pass
        // unchanged.
        Case const cases[] = {
            { "plain", "plain" }, { "\xC3\xA9\xF0\x9F\x8E\xAC", "\xC3\xA9\xF0\x9F\x8E\xAC" },
            { "a\xFF"
              "b",
                "a\xEF\xBF\xBD"
                "b" },
            { "\xE2\x82", "\xEF\xBF\xBD" }, // Truncated sequence: one replacement.
            { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // Surrogate half.
            { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // Overlong form.
        };
        for (auto const& c : cases)
            EXPECT_EQ(to_utf8_lossy(c.input), c.expected);
    }

    TEST(ZipArchive, WritesStreamedDeflateEntriesThatUnzipAccepts)
    {
        TempDir dir;
        std::mt19937 random(3);
        std::string big;
        // Four letters in random order compress well, and 100000 bytes take twelve full 8192-byte
        // reads and one of 1696, so the copy loop runs many times for one entry.
        for (int i = 0; i < 100000; ++i)
            big += static_cast<char>('a' + random() % 4);
        write_file(dir / "logs" / "main.log", big);
        write_file(dir / "logs" / "empty.log", "");
        write_file(dir / "logs" / "session" / "worker.log", "worker line\n");
        write_file(dir / "shot.png", "png bytes");
        auto zip_path = dir / "report.zip";
        write_file(zip_path, std::string(50000, 'o')); // Replaced, not appended to.

        auto zip = ZipArchive::create(zip_path);
        ASSERT_TRUE(zip) << zip.error().to_string();
        ASSERT_TRUE(zip->add_directory(dir / "logs", "logs"));
        ASSERT_TRUE(zip->add_file(dir / "shot.png", "attachments"));
        // Names are relative to the folder given, so the same worker.log is stored again without
        // "session" in its name.
        ASSERT_TRUE(zip->add_directory(dir / "logs" / "session", "nothing-below")); // Has files.
        ASSERT_TRUE(zip->close());

        auto test = run_shell("unzip -t '" + zip_path.string() + "'");
        EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
        // Sorted for the same reason as in the walk. The list holds files alone, with no entries
        // for the folders.
        auto listing = run_shell("unzip -Z1 '" + zip_path.string() + "' | sort");
        EXPECT_EQ(listing,
            "attachments/shot.png\nlogs/empty.log\nlogs/main.log\nlogs/session/worker.log\n"
            "nothing-below/worker.log\n");
        EXPECT_EQ(run_shell("unzip -p '" + zip_path.string() + "' logs/main.log"), big);
        EXPECT_EQ(run_shell("unzip -p '" + zip_path.string() + "' logs/empty.log"), "");

        // Shows how the entry was stored: the extended local header is the data descriptor after
        // the data, and the "normal" sub-type goes with level 6.
        auto details = run_shell("unzip -Zv '" + zip_path.string() + "' logs/main.log");
        EXPECT_NE(details.find("compression method:                             deflated"), std::string::npos)
            << details;
        EXPECT_NE(details.find("extended local header:                          yes"), std::string::npos) << details;
        EXPECT_NE(details.find("compression sub-type (deflation):               normal"), std::string::npos) << details;
    }

    TEST(ZipArchive, Failures)
    {
        TempDir dir;
        write_file(dir / "file.txt", "x");
        auto zip = ZipArchive::create(dir / "out.zip");
        ASSERT_TRUE(zip);

        struct Case {
            std::string_view name;
            Result<void> result;
            std::string expected;
        };
        // All calls run in this order on one open archive, and none of the failures may close it.
        // The first two stop at the name, the missing file at its open, the folder at its first
        // read, and the last before anything is listed.
        Case const cases[] = {
            { "root has no file name", zip->add_file("/", "p"), "Path has no file name" },
            { "dot-dot has no file name", zip->add_file(dir / "..", "p"), "Path has no file name" },
            { "missing file", zip->add_file(dir / "gone.txt", "p"), "No such file or directory (os error 2)" },
            { "folder given as file", zip->add_file(dir.path(), "p"), "Is a directory (os error 21)" },
            { "file given as folder", zip->add_directory(dir / "file.txt", "p"),
                "Path is not a directory: " + (dir / "file.txt").string() },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_FALSE(c.result);
            EXPECT_EQ(c.result.error().to_string(), c.expected);
        }
        // A trailing separator still names the file, but the path then asks
        // for a folder, which the open refuses.
        EXPECT_EQ(zip->add_file(dir.path() / "file.txt/", "p").error().to_string(), "Not a directory (os error 20)");
        // The archive must still accept a file and close normally after the failures above.
        ASSERT_TRUE(zip->add_file(dir / "file.txt", "p"));
        ASSERT_TRUE(zip->close());
        // The first close gave up the writer, so a second one reports an error.
        EXPECT_FALSE(zip->close());
        auto listing = run_shell("unzip -Z1 '" + (dir / "out.zip").string() + "'");
        // Looks for one line instead of comparing the whole list, because the folder case had
        // already written its header before its read failed.
        EXPECT_NE(listing.find("p/file.txt\n"), std::string::npos) << listing;
    }

}
}
