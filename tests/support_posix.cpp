#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

static size_t PageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// One extra page at the end stays inaccessible.
Fixture MapLow(size_t size)
{
    size_t page = PageSize();
    size_t rounded = (size + page - 1) / page * page;
    void *p = mmap(nullptr, rounded + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    unsigned char *bytes = static_cast<unsigned char *>(p);
    mprotect(bytes + rounded, page, PROT_NONE);
    memset(bytes, 0xCC, rounded);
    return Fixture{bytes, rounded};
}

void Unmap(Fixture fixture)
{
    munmap(fixture.bytes, fixture.size + PageSize());
}

size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small blocks and mmap-ed large ones
}

void *HighAddressPage()
{
    static void *page = [] {
        void *p = mmap(reinterpret_cast<void *>(0x90000000u), PageSize(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        return p == MAP_FAILED || p != reinterpret_cast<void *>(0x90000000u) ? nullptr : p;
    }();
    return page;
}
