#include "memory.h"

#include <windows.h>

MemoryUse MemoryInUse()
{
    MemoryUse used = {0, 0};
    MEMORY_BASIC_INFORMATION region;
    for (const char *at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State != MEM_FREE) used.address_space += region.RegionSize;
        if (region.State == MEM_COMMIT) used.committed += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return used;
}
