#include "service/error_report.hpp"

#include <zevrat/error_reporting/error_reporting.hpp>

#include <fmt/format.h>

namespace zevrat::service {

std::string detailed_error(Error const& error)
{
    std::string out = error.message();
    if (!error.cause())
        return out;
    out += "\n\nCaused by:";
    int index = 0;
    for (Error const* cause = error.cause(); cause; cause = cause->cause())
        out += fmt::format("\n    {}: {}", index++, cause->message());
    return out;
}

void capture_error(Error const& error)
{
    error_reporting::capture_error(error);
}

}
