// The address of a place in memory as a script passes it: the engine's
// 32-bit integer, in which the upper half of the 4 GiB reads as negative.
// Shared by the tests, the benchmarks and the fuzz targets.
#ifndef VEMU_TESTS_ADDRESS_H
#define VEMU_TESTS_ADDRESS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Natively a pointer may lie above 4 GiB, where no script could name it;
// a caller that placed its bytes there would test the wrong memory, so it
// stops at once.
inline int32_t AddressOf(const void *p)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if (static_cast<uint64_t>(address) >> 32 != 0) {
        fprintf(stderr, "AddressOf: %p lies above 4 GiB\n", p);
        abort();
    }
    return static_cast<int32_t>(static_cast<uint32_t>(address));
}

#endif
