// The plugin's library as the system's loader holds it, beside the
// engine's own handle: its exports, its threads and whether its code is
// still mapped.
#ifndef VEMU_PLATFORM_LIBRARY_H
#define VEMU_PLATFORM_LIBRARY_H

#include <stdint.h>

#include <string>
#include <vector>

// Natively: opens the library at path, as the engine's loader opens it
// (dvemu_library_path), running its start-up code, and names those
// of the exports given that the loader does not find; false when it does
// not open. *library keeps it open until CloseLibrary, so that its
// clean-up code runs at the unload and not here. On Windows false: the
// export table is read from the file instead.
bool MissingExports(const std::string &path, const std::vector<const char *> &names, std::vector<std::string> *missing,
                    intptr_t *library);
void CloseLibrary(intptr_t library);

// Windows: notes the first fault raised between the two calls (an
// exception code of 0xc0000000 or above), even one that the system's
// loader caught, as it does in DllMain; natively a fault ends the process
// and FaultsSeen gives 0.
void WatchFaults();
uint32_t FaultsSeen();

// The threads of this process by their ids; on Windows without those that
// ntdll starts for its own pools.
std::vector<uint64_t> ThreadIds();

// False once no library holds the code at address: the plugin's after its
// unload.
bool StillMapped(const void *address);

#endif
