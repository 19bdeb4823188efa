// Everything that differs between 32-bit Windows and the native build: the
// calling convention, how the plugin's error reaches the host, and how a
// failure inside a host call is caught or let through with clean-up.
#ifndef VEMUPOINTER_PLATFORM_H
#define VEMUPOINTER_PLATFORM_H

#include <stdint.h>

#if defined(_WIN32)
#define VEMU_CALL __stdcall
// Windows exports come from the module-definition file alone, so that no
// decorated alias ever appears in the export table.
#define VEMU_EXPORT
#define VEMU_IMPORT __declspec(dllimport)
#else
#define VEMU_CALL
#define VEMU_EXPORT __attribute__((visibility("default")))
#define VEMU_IMPORT
#endif

#if defined(_WIN32)
// The plugin's error is a structured exception that any Windows host can
// filter, whatever its language. ExceptionInformation[0] points at the
// message's CP932 bytes and [1] holds their length; the bytes live only
// until the exception is unwound, so a host copies them in its filter.
#define VEMU_PLUGIN_ERROR_CODE 0xE0565045u
#define VEMU_PLUGIN_ERROR_PARAMS 2
#else
#include <string>
// Natively the error is a C++ exception carrying the CP932 message bytes.
struct __attribute__((visibility("default"))) PluginError {
    std::string message;
};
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
