/*
 * Gives the tests CP932 text, low memory that ends at a guard page, and one plugin loaded on first
 * use and shared afterwards. Problems are recorded as non-fatal test failures, so callers still
 * receive a value and must check it where it matters. A test maps memory, places bytes against its
 * end and finally unmaps it.
 */
#include "support.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

std::string Cp932(const char *utf8)
{
    std::string bytes;
    EXPECT_TRUE(engine::Utf8ToCp932(utf8, &bytes)) << utf8;
    return bytes;
}

LowMemory MapLowMemory(size_t size)
{
    void *bytes = dvemu_map_guarded(static_cast<int32_t>(size));
    EXPECT_NE(bytes, nullptr);
    if (bytes != nullptr) memset(bytes, 0xCC, size);
    return LowMemory{static_cast<unsigned char *>(bytes), size};
}

void UnmapLowMemory(LowMemory memory)
{
    dvemu_unmap_guarded(memory.bytes, static_cast<int32_t>(memory.size));
}

const unsigned char *PlaceBeforeGuard(LowMemory memory, const std::string &bytes)
{
    // Two bytes in a 4096-byte map start at offset 4094. The bytes must not outnumber the memory.
    unsigned char *start = memory.bytes + memory.size - bytes.size();
    memcpy(start, bytes.data(), bytes.size());
    return start;
}

const unsigned char *GuardByte(LowMemory memory)
{
    return memory.bytes + memory.size;
}

// The build's plugin, or the one that VEMU_PLUGIN names: the release check
// points it at the DLL of an unpacked package.
engine::Plugin &LoadedPlugin()
{
    static engine::Plugin plugin;
    if (plugin.module == nullptr) {
        const char *path = getenv("VEMU_PLUGIN");
        if (path == nullptr || *path == 0) path = VEMUPOINTER_PATH;
        std::string error;
        if (!engine::LoadPlugin(path, &plugin, &error)) ADD_FAILURE() << error;
    }
    return plugin;
}
