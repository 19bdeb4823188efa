/*
 * Measures the heap through glibc's allocator, keeps one page mapped at a fixed high address, and
 * caps the address space of the whole process.
 */
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small blocks and mmap-ed large ones
}

void *HighAddressPage()
{
    static void *page = [] {
        // MAP_FIXED_NOREPLACE fails rather than replacing an existing mapping. A kernel that
        // doesn't know the flag may place the page elsewhere, hence the address comparison.
        void *p = mmap(reinterpret_cast<void *>(0x90000000u), static_cast<size_t>(sysconf(_SC_PAGESIZE)),
                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        return p == MAP_FAILED || p != reinterpret_cast<void *>(0x90000000u) ? nullptr : p;
    }();
    return page;
}

bool CanLimitAddressSpace()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

void LimitAddressSpace(size_t bytes)
{
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
}
