// The host's memory around a call into the plugin: the code of the host's
// own modules, read and put back, and the heap's own consistency checks.
#ifndef VEMU_PLATFORM_MEMORY_WATCH_H
#define VEMU_PLATFORM_MEMORY_WATCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A stretch of a module's code as it is mapped: natively with the
// module's file, kept open, and where the stretch lies in it; on Windows
// with none (its loader relocates the code in place).
struct ModuleCode {
    uintptr_t start;
    size_t size;
    int file = -1;
    uint64_t offset = 0;
};

// The code of the modules that hold the addresses given, each range once.
std::vector<ModuleCode> CodeOfModules(const std::vector<const void *> &inside);

// Where the code at an address lies: its module's file name and the
// nearest exported (natively dynamic) symbol at or before it, with the
// offset from that symbol; with no symbol, the offset from the module's
// start.
struct CodeLocation {
    std::string module;
    std::string symbol;
    uintptr_t offset = 0;
};
CodeLocation PlaceOfCode(uintptr_t address);

// False when no page of the range can have been written since it was
// mapped (natively: none has become a private copy of the file's page, as
// a write makes it); true when one has, or where that cannot be told (on
// Windows). Lets a caller pass over comparing the bytes.
bool CodeMayHaveChanged(const ModuleCode &range);

// The range's bytes as its module's file holds them: what code that no
// write has reached reads. False where there is no file, or it does not
// read.
bool CodeInFile(const ModuleCode &range, std::string *bytes);

// Writes bytes over code, its protection put back after; false when the
// pages cannot be made writable.
bool WriteCode(uintptr_t at, const void *bytes, size_t size);

// The heap as its own checks find it after a call: on Windows the
// process heap by HeapValidate and the C runtime's by _heapchk (code, its
// result); natively glibc's main arena, walked block by block from its
// start (at, the offset of the first block whose header does not hold).
// Natively the walk is made only where the first one holds, so that a
// sanitizer's or another allocator's heap is left to its own checks.
struct HeapState {
    enum Kind { kSound, kProcessHeap, kRuntimeHeap, kMainArena } kind = kSound;
    int code = 0;
    uintptr_t at = 0;
};
// The bytes of the calling thread's stack below address that a call may
// use before it overflows, less a margin for the system's guard pages.
size_t StackRoomBelow(const void *address);

// Notes where the heap starts, and whether it can be walked.
void WatchHeap();
HeapState CheckHeap();

#endif
