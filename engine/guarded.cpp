#include "guarded.h"

#include <exception>
#include <map>

#include "control_checks.h"
#include "engine_internal.h"

namespace engine {
namespace {

// size rounded up to whole pages: what the guarded region maps for it, so
// that its end meets the inaccessible page.
size_t WholePages(size_t size)
{
    size_t page = PageSize();
    return (size + page - 1) / page * page;
}

// The guarded blocks handed out and not yet unmapped, by address, with
// their sizes: an unmap of anything else would release pages that the
// engine never gave, the process's heap or another block's neighbour. One
// list for every thread, under Shared::kGuardedBlocks.
std::map<void *, int32_t> guarded_blocks;

}  // namespace

void *MapGuarded(int32_t size)
{
    if (size < 0) return RefuseNull<void>("the size is negative");
    size_t rounded = WholePages(static_cast<size_t>(size));
    unsigned char *start = MapLowPages(rounded);
    if (start == nullptr) return RefuseNull<void>("no memory below 4 GiB can be had");
    // The block ends where the inaccessible page begins.
    void *block = start + rounded - static_cast<size_t>(size);
    try {
        Locked lock(Shared::kGuardedBlocks);
        guarded_blocks[block] = size;
    } catch (const std::exception &) {
        UnmapLowPages(start, rounded);
        return RefuseNull<void>("out of memory");
    }
    return block;
}

int32_t UnmapGuarded(void *bytes, int32_t size)
{
    {
        Locked lock(Shared::kGuardedBlocks);
        auto it = guarded_blocks.find(bytes);
        if (it == guarded_blocks.end() || it->second != size)
            return Refuse("no guarded block of that address and size is mapped");
        guarded_blocks.erase(it);
    }
    size_t rounded = WholePages(static_cast<size_t>(size));
    UnmapLowPages(static_cast<unsigned char *>(bytes) + size - rounded, rounded);
    return 0;
}

}  // namespace engine
