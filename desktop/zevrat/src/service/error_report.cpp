#include "service/error_report.hpp"

#include <zevrat/error_reporting/error_reporting.hpp>

namespace zevrat::service {

void capture_error(Error const& error)
{
    error_reporting::capture_error(error);
}

}
