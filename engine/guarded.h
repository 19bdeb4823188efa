// Guarded memory below 4 GiB: blocks that end directly before an
// inaccessible page, shared by every thread.
#ifndef VEMU_ENGINE_GUARDED_H
#define VEMU_ENGINE_GUARDED_H

#include <stdint.h>

namespace engine {

// size bytes that end before an inaccessible page; null with the message.
void *MapGuarded(int32_t size);
// 0, or -1 with the message for anything that MapGuarded did not hand out
// with that size.
int32_t UnmapGuarded(void *bytes, int32_t size);

}  // namespace engine

#endif
