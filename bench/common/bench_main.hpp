// The entry point of a benchmark: `int ZEVRAT_BENCH_MAIN(...)` in place of
// `int main(...)`, declared after the benchmark's own namespace, which holds
// everything else of its file.
//
// Built as an executable, a benchmark's ZEVRAT_BENCH_MAIN is `main`. The test
// trees only check that the benchmarks compile (ZEVRAT_BENCH_CHECK), several
// of them in one translation unit; that unit defines ZEVRAT_BENCH_MAIN as a
// name of each benchmark's own before including its source, so their entry
// points do not collide and their file-local names stay in their namespaces.
#pragma once

#ifndef ZEVRAT_BENCH_MAIN
#define ZEVRAT_BENCH_MAIN main
#endif
