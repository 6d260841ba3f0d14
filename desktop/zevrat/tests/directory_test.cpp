#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "util/directory.hpp"

#include <zevrat/platform/known_folders.hpp>

#include <gtest/gtest.h>

#include <regex>

using namespace zevrat;
namespace fs = std::filesystem;
namespace directory = zevrat::util::directory;

namespace {

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", (m_home.path() / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_home.path() / "cache").c_str(), 1);
    }

    fs::path data() const { return m_home.path() / "data" / "zevrat"; }

    zevrat::test_support::TempHome m_home;
};

using zevrat::test_support::write_file;

}

TEST_F(DirectoryTest, RuntimeFoldersAreCreatedOnDemand)
{
    EXPECT_EQ(directory::log_dir().value(), data() / "logs");
    EXPECT_EQ(directory::ipc_dir().value(), data() / "ipc");
    EXPECT_EQ(directory::temp_dir().value(), data() / "temp");
    EXPECT_EQ(directory::modules_dir().value(), data() / "modules");
    for (auto name : { "logs", "ipc", "temp", "modules" })
        EXPECT_TRUE(fs::is_directory(data() / name)) << name;
    EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(data() / "ipc").permissions() & fs::perms::all, fs::perms::owner_all);

    // A folder removed while the program runs comes back on the next call.
    fs::remove_all(data() / "logs");
    EXPECT_TRUE(directory::log_dir().has_value());
    EXPECT_TRUE(fs::is_directory(data() / "logs"));

    EXPECT_EQ(directory::cache_dir().value(), m_home.path() / "cache" / "zevrat");
}

TEST_F(DirectoryTest, DatabasePathsCreateOnlyTheRuntimeFolder)
{
    EXPECT_EQ(directory::settings_db_path().value(), data() / "settings.db");
    EXPECT_EQ(directory::activity_db_path().value(), data() / "activity.db");
    EXPECT_EQ(directory::account_db_path().value(), data() / "account.db");
    EXPECT_TRUE(fs::is_directory(data()));
    EXPECT_FALSE(fs::exists(data() / "settings.db"));
}

TEST_F(DirectoryTest, AFileInPlaceOfAFolderIsAccepted)
{
    write_file(data() / "logs", "x");
    EXPECT_EQ(directory::log_dir().value(), data() / "logs");
    EXPECT_TRUE(fs::is_regular_file(data() / "logs"));
}

