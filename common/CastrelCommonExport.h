/*
 * Exports marked declarations from the shared library while it is being built.
 */
#pragma once

#if defined(CASTREL_COMMON_BUILDING)
#define CASTREL_COMMON_EXPORT __attribute__((visibility("default")))
#else
#define CASTREL_COMMON_EXPORT
#endif
