#pragma once

// Runtimes for tests: set-up cannot fail here, so a failure ends the test.

#include <zevrat/rt/runtime.hpp>

#include <memory>

namespace zevrat::test_support {

inline std::unique_ptr<rt::Runtime> current_thread(rt::Clock clock = rt::Clock::system())
{
    return rt::Runtime::create({ .flavor = rt::Flavor::CurrentThread, .clock = clock }).value();
}

inline std::unique_ptr<rt::Runtime> multi_thread(unsigned threads = 4)
{
    return rt::Runtime::create({ .flavor = rt::Flavor::MultiThread, .worker_threads = threads }).value();
}

}
