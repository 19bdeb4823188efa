// What a plugin's leak takes from the host.
#ifndef VEMU_PLATFORM_MEMORY_H
#define VEMU_PLATFORM_MEMORY_H

#include <stdint.h>

// The bytes of address space that the process holds, reserved or
// committed, and on Windows the bytes committed (natively 0, as memory is
// not committed ahead).
struct MemoryUse {
    uint64_t address_space;
    uint64_t committed;
};
MemoryUse MemoryInUse();

#endif
