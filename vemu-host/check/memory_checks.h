// Memory that is not the plugin's, compared around each call: the code of
// vemu-host and of the engine.
#ifndef VEMU_CHECK_MEMORY_CHECKS_H
#define VEMU_CHECK_MEMORY_CHECKS_H

#include "run.h"

// Reads the host's code the first time, before any of the plugin's code
// runs in this process.
void WatchMemory();
// After a call (shown as run->call): the first change to the host's code is
// the check's ✗, and the code is put back so that the checks go on.
void CompareMemory(Run *run);

#endif
