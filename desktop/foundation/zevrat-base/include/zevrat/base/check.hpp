#pragma once

// ZV_CHECK guards programmer errors only: an invariant of our own code that
// cannot be broken by outside input. Anything from outside returns an Error.

#include <string_view>

namespace zevrat {

// Ends the process with status 101 after writing `message` to standard error
// and flushing the logs. Used for start-up steps that must not fail.
[[noreturn]] void fatal(std::string_view message);

[[noreturn]] void check_failed(char const* expression, char const* file, int line);

}

#define ZV_CHECK(expr)                                                                                                 \
    do {                                                                                                               \
        if (!(expr)) [[unlikely]]                                                                                      \
            ::zevrat::check_failed(#expr, __FILE__, __LINE__);                                                         \
    } while (0)
