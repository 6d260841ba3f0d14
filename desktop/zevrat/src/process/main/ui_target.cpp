#include "process/main/ui_target.hpp"

#include <zevrat/platform/known_folders.hpp>

#include <fmt/format.h>

namespace zevrat::process::main::ui_target {

namespace {

    // A text in double quotes, with backslashes and double quotes escaped.
    std::string debug_quoted(std::string_view text)
    {
        std::string out = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        out += '"';
        return out;
    }

    std::string debug_text(UiLocation const& location)
    {
        if (auto const* html = std::get_if<Html>(&location))
            return fmt::format("Html({})", debug_quoted(html->text));
        if (auto const* app = std::get_if<App>(&location))
            return fmt::format("App({})", debug_quoted(app->directory.string()));
        return fmt::format("Url({})", debug_quoted(std::get<Url>(location).url));
    }

}

Result<UiLocation> location(UiTarget target, Result<std::filesystem::path> const& executable)
{
    if (target == UiTarget::Dev)
        return UiLocation(Url { fmt::format("http://localhost:{}/", dev_server_port) });
    if (executable.is_error())
        return executable.error();
    auto folder = executable.value().parent_path();
    if (folder.empty())
        return Error("Failed to get parent directory");
    return UiLocation(App { folder / "resources" / "ui" });
}

Result<UiLocation> location(UiTarget target)
{
    if (target == UiTarget::Dev)
        return location(target, std::filesystem::path());
    return location(target, platform::executable_path());
}

std::string to_string(UiTarget target, Result<UiLocation> const& resolved)
{
    std::string inner = resolved ? fmt::format("Ok({})", debug_text(resolved.value()))
                                 : fmt::format("Err({})", debug_quoted(resolved.error().to_string()));
    return fmt::format("{} ({})", target == UiTarget::Dev ? "Dev" : "Bundled", inner);
}

std::string to_string(UiTarget target)
{
    return to_string(target, location(target));
}

}
