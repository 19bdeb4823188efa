// The plugin's exports and its function table, one row per script function.
#ifndef VEMUPOINTER_VEMUPOINTER_H
#define VEMUPOINTER_VEMUPOINTER_H

#include "dvemu_import_types.h"

struct FunctionRow {
    const char *name;
    const char *pattern;
    int32_t tag;
    HostFunction callback;
    const char *description;
    const char *reading;
};

extern const FunctionRow kFunctions[];
extern const int kFunctionCount;

extern "C" {
VEMU_EXPORT int32_t VEMU_CALL PluginRequire();
VEMU_EXPORT int32_t VEMU_CALL PluginVersion();
// Writes up to capacity bytes and a zero after them: the buffer must hold
// capacity + 1 bytes. Returns the description's full length, so a first
// call with a null buffer tells the size to allocate.
VEMU_EXPORT int32_t VEMU_CALL PluginInfo(char *buffer, int32_t capacity);
// Registers the table's rows in order; a refused row ends the walk with the
// plugin's error, and the rows before it stay registered.
VEMU_EXPORT void VEMU_CALL ImportVemuFunction();
}

#endif
