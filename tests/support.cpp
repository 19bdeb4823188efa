#include "support.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

std::string Cp932(const char *utf8)
{
    std::string bytes;
    EXPECT_TRUE(dvemu::Utf8ToCp932(utf8, &bytes)) << utf8;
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

std::string RecordName(dvemu_value value)
{
    uint64_t address = reinterpret_cast<uintptr_t>(value);
    for (const dvemu::Call &call : dvemu::Calls()) {
        std::vector<dvemu::CallArgument> handles = call.arguments;
        if (call.has_result) handles.push_back(call.result);
        for (const dvemu::CallArgument &a : handles)
            if (a.type == DVEMU_ARGUMENT_VALUE && a.address == address && !a.foreign) return "v" + std::to_string(a.id);
    }
    return std::string();
}

// The build's plugin, or the one that VEMU_PLUGIN names: the release check
// points it at the DLL of an unpacked package.
const char *PluginUnderTestPath()
{
    const char *path = getenv("VEMU_PLUGIN");
    return path != nullptr && *path != 0 ? path : VEMUPOINTER_PATH;
}

dvemu::Plugin &LoadedPlugin()
{
    static dvemu::Plugin plugin;
    if (plugin.handle == nullptr) {
        const char *path = PluginUnderTestPath();
        std::string error;
        if (!dvemu::LoadPlugin(path, &plugin, &error)) ADD_FAILURE() << error;
    }
    return plugin;
}
