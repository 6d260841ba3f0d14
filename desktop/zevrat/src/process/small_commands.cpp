#include "process/small_commands.hpp"

#include "util/json_text.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/screen_picker/screen_picker.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace zevrat::process {

namespace {

    void write_stdout(std::string const& text)
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    // The selection, externally tagged: {"Region":{...}}, {"Screen":{}}, {"Window":{}}.
    std::string selection_json(zevrat::screen_picker::ScreenPickerSelection const& selection)
    {
        struct Visitor {
            std::string operator()(zevrat::screen_picker::ScreenSelection const&) const { return R"({"Screen":{}})"; }
            std::string operator()(zevrat::screen_picker::WindowSelection const&) const { return R"({"Window":{}})"; }
            std::string operator()(zevrat::screen_picker::RegionSelection const& r) const
            {
                std::string out = R"({"Region":{"display_id":)";
                util::append_json_string(out, r.display_id);
                out += fmt::format(R"(,"logical_x":{},"logical_y":{},"logical_width":{},"logical_height":{},)"
                                   R"("logical_absolute_x":{},"logical_absolute_y":{},"physical_x":{},"physical_y":{},)"
                                   R"("physical_width":{},"physical_height":{},"physical_absolute_x":{},)"
                                   R"("physical_absolute_y":{})",
                    r.logical_x, r.logical_y, r.logical_width, r.logical_height, r.logical_absolute_x,
                    r.logical_absolute_y, r.physical_x, r.physical_y, r.physical_width, r.physical_height,
                    r.physical_absolute_x, r.physical_absolute_y);
                out += "}}";
                return out;
            }
        };
        return std::visit(Visitor {}, selection);
    }

}

void dump_build_info::run()
{
    // The key keeps the name the build tooling reads ("Path"); on this system
    // the variable itself is PATH.
    char const* value = std::getenv("PATH");
    if (!value)
        fatal("Failed to read the Path environment variable: not set");
    if (!execution_scope::is_valid_utf8(value))
        fatal("Failed to read the Path environment variable: not valid text");
    std::string out = "{\n  \"Path\": ";
    util::append_json_string(out, value);
    out += "\n}\n";
    write_stdout(out);
}

void screen_overlay::run(std::string const& target, uint32_t, std::optional<int32_t>, std::optional<int32_t>,
    std::optional<int32_t>, std::optional<int32_t>)
{
    if (target == "screen" || target == "window")
        return;
    fatal("Invalid target: " + target);
}

void screen_picker::run(std::string const& mode_text)
{
    using zevrat::screen_picker::ScreenPickerMode;
    ScreenPickerMode mode;
    if (mode_text == "region")
        mode = ScreenPickerMode::Region;
    else if (mode_text == "window")
        mode = ScreenPickerMode::Window;
    else if (mode_text == "screen")
        mode = ScreenPickerMode::Screen;
    else
        fatal("Invalid mode: " + mode_text);

    auto result = zevrat::screen_picker::run(mode);
    std::string line;
    int status = 0;
    if (result.is_error()) {
        line = R"({"Error":)";
        util::append_json_string(line, result.error().message());
        line += "}";
        status = 1;
    } else if (!result.value()) {
        line = R"("Canceled")";
    } else {
        line = R"({"Success":)" + selection_json(*result.value()) + "}";
    }
    write_stdout(line + "\n");
    log::flush();
    std::exit(status);
}

}
