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

// The threads of this process by their ids.
std::vector<uint64_t> ThreadIds();

// The address span [*first, *end) of the loaded library that holds address;
// false when none does.
bool LibrarySpan(const void *address, uintptr_t *first, uintptr_t *end);

// Those of the threads given (the calling one aside) that started in the
// span or have a frame in it now, seen within seconds in all: on Windows by
// the start address and the suspended thread's program counter and stack;
// natively by the program counter and stack that the system shows for a
// thread in a system call, or for one that runs, those that a signal's
// handler reads on it (one found in the span is held in the handler, as
// its return would run code that is no longer mapped). A thread that shows
// nothing in time is counted in.
std::vector<uint64_t> ThreadsIn(uintptr_t first, uintptr_t end, const std::vector<uint64_t> &threads, double seconds);

// False once no library holds the code at address: the plugin's after its
// unload.
bool StillMapped(const void *address);

// The loaded module (a library or the program) that holds address: its
// file as the system's loader names it, and what to subtract from an
// address in it for the file's own addresses (natively the load bias, an
// ELF file's virtual addresses; on Windows the module's base, a PE file's
// relative virtual addresses). False when none holds it.
bool ModuleAt(uintptr_t address, std::string *path, uintptr_t *bias);

// Where an address lies among the libraries that the system's loader has
// mapped: in the executable sections of the library that holds own (an
// address of the plugin's), elsewhere in that library, in another library
// (*library its file), or in none.
enum class CodePlace { kOwnCode, kOwnData, kOtherLibrary, kNoLibrary };
CodePlace PlaceOf(const void *address, const void *own, std::string *library);

// Windows: what lies in [start, start + size) of this process's address
// space already: nothing but free or reserved private pages (true), or a
// library (*library its file) or other memory (*library empty). Natively
// true: libraries are moved as a whole.
bool RangeFree(uint64_t start, uint64_t size, std::string *library);

// Windows: starts a thread of this process's own that does nothing and
// waits for it, which runs each loaded library's thread-attach code; false
// when it does not start. Natively true: no library code runs for a thread.
bool StartAndJoinThread();

#endif
