#include "memory.h"

#include <stdio.h>
#include <unistd.h>

MemoryUse MemoryInUse()
{
    unsigned long long pages = 0;
    if (FILE *statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    return {pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), 0};
}
