// The plugin's function table, one row per script function.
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

#endif
