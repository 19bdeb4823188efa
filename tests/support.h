// What the tests share: CP932 texts made by the platform's encoder, memory
// placed where a 32-bit address reaches it, heap measurement and the plugin
// library under test.
#ifndef VEMU_TESTS_SUPPORT_H
#define VEMU_TESTS_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "address.h"
#include "dvemu_control.hpp"

// The CP932 bytes of a UTF-8 literal, from the platform's encoder rather
// than from the plugin's own escaped literals.
std::string Cp932(const char *utf8);

// Memory whose address fits in 32 bits, pre-filled with 0xCC, from the
// engine's guarded region: the byte after the last faults.
struct LowMemory {
    unsigned char *bytes;
    size_t size;
};
LowMemory MapLowMemory(size_t size);
void UnmapLowMemory(LowMemory memory);
// Places bytes so that the last of them is the last readable byte before an
// inaccessible page; reading one byte further faults.
const unsigned char *PlaceBeforeGuard(LowMemory memory, const std::string &bytes);
// The first byte past the memory, which faults when read.
const unsigned char *GuardByte(LowMemory memory);
// A writable page at or above 2 GiB and below 4 GiB, or null where the
// process has none.
void *HighAddressPage();

// Caps the process's address space so that large allocations fail, for a
// death test's child. It cannot be done on Windows, nor under
// AddressSanitizer, whose allocator dies instead of failing.
bool CanLimitAddressSpace();
void LimitAddressSpace(size_t bytes);

// Bytes of heap in use by the whole process.
size_t HeapInUse();

// The plugin under test, loaded by name as a host loads it, and its path.
dvemu::Plugin &LoadedPlugin();
const char *PluginUnderTestPath();
#ifdef _WIN32
// Its module, as the system's functions take it (an HMODULE).
void *LoadedPluginModule();
#endif

// A value as the record names it (v1 ...), found among the handles of the
// record's entries; empty when no entry holds it.
std::string RecordName(dvemu_value value);

#endif
