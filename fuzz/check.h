// What the fuzz targets share: a check that stops the run as a finding.
#ifndef VEMU_FUZZ_CHECK_H
#define VEMU_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdint.h>

// The do/while makes the check a single statement, so it can stand unbraced under an if or for.
// Unlike assert, it still runs when NDEBUG is defined.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// Needs four readable bytes; on a little-endian machine 00 01 00 00 gives 256.
static inline int32_t ReadInt32(const uint8_t *bytes)
{
    int32_t value;
    // Copied, not cast, since callers pass data + 1, which may be unaligned.
    memcpy(&value, bytes, sizeof value);
    return value;
}

#endif
