// The nine functions that the plugin imports from the engine, dvemu.dll.
#ifndef VEMUPOINTER_DVEMU_IMPORT_H
#define VEMUPOINTER_DVEMU_IMPORT_H

#include "dvemu_import_types.h"

// The engine's own build defines DVEMU_API to export these instead.
#ifndef DVEMU_API
#define DVEMU_API VEMU_IMPORT
#endif

extern "C" {
// Returns normally when a function may be registered under the tag and
// raises when it may not; the result means nothing.
DVEMU_API int32_t VEMU_CALL vemu_check_tag(int32_t tag, int32_t zero);
// name and pattern must stay valid for as long as the function is registered.
DVEMU_API int32_t VEMU_CALL vemu_addFunction(const char *name, const char *pattern, HostFunction callback, int32_t tag);
DVEMU_API HostValue VEMU_CALL vemu_var_new(const char *name);
DVEMU_API int32_t VEMU_CALL vemu_int2var(int32_t integer, HostValue target);
DVEMU_API int32_t VEMU_CALL vemu_str2var(const char *text, HostValue target);
// Copies exactly length bytes before returning.
DVEMU_API int32_t VEMU_CALL vemu_bin2var(const void *bytes, int32_t length, HostValue target);
DVEMU_API int32_t VEMU_CALL vemu_var2int(HostValue value);
// Writes at most maximum bytes and a zero after them; returns the text's
// full byte length whatever the maximum.
DVEMU_API int32_t VEMU_CALL vemu_var2str(HostValue value, char *buffer, int32_t maximum);
DVEMU_API HostValue VEMU_CALL vemu_getFuncArg(HostArgs args, int32_t index);
}

// The value helpers, now that the functions they call are declared.
#define VEMUPOINTER_ENGINE_DECLARED
#include "dvemu_import_types.h"

#endif
