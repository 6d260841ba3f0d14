#pragma once

// The web engine's page processes a test's program started, for the tests
// that end them from outside as a crash or a kill would.

#include <vector>

namespace zevrat::test_support {

// The web engine's page processes (WebKitWebProcess) among the live
// descendants of `root`, in pid order.
std::vector<int> web_processes_below(int root);

}
