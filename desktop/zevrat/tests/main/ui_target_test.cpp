// Where pages come from, and the executable as a desktop entry's argument.

#include "process/main/registration.hpp"
#include "process/main/ui_target.hpp"

#include <gtest/gtest.h>

namespace zevrat::process::main {
namespace {

    TEST(UiTarget, LocationsAndTheirText)
    {
        using namespace ui_target;
        struct Case {
            UiTarget target;
            Result<std::filesystem::path> executable;
            std::string text;
        };
        Case const cases[] = {
            { UiTarget::Bundled, std::filesystem::path("/opt/z/zevrat"), R"(Bundled (Ok(App("/opt/z/resources/ui"))))" },
            { UiTarget::Bundled, std::filesystem::path("/opt/a \"b\"\\c/zevrat"),
                R"(Bundled (Ok(App("/opt/a \"b\"\\c/resources/ui"))))" },
            { UiTarget::Bundled, std::filesystem::path("zevrat"), R"(Bundled (Err("Failed to get parent directory")))" },
            { UiTarget::Bundled, Error("no /proc"), R"(Bundled (Err("no /proc")))" },
            { UiTarget::Dev, Error("not read for dev"), R"(Dev (Ok(Url("http://localhost:34256/"))))" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(to_string(c.target, location(c.target, c.executable)), c.text);
        }
        // The running executable's own folder, absolute however it was started.
        auto own = location(UiTarget::Bundled);
        ASSERT_TRUE(own.has_value());
        EXPECT_TRUE(std::get<zevrat::window::ui_location::App>(own.value()).folder.is_absolute());

        // Each kind of location, its text escaped.
        namespace ui_location = zevrat::window::ui_location;
        struct Shown {
            UiLocation location;
            std::string text;
        };
        Shown const shown[] = {
            { { ui_location::Html { "<p class=\"x\">\n</p>" } }, R"(Dev (Ok(Html("<p class=\"x\">\n</p>"))))" },
            { { ui_location::App { "C:\\app\\ui" } }, R"(Dev (Ok(App("C:\\app\\ui"))))" },
            { { ui_location::Url { "http://localhost:5173/" } }, R"(Dev (Ok(Url("http://localhost:5173/"))))" },
        };
        for (auto const& c : shown)
            EXPECT_EQ(to_string(UiTarget::Dev, Result<UiLocation>(c.location)), c.text);
    }

    TEST(Registration, ExecArgument)
    {
        struct Case {
            std::string path;
            std::string exec;
        };
        Case const cases[] = {
            { "/usr/bin/zevrat", R"("/usr/bin/zevrat")" },
            { "/a dir %x/zevrat", R"("/a dir %%x/zevrat")" },
            { "/q\"b`c$d/z", R"("/q\\"b\\`c\\$d/z")" },
            { "/back\\slash/z", R"("/back\\\\slash/z")" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(exec_argument(c.path).value(), c.exec);
        }
        EXPECT_TRUE(exec_argument("/new\nline/z").is_error());
        EXPECT_EQ(protocol_name(execution_scope::ExecutionScope::Dev), "zevrat-dev");
        EXPECT_EQ(protocol_name(execution_scope::ExecutionScope::Sidekick), "zevrat");
    }

}
}
