// Everything that differs between 32-bit Windows and the native build: the
// calling convention, how the plugin's error reaches the host, and how a
// failure inside a host call is caught or let through with clean-up.
#ifndef VEMUPOINTER_PLATFORM_H
#define VEMUPOINTER_PLATFORM_H

#include <stdint.h>

// The calling convention and the form of the plugin's error are the
// interface's, shared with every engine and host.
#include "dvemu_engine.h"
#include "vemu_plugin_error.h"

#if defined(_WIN32)
// Windows exports come from the module-definition file alone, so that no
// decorated alias ever appears in the export table.
#define VEMU_EXPORT
#else
#define VEMU_EXPORT __attribute__((visibility("default")))
#endif

struct Text;

// Raises the plugin's error with the message's bytes. The message is owned
// from here on and released as the error leaves.
[[noreturn]] void RaisePluginError(Text *message);

// Raised when a text's bytes cannot be allocated.
[[noreturn]] void RaiseOutOfMemory();

// Runs call(context); returns false instead of letting a failure of any
// kind escape it (a host's language error or a hardware fault).
bool CallCatchingAnyFailure(void (*call)(void *), void *context);

// Runs call(context); if a failure passes through it, cleanup(context) runs
// on the way out and the failure continues unchanged.
void CallWithCleanup(void (*call)(void *), void (*cleanup)(void *), void *context);

#endif
