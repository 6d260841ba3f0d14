#pragma once

// The script every page of a window gets before any script of its own: it
// defines `window.zevrat`, the page's only door to the host. The template is
// carried in the program (src/init_script.js) and filled per window.

#include <zevrat/execution_scope/execution_scope.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zevrat::window {

enum class Theme {
    Light,
    Dark,
};

// The template with its five placeholders: ###PLATFORM###,
// ###EXECUTION_SCOPE###, ###ROOT###, ###VERSION###, ###INITIAL_THEME###.
std::string_view init_script_template();

// Fills the template: the platform "windows" (the page's behaviour is that of
// this platform), the version, "dark" or "light", the scope's name and, when
// given, the root; without a root its placeholder stays as it is. Values are
// inserted unescaped, so they must hold no double quote, backslash or line
// break (a programmer error otherwise).
std::string render_init_script(
    Theme theme, std::optional<std::string_view> root, std::string_view version, execution_scope::ExecutionScope scope);

// Installed before the init script in every document: `window.ipc.postMessage`
// over the webview's script message handler "ipc".
std::string_view ipc_bridge_script();

}
