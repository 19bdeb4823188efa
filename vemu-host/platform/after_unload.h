// What is left pointing into the plugin's code once it is unloaded: its
// old address range kept reserved and inaccessible, so that whatever runs
// into it faults there; what the system lets one read of the handlers and
// timers left behind; and the exercise of the host's world (an exception,
// the signals, a thread's start and end, the armed timers, the exit path)
// with every fault into the range caught, in whichever thread it comes.
// Numbers and addresses only, never words.
#ifndef VEMU_PLATFORM_AFTER_UNLOAD_H
#define VEMU_PLATFORM_AFTER_UNLOAD_H

#include <stdint.h>

#include <vector>

struct CodeRange {
    uintptr_t start, end;
};

// The address range of the library that holds address: natively from its
// first segment's start to its last one's end, on Windows its image.
// Empty for none. Read before the unload.
CodeRange LibraryRange(const void *address);

// After the unload: maps the range inaccessible, unless anything is still
// mapped there (the library, or a part of it, stayed). False when it could
// not.
bool ReserveRange(const CodeRange &range);

// What is exercised when a fault into the range comes: the typed phase.
enum class Exercise {
    kNone,
    kException,      // an exception raised and handled (Windows: the vectored handlers)
    kSignal,         // a signal delivered (natively), its number beside it
    kThreadEnd,      // a thread started and ended: its exit callbacks and destructors
    kTimers,         // the wait for armed timers and pool work
    kFork,           // natively fork's handlers
    kExitThreadEnd,  // natively the exit path's copy: its main thread ending
    kExit,           // the exit path's handlers (atexit, on_exit, static destructors)
    kExitEnd,        // Windows: the process's end after them (fiber-local storage callbacks, DLL_PROCESS_DETACH)
};

struct RangeFault {
    Exercise phase = Exercise::kNone;
    int signal = 0;  // for kSignal
    uintptr_t address = 0;
};

// A handler or filter left pointing into the range: natively a signal's
// handler (signal > 0); on Windows the unhandled-exception filter
// (signal 0).
struct HandlerLeft {
    int signal;
    uintptr_t address;
};
std::vector<HandlerLeft> HandlersInto(const CodeRange &range);

// The process's timers by their ids (natively the POSIX timers, from
// /proc/self/timers; on Windows none can be read).
std::vector<int> TimerIds();
// Of the timers not among before, those still armed, the seconds to
// their next expiry, and whether it calls a function in a thread (the C
// library's helper runs it) rather than sending a signal.
struct ArmedTimer {
    int id;
    double seconds;
    bool in_thread;
};
std::vector<ArmedTimer> ArmedTimers(const std::vector<int> &before);

// Exercises the world, with faults into range caught: an exception, the
// signals whose handler is a function (natively), a thread started and
// ended, a wait of at most wait_seconds for the timers not among
// timers_before (ended as soon as none of them is due within it), the exit
// path in a copy of the process (natively; bounded by wait_seconds too).
// The first fault, or kNone.
RangeFault ExerciseAfterUnload(const CodeRange &range, const std::vector<int> &timers_before, double wait_seconds);

// Where no copy of the process can run the exit path (Windows), the
// process's own exit is watched instead, as the child ends once its
// checks are done. PrepareExitWatch, as the process starts and before
// anything of the plugin's runs, marks the end of the C runtime's exit
// handlers (it runs those registered last first). After WatchTheExit a
// fault into the range calls report, in phase kExit or kExitEnd, and the
// process ends once it returns. False where the exercise's copy runs the
// exit path (natively), or it cannot be watched.
void PrepareExitWatch();
bool WatchTheExit(const CodeRange &range, void (*report)(const RangeFault &fault));

#endif
