#pragma once

// ASSERT for coroutine bodies, which cannot `return`: a failed condition adds
// a failure and ends the coroutine with `co_return`.

#include <gtest/gtest.h>

#define ZV_CO_ASSERT(condition)                                                                                        \
    if (!(condition)) {                                                                                                \
        ADD_FAILURE() << "expected: " #condition;                                                                      \
        co_return;                                                                                                     \
    }
