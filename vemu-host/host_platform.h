// What vemu-host does differently on each platform: how it gets its
// arguments and writes UTF-8, how it checks and reads a plugin's file, how
// a fault inside a plugin call is caught and named, and how `check` runs
// its probes in a child process and learns how that child ended.
#ifndef VEMU_HOST_PLATFORM_H
#define VEMU_HOST_PLATFORM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host_engine.h"

// The command line as UTF-8, program name first.
std::vector<std::string> Utf8Arguments(int argc, char **argv);

// Makes stdout and stderr take UTF-8 bytes unchanged, and a write into a
// closed pipe an error rather than the end of the process.
void PrepareOutput();

// Empty when path (UTF-8), as the engine's loader opens it, names a regular
// file that opens for reading; else why not, in words.
std::string NotARegularFile(const std::string &path);

// The file for the PE reader, up to its first kMostPluginBytes: a DLL that
// a 32-bit process can load has its headers and sections there, and what
// lies past them no loader maps. False when it does not read.
const size_t kMostPluginBytes = size_t(256) << 20;
bool ReadPluginBytes(const std::string &path, std::string *bytes);

// True where plugins are PE files that `check` reads before loading them
// (32-bit Windows).
extern const bool kPluginsArePeFiles;

// Natively: the four exports that dlsym does not find in the library;
// false when it does not open. Runs the library's start-up code, and keeps
// the library open in *library for UnloadPlugin, so that its clean-up code
// runs at the unload and not here.
bool MissingExports(const std::string &path, std::vector<std::string> *missing, intptr_t *library);

// Unloads the plugin through the engine, and natively the library that
// MissingExports opened; -1 when the engine does not know the plugin. On
// Windows *caught is the first fault raised meanwhile (an exception code of
// 0xc0000000 or above), even one that the system's loader caught, as it
// does in DllMain; else 0.
int32_t UnloadPlugin(dvemu_plugin plugin, intptr_t library, uint32_t *caught);

// The threads of this process by their ids, for ProbeUnload to find those
// that a plugin started and left running; on Windows without those that
// ntdll starts for its own pools.
std::vector<uint64_t> ThreadIds();
// False once no library holds the code at address: the plugin's after its
// unload.
bool StillMapped(const void *address);

// The library's start-up and clean-up code, in this platform's words.
extern const char kStartUpCode[];
extern const char kCleanUpCode[];

// Empty when the parts that the loader maps lie inside the file; else
// how the file is cut short. On Windows the PE checks read the file first.
std::string CutShort(const std::string &path);

// What a plugin's leak takes from the host: the bytes of address space
// that the process holds, reserved or committed, and on Windows the bytes
// committed (natively 0, as memory is not committed ahead).
struct MemoryUse {
    uint64_t address_space;
    uint64_t committed;
};
MemoryUse MemoryInUse();

// Invoke that also survives an access violation or a stack
// overflow in the plugin or in the engine: natively a caught signal,
// reported as kOther.
Outcome GuardedInvoke(void (*call)(void *), void *context);

// Words for an outcome of kind kOther.
std::string DescribeFault(const Outcome &outcome);

// A child process that runs probes and writes what they found to a pipe.
// Natively a fork that runs ChildMain(arguments, fd); on Windows this
// program started again as `vemu-host --probe-child HANDLE ARGUMENT...`.
// The child's own stdout and stderr are captured apart from the pipe.
struct Child {
    intptr_t process = 0;   // natively the pid, on Windows the process handle
    intptr_t job = 0;       // Windows: the job that holds it and whatever it starts
    intptr_t results = -1;  // our end of the results pipe
    intptr_t output = -1;   // our end of the pipe for its stdout and stderr
    std::string captured;   // what it wrote on those
    bool ended = false;     // natively: reaped, with its status
    int status = 0;
};

// Readies the child's process: faults that nothing catches end it at once,
// with no dialog, debugger or core dump in between.
void PrepareChild();
// The child's side: runs with the arguments and writes results to out.
int ChildMain(const std::vector<std::string> &arguments, intptr_t out);
// Set in the child: how the platform's code tells the parent what it saw
// of an ending that the exit status cannot tell ("thread": the thread
// that called the plugin ended; "abort"; "exception" and its code).
extern void (*report_ending)(const char *what, uint32_t code);
// Natively true in a copy of the probe child that the plugin forked and
// that returned from its call, having ended the original so that only the
// copy's report follows; on Windows false.
bool ReturnedInACopy();
// Writes the bytes to the child's stderr, past anything the plugin holds.
void WriteToStderr(const std::string &bytes);
// Waits, never returning, for the parent to end the child.
[[noreturn]] void AwaitEnd();
// Writes all of the bytes to the results pipe; false when the parent is gone.
bool WriteToParent(intptr_t out, const std::string &bytes);
// Windows: the results handle named on the command line, as a number.
intptr_t ParentHandle(const std::string &text);

bool StartChild(const std::vector<std::string> &arguments, Child *child, std::string *error);

// Appends what the child wrote to its results pipe within the seconds
// given; false when that pipe ended (the child exited or closed it) or the
// time passed with nothing, *timed_out telling which.
bool ReadChild(Child *child, double seconds, std::string *results, bool *timed_out);

// Waits up to the seconds given for the child to end, reading its output
// meanwhile; true when it ended, false when the time passed or its output
// came to hold stop.
bool WaitForEnd(Child *child, double seconds, const std::string &stop);

// How a child ended: by its exit status, a signal, or killed by us.
struct ChildEnd {
    enum Kind { kExited, kSignal, kKilled } kind;
    uint32_t code;  // exit status or signal number
};

// Kills the child and whatever it started when kill is true, then waits
// for it, at most the seconds given, and closes its pipes; none is left
// behind.
ChildEnd EndChild(Child *child, bool kill, double seconds);

// What the child reported of its end before it: report_ending's what and
// code, or "lost" when it found its results pipe gone; empty for nothing.
struct Evidence {
    std::string what;
    uint32_t code = 0;
};

// The end of a remedy for a fault that a debugger finds.
extern const char kDebugger[];

// Words for a child's end while a probe ran, and what to do about it: the
// platform's own endings (a signal or an exception, an exit, a thread that
// ended); the runner names the others, which read alike everywhere.
void DescribeEnd(const ChildEnd &end, const Evidence &evidence, const std::string &captured, std::string *words,
                 std::string *remedy);

#endif
