/*
 * Builds the script text that is handed to pages, by filling the placeholders of an embedded
 * template, and supplies a small bridge script that defines `window.ipc`. Each render works on its
 * own copy, so the template stays unchanged.
 */
#include <zevrat/base/check.hpp>
#include <zevrat/window/init_script.hpp>

#include <algorithm>

namespace zevrat::window {

namespace embedded {
    extern std::string_view const init_script_js;
}

namespace {

    // The refused characters are those that cannot stand raw inside a double-quoted JavaScript
    // string.
    void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
    {
        ZV_CHECK(std::none_of(value.begin(), value.end(), [](char c) { return c == '"' || c == '\\' || c == '\n' || c == '\r'; }));
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder cannot loop forever. With the 14 characters of `###PLATFORM###` found at 10
        // and replaced by `windows`, it goes on from 17.
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }

}

std::string_view init_script_template()
{
    return embedded::init_script_js;
}

std::string render_init_script(
    Theme theme, std::optional<std::string_view> root, std::string_view version, execution_scope::ExecutionScope scope)
{
    std::string script(init_script_template());
    replace_all(script, "###PLATFORM###", "windows");
    replace_all(script, "###VERSION###", version);
    replace_all(script, "###INITIAL_THEME###", theme == Theme::Dark ? "dark" : "light");
    replace_all(script, "###EXECUTION_SCOPE###", execution_scope::to_string(scope));
    // Without a root, any `###ROOT###` in the template stays as it is.
    if (root)
        replace_all(script, "###ROOT###", *root);
    return script;
}

// The frozen object and the locked property keep page scripts from replacing `postMessage` or
// `window.ipc` later. The call relies on a WebKit message handler registered under the name `ipc`.
std::string_view ipc_bridge_script()
{
    return R"js(Object.defineProperty(window, "ipc", {
  value: Object.freeze({ postMessage: (text) => window.webkit.messageHandlers.ipc.postMessage(text) }),
  writable: false,
  configurable: false,
});
)js";
}

}
