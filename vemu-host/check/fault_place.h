// Where an address of a fault lies: the loaded module, the offset in its
// file's own addresses, the nearest symbol (the file's tables, or the
// script function that the plugin registered there), and what resolves its
// source line. Names and numbers only; check/endings.* makes the words.
#ifndef VEMU_CHECK_FAULT_PLACE_H
#define VEMU_CHECK_FAULT_PLACE_H

#include <stdint.h>

#include <string>

struct FaultPlace {
    enum Owner { kNone, kPlugin, kEngine, kHost, kOther } owner = kNone;
    std::string path;       // the module's file, as the loader names it
    std::string file_name;  // its last component
    uint64_t offset = 0;    // the file's own address: an ELF virtual address, a PE relative one
    std::string symbol;     // empty when none lies below
    uint64_t symbol_offset = 0;
    bool engine_function = false;  // symbol is one of the engine's nine functions
    bool pe = false;               // a 32-bit PE file: its line command is MinGW's addr2line
    uint64_t preferred = 0;        // a PE file's address at its preferred base; else offset
    // "fault_places.cpp:12" where the debug information tells it; else
    // whether the file's line table is there but did not read, which
    // addr2line may read.
    std::string source;
    bool line_unread = false;
};

// The place of address in this process; for a return address, its
// source line is the call's, just before it.
FaultPlace PlaceOfAddress(uintptr_t address, bool return_address = false);

// The function that the call just before a return address called, where
// the code there is a direct call, or a call through an import's slot or
// stub (x86): its address, 0 where the call is of another form.
uintptr_t CalledFrom(uintptr_t return_address);

namespace dvemu {
struct Plugin;
}
// Tells which module is the plugin's, once loaded: the one that holds its
// exports.
void NotePlugin(const dvemu::Plugin &plugin);

#endif
