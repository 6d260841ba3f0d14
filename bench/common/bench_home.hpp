#pragma once

// The home of a benchmark that runs the app's actors or services: a fresh
// `TempHome` whose variables this process takes, with the runtime folder they
// name made as a login session would have it (its services' shared memory
// cleared when the bench ends, as a main process clears it), and the service
// program its children run. Header-only; a bench includes it by its path relative to its
// own folder.

#include "local_capture_child.hpp"
#include "service/handle.hpp"

#include <zevrat/test_support/child_process.hpp>

#include <cstdlib>

namespace zevrat::bench {

// Sets `home`'s variables on this process and makes its runtime folder;
// `home` outlives the benchmark's use of them.
inline void adopt_home(test_support::TempHome const& home)
{
    for (auto const& [key, value] : home.environment())
        ::setenv(key.c_str(), value.c_str(), 1);
    service::harness::make_runtime_folder();
    service::harness::clear_session_shared_memory_at_exit();
}

// The program the services are started from: the one ZEVRAT_BINARY names,
// else `built`.
inline void use_service_executable(char const* built)
{
    char const* named = std::getenv("ZEVRAT_BINARY");
    service::set_service_executable(named ? named : built);
}

}