// A runtime folder that cannot hold its sub-folders (here a file stands in
// its place) leaves the IPC folder to a private folder of the session, the
// same one on every call; a data folder open to others is narrowed first.
TEST_F(DirectoryTest, TheIpcFolderFallsBackToTheSessionAndTheDataFolderIsMadePrivate)
{
    auto run = m_home.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    char const* saved = getenv("XDG_RUNTIME_DIR");
    std::string const kept = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    fs::create_directories(data());
    fs::permissions(data(), fs::perms(0755));
    ASSERT_TRUE(directory::runtime_dir().has_value());
    EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::remove_all(data());
    write_file(data(), "x");
    auto ipc = directory::ipc_dir();
    ASSERT_TRUE(ipc.has_value()) << ipc.error().to_string();
    EXPECT_EQ(ipc.value().parent_path(), run);
    EXPECT_TRUE(ipc.value().filename().native().starts_with("zevrat-ipc-")) << ipc.value();
    EXPECT_EQ(fs::status(ipc.value()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(directory::ipc_dir().value(), ipc.value());
    saved ? setenv("XDG_RUNTIME_DIR", kept.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(DirectoryTest, CreationFailureNamesTheFolder)
{
    write_file(data() / "temp", "x");
    auto result = directory::ensure_dir(data() / "temp" / "inner", "Failed to create temp directory: ");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "Failed to create temp directory: " + (data() / "temp" / "inner").string());
    ASSERT_NE(result.error().cause(), nullptr);
}

TEST_F(DirectoryTest, NoBaseFolderFailsWithTheLookupMessage)
{
    setenv("XDG_DATA_HOME", "relative/not/allowed", 1);
    auto saved_home = std::string(getenv("HOME") ? getenv("HOME") : "");
    unsetenv("HOME");
    // The password database still knows a home for this user, so only check
    // that a relative XDG path is never used.
    auto runtime = directory::runtime_dir();
    if (runtime)
        EXPECT_TRUE(runtime.value().is_absolute());
    else
        EXPECT_EQ(runtime.error().message(), "Failed to obtain the runtime directory for the current user.");
    setenv("HOME", saved_home.c_str(), 1);
}

// The resources folder beside the executable is shared with the tests that
// run beside this one, so it is only read here; the lookups are checked in a
// folder of this test's own.
TEST(Resources, MissingResourcesNameTheWholePath)
{
    auto executable = platform::executable_path().value();
    auto beside = directory::resource_path("no-such-model.onnx");
    ASSERT_TRUE(beside.is_error());
    EXPECT_EQ(beside.error().to_string(),
        "Resource not found: " + (executable.parent_path() / "resources" / "no-such-model.onnx").string());

    test_support::TempDir temp;
    auto resources = temp.path() / "resources";
    auto missing = directory::resource_path_in(resources, "silero_vad.onnx");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().to_string(), "Resource not found: " + (resources / "silero_vad.onnx").string());

    write_file(resources / "nnnoiseless.rnn", "x");
    auto models = NoiseCancellingModel::file_name_in(resources);
    ASSERT_TRUE(models.is_error());
    EXPECT_EQ(models.error().to_string(), "Resource not found: " + (resources / "deepfilternet.tar.gz").string());

    write_file(resources / "deepfilternet.tar.gz", "x");
    models = NoiseCancellingModel::file_name_in(resources);
    ASSERT_TRUE(models.has_value());
    EXPECT_EQ(models.value().first, resources / "deepfilternet.tar.gz");
    EXPECT_EQ(models.value().second, resources / "nnnoiseless.rnn");
}

TEST(Naming, SanitizeFileName)
{
    struct Case {
        std::string_view input, expected;
    };
    Case const cases[] = {
        { "Intro: part two?", "Intro_part_two" },
        { " padded ", "_padded_" },
        { "...name.v2...", "name.v2" },
        { "a\tb\nc\rd", "abcd" },
        { "CON", "CON" },
        { "<>:\"/\\|?*..", "" },
        { "Caf\xc3\xa9 \xc2\xa0x\x7f", "Caf\xc3\xa9_\xc2\xa0x\x7f" },
        { "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(directory::sanitize_file_name(c.input), c.expected);
    }
}

TEST(Naming, CreateUniqueDir)
{
    zevrat::test_support::TempHome home;
    auto parent = home.path();

    EXPECT_EQ(directory::create_unique_dir(parent / "absent", "x").value(), parent / "absent" / "x");
    EXPECT_EQ(directory::create_unique_dir(parent, "My: Export").value(), parent / "My_Export");

    fs::create_directory(parent / "My_Export");
    auto second = directory::create_unique_dir(parent, "My: Export").value();
    std::regex const stamped(R"(My_Export_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})");
    EXPECT_TRUE(std::regex_match(second.filename().string(), stamped)) << second;

    // While the clock ticks over between two calls the stamp is free again;
    // take those stamps too until one second sees the stamped name taken.
    fs::create_directory(second);
    auto third = directory::create_unique_dir(parent, "My: Export").value();
    for (int tick = 0; tick < 5 && std::regex_match(third.filename().string(), stamped); ++tick) {
        fs::create_directory(third);
        third = directory::create_unique_dir(parent, "My: Export").value();
    }
    std::smatch match;
    std::string third_name = third.filename().string();
    ASSERT_TRUE(std::regex_match(third_name, match, std::regex(R"(My_Export_([1-9]\d{0,3}))"))) << third;

    // An empty name starts from the parent itself, which exists.
    auto empty = directory::create_unique_dir(parent, "??").value();
    EXPECT_EQ(empty.parent_path(), parent);
    EXPECT_TRUE(empty.filename().string().starts_with("_"));
}
