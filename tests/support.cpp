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

Fixture MapLow(size_t size)
{
    void *bytes = dvemu_map_guarded(static_cast<int32_t>(size));
    EXPECT_NE(bytes, nullptr);
    if (bytes != nullptr) memset(bytes, 0xCC, size);
    return Fixture{static_cast<unsigned char *>(bytes), size};
}

void Unmap(Fixture fixture)
{
    dvemu_unmap_guarded(fixture.bytes, static_cast<int32_t>(fixture.size));
}

const unsigned char *PlaceAtPageEnd(Fixture fixture, const std::string &bytes)
{
    unsigned char *start = fixture.bytes + fixture.size - bytes.size();
    memcpy(start, bytes.data(), bytes.size());
    return start;
}

const unsigned char *Unreadable(Fixture fixture)
{
    return fixture.bytes + fixture.size;
}

int32_t AddressOf(const void *p)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    EXPECT_LE(address, UINT32_MAX);
    return static_cast<int32_t>(static_cast<uint32_t>(address));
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
