// The process's state that a host shares with a plugin and counts on
// across each call: its world. Read before and after each call into the
// plugin, cheaply, as numbers and raw texts; compared and named above.
#ifndef VEMU_PLATFORM_WORLD_STATE_H
#define VEMU_PLATFORM_WORLD_STATE_H

#include <stdint.h>

#include <string>
#include <vector>

// One of the standard input, output and error: natively descriptor 0-2,
// on Windows GetStdHandle's handle and the C runtime's descriptor 0-2.
struct StreamIdentity {
    bool open = false;
    uint64_t device = 0, inode = 0;        // natively fstat's; Windows a disk file's volume and index
    uint32_t mode = 0;                     // natively st_mode; Windows GetFileType
    int flags = 0;                         // natively the descriptor's and the file's flags
    uintptr_t handle = 0, crt_handle = 0;  // Windows
};

// A signal's action: natively its handler and flags, on Windows the C
// runtime's handler.
struct SignalAction {
    uintptr_t handler = 0;
    uint64_t flags = 0;
};
enum { kWorldSignals = 65 };  // signals 1 to 64

struct World {
    std::string directory;    // the current directory, as the system gives it (UTF-8)
    uint64_t environment;     // a hash of the environment's entries
    std::string locale;       // the C runtime's, setlocale(LC_ALL, NULL)
    uintptr_t thread_locale;  // natively uselocale(0) (0 for the global one); Windows GetThreadLocale
    int code_page;            // Windows _getmbcp; natively 0
    uint32_t error_mode;      // Windows GetErrorMode; natively 0
    StreamIdentity streams[3];
    uint64_t blocked;  // natively the thread's signal mask, signal n as bit n - 1
    SignalAction signals[kWorldSignals];
    uintptr_t exception_filter;  // Windows: the unhandled-exception filter
};

void ReadWorld(World *world);

// The environment's entries, NAME=value (UTF-8), in its own order.
std::vector<std::string> EnvironmentEntries();

// The first environment entry (NAME=value) whose bytes lie in a loaded
// library's image, not on the heap or the stack: one that putenv(3) put in
// place from a library's own memory, which its unload unmaps. False for
// none; always on Windows, whose C runtime copies every entry.
bool EntryInImage(std::string *entry);
// Takes the variable out of the environment, while its entry still reads.
void DropVariable(const std::string &name);

// The system's abbreviation of signal n ("INT").
const char *WorldSignalName(int n);

#endif
