#include <zevrat/error_reporting/error_reporting.hpp>

namespace zevrat::error_reporting {

Guard::~Guard() = default;

Guard init(std::string, std::string, bool)
{
    return Guard {};
}

void capture_error(Error const&) { }

}
