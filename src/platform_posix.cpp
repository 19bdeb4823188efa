/*
 * Native failures travel as C++ exceptions: two functions throw them, and two run a callback and
 * either swallow or rethrow what escapes it.
 */
#include <new>

#include "dvemu_import_types.h"
#include "platform.h"

void RaisePluginError(Text *message)
{
    PluginError error{std::string(message->bytes, static_cast<size_t>(message->length))};
    // The error holds its own copy of the bytes by now.
    TextRelease(message);
    throw error;
}

void RaiseOutOfMemory()
{
    throw std::bad_alloc();
}

bool CallCatchingAnyFailure(void (*call)(void *), void *context)
{
    try {
        call(context);
        return true;
    } catch (...) {
        return false;
    }
}

void CallWithCleanup(void (*call)(void *), void (*cleanup)(void *), void *context)
{
    try {
        call(context);
    } catch (...) {
        // Skipped when call returns normally.
        cleanup(context);
        throw;
    }
}
