// Calls into the plugin that survive what the plugin does: a fault, a
// stack overflow, the end of the calling thread, a fault in a thread of
// its own. What happened comes back as a typed Ending, never as words.
#ifndef VEMU_PLATFORM_FAULT_GUARD_H
#define VEMU_PLATFORM_FAULT_GUARD_H

#include <stdint.h>

#include "ending.h"

// Runs function(context) under the guard: natively a fault (SIGSEGV,
// SIGBUS, a stack overflow, a signal sent by kill or raise) is caught and
// false returned with it in *fault; on Windows the engine's own handler
// catches every structured exception, and this only calls.
// In the child natively, under a sanitizer, the sanitizer's own handler
// takes a fault instead, and reports it, unless probe: the host's own read
// of what the plugin handed it, whose fault is an answer.
bool GuardedCall(void (*function)(void *), void *context, Ending *fault, bool probe = false);

// Windows: adds to an ending of GuardedCall's call (through the engine's
// Invoke) where its fault happened (Ending's pc, access and returns), as
// the first chance of the exception showed it; natively GuardedCall has
// done so already.
void AddFaultPlace(Ending *ending);

// Runs function(context), the plugin's frames, and tells the ending hook
// (PrepareChild) when the calling thread ends inside it.
void CallWatchingThread(void (*function)(void *), void *context);

// How the child tells its parent of an ending that its exit status cannot
// tell: the calling thread ended, a fault in another thread, an abort, an
// exception that nothing caught. Called from a signal handler or an
// exception filter, so it writes and returns at once.
typedef void (*EndingHook)(const Ending &ending);

// Set in the child, before any call into the plugin; unset elsewhere, where
// such an ending simply ends the process.
void SetEndingHook(EndingHook hook);

// The system's abbreviation of a signal ("SEGV"); null for none.
const char *SignalAbbreviation(int signal);

// The kind of ending of a child process that a signal ended.
Ending::Kind KindOfSignal(int signal);

// The kind of an exception code (Windows), for one that ended a call or
// that nothing caught; natively the engine's code 0, a C++ exception.
Ending::Kind KindOfException(uint32_t code);

#endif
