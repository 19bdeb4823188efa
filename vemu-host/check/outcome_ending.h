// The engine's outcome of a call into the plugin as a typed Ending
// (platform/ending.h), and the one way vemu-host makes such a call: through
// the engine (dvemu_control.hpp), under the platform's fault guard.
#ifndef VEMU_CHECK_OUTCOME_ENDING_H
#define VEMU_CHECK_OUTCOME_ENDING_H

#include "dvemu_control.hpp"
#include "ending.h"

// How the outcome ends a call: its kind, the plugin error's bytes (CP932)
// and on Windows the exception's code.
Ending EndingOf(const dvemu::Outcome &outcome);

// Runs call(context) as the engine's host would, under the fault guard and
// watching the calling thread: how it ended, typed.
Ending GuardedInvoke(void (*call)(void *), void *context);

// The same for the host's own read of what the plugin handed it, whose
// fault is caught under a sanitizer too.
Ending GuardedProbe(void (*call)(void *), void *context);

#endif
