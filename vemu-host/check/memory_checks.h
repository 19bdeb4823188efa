// Memory that is not the plugin's, compared around each call: the code of
// vemu-host and of the engine, and the heap.
#ifndef VEMU_CHECK_MEMORY_CHECKS_H
#define VEMU_CHECK_MEMORY_CHECKS_H

#include "catalog.h"
#include "run.h"

// Before each call: reads the host's code and notes the heap the first
// time, before any of the plugin's code runs in this process.
void WatchMemory();
// After a call (shown as run->call), once: the first change to the host's
// code or damage to the heap is the check's ✗; the code is put back so
// that the checks go on.
void CompareMemory(Run *run);

// The entry for damage to a heap (HeapState::Kind), for the child's ending
// that names it.
const Message &HeapDamageEntry(int heap);

#endif
