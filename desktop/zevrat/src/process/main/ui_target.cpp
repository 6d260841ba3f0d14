/*
 * Turns the chosen UI target into the place pages load from, and renders that choice as text. The
 * one-argument forms look up what they need and pass it to the two-argument forms, which work only
 * on their inputs. A failed lookup travels as a Result, so the text form prints it instead of
 * failing.
 */
#include "process/main/ui_target.hpp"

#include <zevrat/json/format.hpp>
#include <zevrat/platform/known_folders.hpp>

#include <fmt/format.h>

namespace zevrat::process::main::ui_target {

namespace {

    // A text in double quotes, with backslashes and double quotes escaped.
    std::string debug_quoted(std::string_view text)
    {
        // The text a"b\c comes out as "a\"b\\c", with the outer quotes included.
        std::string out = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        out += '"';
        return out;
    }

    // `Html("...")`, `App("...")` or `Url("...")`, the text escaped.
    std::string location_text(UiLocation const& location)
    {
        namespace ui_location = zevrat::window::ui_location;
        std::string out;
        // The branches are chosen at compile time by type; whatever is neither Html nor App falls
        // to the last one, which reads v.url.
        std::visit(
            [&out](auto const& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, ui_location::Html>) {
                    out += "Html(";
                    json::debug_string(out, v.html);
                } else if constexpr (std::is_same_v<V, ui_location::App>) {
                    out += "App(";
                    json::debug_string(out, v.folder.native());
                } else {
                    out += "Url(";
                    json::debug_string(out, v.url);
                }
                out += ')';
            },
            static_cast<UiLocation::variant const&>(location));
        return out;
    }

}

Result<UiLocation> location(UiTarget target, Result<std::filesystem::path> const& executable)
{
    if (target == UiTarget::Dev)
        return UiLocation { zevrat::window::ui_location::Url { fmt::format("http://localhost:{}/", dev_server_port) } };
    // Checked only after the Dev case, so an unreadable executable path does not affect the
    // development server.
    if (executable.is_error())
        return executable.error();
    // For /opt/z/zevrat the folder is /opt/z and the result /opt/z/resources/ui; a bare file name
    // such as zevrat has an empty parent and fails below.
    auto folder = executable.value().parent_path();
    if (folder.empty())
        return Error("Failed to get parent directory");
    return UiLocation { zevrat::window::ui_location::App { folder / "resources" / "ui" } };
}

Result<UiLocation> location(UiTarget target)
{
    // The empty path is a placeholder that the Dev branch never reads, which spares the executable
    // lookup.
    if (target == UiTarget::Dev)
        return location(target, std::filesystem::path());
    return location(target, platform::executable_path());
}

std::string to_string(UiTarget target, Result<UiLocation> const& resolved)
{
    std::string inner = resolved ? fmt::format("Ok({})", location_text(resolved.value()))
                                 : fmt::format("Err({})", debug_quoted(resolved.error().to_string()));
    return fmt::format("{} ({})", target == UiTarget::Dev ? "Dev" : "Bundled", inner);
}

std::string to_string(UiTarget target)
{
    return to_string(target, location(target));
}

}
