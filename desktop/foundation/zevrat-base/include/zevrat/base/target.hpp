#pragma once

// A region of functions compiled for an instruction set beyond the build's,
// for code that picks it at run time:
//
//     ZV_TARGET_PUSH("avx2,fma")
//     namespace kernels_avx2 { ... }
//     ZV_TARGET_POP
//
// The target attribute is put on each function the region declares, its
// templates, inline functions and lambdas included: the intrinsics of
// <immintrin.h> are inlined only into functions of their target, and clang
// refuses them anywhere else.

#define ZV_TARGET_PRAGMA(...) _Pragma(#__VA_ARGS__)
#define ZV_TARGET_PUSH(features)                                                                                       \
    ZV_TARGET_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define ZV_TARGET_POP ZV_TARGET_PRAGMA(clang attribute pop)
