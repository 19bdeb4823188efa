// How a check calls into the plugin: each call named before it is made
// (the child's record of where it is), measured by the state thunk, under
// the fault guard, with the process's growth and the engine's record of
// foreign handles noted for the check's line.
#ifndef VEMU_CHECK_CALLS_H
#define VEMU_CHECK_CALLS_H

#include <stdint.h>

#include <string>

#include "check_command.h"
#include "ending.h"
#include "run.h"
#include "state_thunk.h"

// A call through the thunk: what it calls with, what came back and how it
// left the caller's state.
struct MeasuredCall {
    const void *function;
    uintptr_t arguments[2];
    int count;
    int32_t result = 0;
    uintptr_t value = 0;  // the whole result: a script function's is a pointer
    CallEffect effect = {};
    size_t probe = 0;  // how deep below the caller to see it go (StackProbe)
};

// The process's threads and timers before the library was first opened in
// it, once per process: the exports row opens it natively, and a fresh
// child's first row may be the load.
void NoteThreadsBefore(Run *run);

// Names the call about to be made, ending the measure of the one before.
void Calling(Run *run, const std::string &call);
// Ends the measure of the call being made: its growth of the address space.
void CallEnded(Run *run);

// Calls the function through the thunk, named as shown: how it ended. The
// first call of a check that returns with the caller's state changed is
// the check's ✗.
Ending Measure(Run *run, const std::string &shown, MeasuredCall *call);

// Calls an export with no arguments, or PluginInfo with a buffer and a
// capacity, and notes one that returned with the caller's state kept (a
// later check calls only those again, so that it fails for its own fault
// alone).
Ending CallExport(Run *run, const void *function, const std::string &shown, int32_t *result, int count = 0,
                  uintptr_t buffer = 0, uintptr_t capacity = 0);
bool HasReturned(const Run *run, const void *function);

// The check's line as its calls overrule it: a changed state over a
// foreign handle over an engine call from where the plugin must not make
// one (engine_calls.h) over its own line, and a growth past the limit over a
// line that did not fail.
CheckLine Overruled(const Run &run, const CheckLine &line);

template <typename F>
const void *Address(F function)
{
    return reinterpret_cast<const void *>(function);
}

#endif
