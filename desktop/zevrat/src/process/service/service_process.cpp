#include "process/service/service_process.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::service {

bool run_process(std::string const& service_name, std::string const&, bool)
{
    ZV_ERROR("zevrat::service", "The service process is not available in this build yet (service '{}')", service_name);
    return false;
}

}
