// The child process that runs check's calls into the plugin: this program
// started again with kChildOption, on both systems, its stdout and stderr
// captured apart from the results pipe; ended together with whatever it
// starts. Numbers and bytes only: the records on the pipe are check's.
#ifndef VEMU_PLATFORM_CHILD_H
#define VEMU_PLATFORM_CHILD_H

#include <stdint.h>

#include <string>
#include <vector>

#include "fault_guard.h"

// `vemu-host --probe-child RESULTS ARGUMENT...`: RESULTS is the results
// pipe's handle (natively its file descriptor) as a number.
extern const char kChildOption[];

struct Child {
    intptr_t process = 0;   // natively the pid, on Windows the process handle
    intptr_t job = 0;       // Windows: the job that holds it and whatever it starts
    intptr_t results = -1;  // our end of the results pipe
    intptr_t output = -1;   // our end of the pipe for its stdout and stderr
    std::string captured;   // what it wrote on those, up to kMostCaptured bytes
    bool ended = false;     // natively: reaped, with its status
    int status = 0;
};

// Enough of a child's output for a sanitizer's report or a runtime's last
// words; the rest is read and dropped, so that the child never blocks.
const size_t kMostCaptured = 65536;

// Why a child did not start: the step, and the system's error code.
struct StartFailure {
    enum Step { kPipe, kProcess } step = kPipe;
    uint32_t code = 0;
};
bool StartChild(const std::vector<std::string> &arguments, Child *child, StartFailure *failure);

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

// Ends a child that has sent all it will and said that no process of its
// own is left (ProcessesLeft), without waiting for it to be gone: killed,
// its pipes read of what is there and closed, it is reaped later. False,
// with nothing done, where processes other than it have become ours (a
// grandchild whose parent ended): EndChild ends those.
bool LeaveChild(Child *child);

// The child's side.

// The results handle that the command line names.
intptr_t ResultsHandle(const std::string &text);

// Readies the child's process: faults that nothing catches end it at once,
// with no dialog, debugger or core dump in between; it outlives no parent;
// hook hears of the endings that its status cannot tell (fault_guard.h).
void PrepareChild(EndingHook hook);

// Whether processes that the child started may still run: natively its
// children that have not ended (those that have are reaped here), other
// than those killed (ChildKilled); on Windows true, as the job that holds
// them is ended with the child.
bool ProcessesLeft();

// Natively: a child process that the child has killed and no longer waits
// for, whose end ProcessesLeft need not count (the exercise's copy).
void ChildKilled(intptr_t process);

// Natively true in a copy of the child that the plugin forked and that
// returned from its call, having ended the original so that only the
// copy's report follows; on Windows false.
bool ReturnedInACopy();

// Writes all of the bytes to a pipe or file; false when the reader is gone.
bool WriteAll(intptr_t handle, const std::string &bytes);
// The same from a buffer, without allocating: for a process whose heap is
// damaged.
bool WriteAll(intptr_t handle, const char *bytes, size_t size);

// Writes the bytes to the child's stderr, past anything the plugin holds.
void WriteToStderr(const std::string &bytes);

// Waits, never returning, for the parent to end the child.
[[noreturn]] void AwaitEnd();

// Ends the child with the status once its records are written: natively
// at once, as the forked copy of old did, without the exit handlers of a
// plugin that may still be loaded or a leak check of what it holds.
[[noreturn]] void EndChildProcess(int status);

#endif
