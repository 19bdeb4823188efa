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
// that the checks go on. A call that went deeper on the stack than a
// host's main thread commonly has is a warning.
void CompareMemory(Run *run, bool deep_stack = false);

// How deep below the caller a call is seen to go (the 1 MiB of a host's
// main thread), or 0 where the thread's stack does not reach that far.
size_t StackProbe();

// The entry for damage to a heap (HeapState::Kind), for the child's ending
// that names it.
const Message &HeapDamageEntry(int heap);

#endif
