/* The nine functions that the engine dvemu exports to its plugins, and the
 * handles they pass. Both sides include this: a plugin to import them, the
 * engine to export them (it defines DVEMU_BUILDING).
 *
 * Calling convention: stdcall on 32-bit Windows (undecorated export names),
 * the platform's C convention elsewhere. Integers are 32-bit signed; texts
 * are pointers to NUL-terminated CP932 bytes.
 *
 * Handles: a function given a value or argument list handle that is not
 * null and not one that the engine gave out on the calling thread (and has
 * not forgotten) raises the engine's error, after the call is recorded. */
#ifndef DVEMU_ENGINE_H
#define DVEMU_ENGINE_H

#include <stdint.h>

#if defined(_WIN32)
#define VEMU_CALL __stdcall
#if defined(DVEMU_BUILDING)
#define DVEMU_API __declspec(dllexport)
#else
#define DVEMU_API __declspec(dllimport)
#endif
#else
#define VEMU_CALL
#if defined(DVEMU_BUILDING)
#define DVEMU_API __attribute__((visibility("default")))
#else
#define DVEMU_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque engine handles; null means none. The engine owns every value. */
typedef struct HostValueData *HostValue;
typedef struct HostArgsData *HostArgs;
/* A script function's callback: the engine calls it with the call's
 * arguments, valid while it runs, and takes the value it returns. */
typedef HostValue(VEMU_CALL *HostFunction)(HostArgs args);

/* Returns normally when a function may be registered under the tag and
 * raises when it may not; the result means nothing. */
DVEMU_API int32_t VEMU_CALL vemu_check_tag(int32_t tag, int32_t zero);
/* name and pattern must stay valid for as long as the function is registered. */
DVEMU_API int32_t VEMU_CALL vemu_addFunction(const char *name, const char *pattern, HostFunction callback, int32_t tag);
DVEMU_API HostValue VEMU_CALL vemu_var_new(const char *name);
DVEMU_API int32_t VEMU_CALL vemu_int2var(int32_t integer, HostValue target);
DVEMU_API int32_t VEMU_CALL vemu_str2var(const char *text, HostValue target);
/* Copies exactly length bytes before returning. */
DVEMU_API int32_t VEMU_CALL vemu_bin2var(const void *bytes, int32_t length, HostValue target);
DVEMU_API int32_t VEMU_CALL vemu_var2int(HostValue value);
/* Writes at most maximum bytes and a zero after them, so the buffer holds
 * maximum + 1 bytes; returns the text's full byte length whatever the
 * maximum. */
DVEMU_API int32_t VEMU_CALL vemu_var2str(HostValue value, char *buffer, int32_t maximum);
DVEMU_API HostValue VEMU_CALL vemu_getFuncArg(HostArgs args, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
