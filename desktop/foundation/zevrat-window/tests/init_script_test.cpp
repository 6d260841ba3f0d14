/*
 * Checks the script template and its rendered form as plain text, without running any JavaScript.
 * One test pins the order of the placeholder lines, the other compares a rendered block of five
 * lines and looks for leftover placeholders.
 */
#include <zevrat/window/init_script.hpp>

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    using execution_scope::ExecutionScope;

    TEST(InitScript, TemplateOpensWithItsFivePlaceholdersInOrder)
    {
        auto text = init_script_template();
        std::string_view const constants[] = {
            R"(const ZEVRAT_PLATFORM = "###PLATFORM###";)",
            R"(const ZEVRAT_EXECUTION_SCOPE = "###EXECUTION_SCOPE###";)",
            R"(const ZEVRAT_ROOT = "###ROOT###";)",
            R"(const ZEVRAT_VERSION = "###VERSION###";)",
            R"(const ZEVRAT_INITIAL_THEME = "###INITIAL_THEME###";)",
        };
        // Each search starts behind the previous match, so a constant that exists but comes too
        // early is not found.
        std::size_t at = 0;
        for (auto constant : constants) {
            SCOPED_TRACE(constant);
            auto found = text.find(constant, at);
            // Has to stop the test: adding a size to npos would wrap around and restart the search
            // near the beginning.
            ASSERT_NE(found, std::string_view::npos);
            at = found + constant.size();
        }
        EXPECT_TRUE(text.ends_with("window.zevrat = new Zevrat();\n"));
    }

    TEST(InitScript, RenderFillsEveryPlaceholder)
    {
        struct Case {
            std::string_view name;
            Theme theme;
            // With no root, the "###ROOT###" marker stays in the script.
            std::optional<std::string_view> root;
            ExecutionScope scope;
            std::string_view expected;
        };
        Case const cases[] = {
            { "dark main in dev", Theme::Dark, "main", ExecutionScope::Dev,
                R"(const ZEVRAT_PLATFORM = "windows";
const ZEVRAT_EXECUTION_SCOPE = "dev";
const ZEVRAT_ROOT = "main";
const ZEVRAT_VERSION = "0.9.3";
const ZEVRAT_INITIAL_THEME = "dark";)" },
            { "no root keeps its placeholder", Theme::Light, std::nullopt, ExecutionScope::Sidekick,
                R"(const ZEVRAT_PLATFORM = "windows";
const ZEVRAT_EXECUTION_SCOPE = "sidekick";
const ZEVRAT_ROOT = "###ROOT###";
const ZEVRAT_VERSION = "0.9.3";
const ZEVRAT_INITIAL_THEME = "light";)" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto script = render_init_script(c.theme, c.root, "0.9.3", c.scope);
            EXPECT_NE(script.find(c.expected), std::string::npos) << script.substr(0, 600);
            // "###ROOT###" is missing from this list because the second case expects it to
            // survive; the expected block above covers it for both cases.
            for (auto placeholder : { "###PLATFORM###", "###VERSION###", "###INITIAL_THEME###", "###EXECUTION_SCOPE###" })
                EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
        }
    }

}
}
