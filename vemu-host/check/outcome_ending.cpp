/*
 * Makes a call into the plugin through nested layers: the fault guard runs RunInvocation, the
 * engine's Invoke runs RunWatched, and that makes the call while watching the thread. What the
 * engine catches comes back as an Outcome, which EndingOf turns into an Ending; what the guard
 * catches replaces it.
 */
#include "outcome_ending.h"

#include "fault_guard.h"

namespace {

struct Watched {
    void (*call)(void *);
    void *context;
};

void RunWatched(void *context)
{
    Watched *watched = static_cast<Watched *>(context);
    CallWatchingThread(watched->call, watched->context);
}

// The guard passes on a single pointer, so the call's ending travels back in the same struct that
// carries the call in.
struct Invocation {
    Watched watched;
    Ending ending;
};

void RunInvocation(void *context)
{
    Invocation *invocation = static_cast<Invocation *>(context);
    invocation->ending = EndingOf(dvemu::Invoke(RunWatched, &invocation->watched));
}

}  // namespace

Ending EndingOf(const dvemu::Outcome &outcome)
{
    Ending ending;
    ending.exception = outcome.code;
    switch (outcome.kind) {
        case dvemu::Outcome::kReturned:
            break;
        case dvemu::Outcome::kPluginError:
            ending.kind = Ending::kPluginError;
            ending.text = outcome.message;
            break;
        case dvemu::Outcome::kEngineError:
            ending.kind = Ending::kEngineError;
            ending.broken_rule = outcome.broken_rule;
            ending.broken_function = outcome.broken_function;
            break;
        default:
            // What the engine caught that is neither its error nor the
            // plugin's: on Windows an exception, by its code; natively a
            // C++ exception (code 0), the guard catching the faults.
            ending.kind = KindOfException(outcome.code);
            break;
    }
    return ending;
}

namespace {

Ending Guarded(void (*call)(void *), void *context, bool probe)
{
    Invocation invocation = {{call, context}, Ending()};
    Ending fault;
    // When the guard reports a fault, RunInvocation may not have reached its assignment, so only
    // fault counts.
    if (!GuardedCall(RunInvocation, &invocation, &fault, probe)) return fault;
    // A call that returned has no fault to place.
    if (invocation.ending.kind != Ending::kReturned) AddFaultPlace(&invocation.ending);
    return invocation.ending;
}

}  // namespace

Ending GuardedInvoke(void (*call)(void *), void *context)
{
    return Guarded(call, context, false);
}

Ending GuardedProbe(void (*call)(void *), void *context)
{
    return Guarded(call, context, true);
}
