#pragma once

// The test program beside the built executable (`zevrat-test-program`): the
// same program, with the switches the shipped one lacks, the echo service
// (ZEVRAT_ENABLE_ECHO_SERVICE) and the scripted task bodies
// (ZEVRAT_ENABLE_SCRIPTED_TASKS). The suites that need either start their
// services from it.

#include "service/handle.hpp"
#include "service/services/echo.hpp"

#include <zevrat/tasks/scripted.hpp>
#include <zevrat/test_support/child_process.hpp>

#include <cstdlib>
#include <filesystem>

namespace zevrat::testing {

inline std::filesystem::path zevrat_test_program()
{
    return test_support::zevrat_binary().parent_path() / "zevrat-test-program";
}

// For a suite's SetUpTestSuite, after IpcTest's: its services start from the
// test program, with both switches on.
inline void use_test_program()
{
    ::setenv(service::services::echo::enable_variable, "1", 1);
    ::setenv(tasks::scripted::enable_variable, "1", 1);
    service::set_service_executable(zevrat_test_program());
}

}
