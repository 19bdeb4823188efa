#include "memory.h"

#include <stdlib.h>
#include <unistd.h>

#include "own_proc_file_linux.h"

MemoryUse MemoryInUse()
{
    static OwnProcFile statm = {"/proc/self/statm", -1, 0};
    char text[256];
    const unsigned long long pages = ReadOwnProcFile(&statm, text, sizeof text) > 0 ? strtoull(text, nullptr, 10) : 0;
    return {pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), 0};
}
