#include <windows.h>

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "support.h"

// Busy bytes over every heap of the process: the C runtime's malloc keeps a
// heap of its own beside the process heap.
size_t HeapInUse()
{
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    size_t busy = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        HeapLock(heaps[i]);
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

// The test programs are large-address aware, so the top of the 4 GiB space
// is theirs.
void *HighAddressPage()
{
    static void *page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
    return reinterpret_cast<uintptr_t>(page) >= 0x80000000u ? page : nullptr;
}

bool CanLimitAddressSpace()
{
    return false;
}

void LimitAddressSpace(size_t) {}

void *LoadedPluginModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(LoadedPlugin().require), &module);
    return module;
}
