#pragma once

// What every fuzz target checks beyond "no crash": the promises of the
// reader it drives. A broken promise is told on stderr and aborts, so that
// libFuzzer keeps the input as a crash file and the run fails.

#include <cstdio>
#include <cstdlib>

#define FUZZ_PROMISE(condition, promise)                                                          \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "BROKEN PROMISE at %s:%d: %s\n", __FILE__, __LINE__, promise); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
