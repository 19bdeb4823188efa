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
 * not forgotten) raises the engine's error, after the call is recorded.
 *
 * Refusals: each function checks what it is handed before using it. What
 * it refuses (below, "refuses") raises the engine's error, after the call
 * is recorded (its record line marked !raise), with a message that names
 * the function and the rule, such as "the engine's error in vemu_var2str:
 * the buffer cannot hold maximum + 1 bytes (null)"; a real engine would
 * crash there. Every function refuses an argument list, or a value, that
 * a script function's call handed the plugin once that call has ended
 * ("the argument list's call has ended", "the value is an argument of a
 * call that has ended"): a plugin keeps neither across calls. A value
 * that the plugin made with vemu_var_new stays; one that it returns
 * passes to the engine. A pointer is readable or writable as the system
 * says of its pages; a guard page counts as unreadable. */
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

/* vemu_check_tag: accepts any tag and 0. Returns normally when a function
 * may be registered under the tag (the result means nothing) and raises
 * the engine's error when it may not. Refuses nothing. */
DVEMU_API int32_t VEMU_CALL vemu_check_tag(int32_t tag, int32_t zero);
/* vemu_addFunction: accepts a name and a pattern (NUL-terminated texts
 * that stay valid while the function is registered), a callback and a
 * tag; a second function of the same name replaces the first. Returns 0.
 * A null name or pattern registers nothing (the record shows the call).
 * The pattern names the arguments (dvemu::PatternArguments); an empty one
 * names none. Refuses a name or pattern that cannot be read up to its zero
 * ("the text cannot be read up to its zero"). */
DVEMU_API int32_t VEMU_CALL vemu_addFunction(const char *name, const char *pattern, HostFunction callback, int32_t tag);
/* vemu_var_new: accepts a name or null; the name is recorded only, every
 * value is anonymous. Returns a new empty value, the engine's. Refuses a
 * name that cannot be read up to its zero. */
DVEMU_API HostValue VEMU_CALL vemu_var_new(const char *name);
/* vemu_int2var: accepts any integer and a value (null: stores nowhere).
 * Returns 0. Refuses an ended argument value. */
DVEMU_API int32_t VEMU_CALL vemu_int2var(int32_t integer, HostValue target);
/* vemu_str2var: accepts a NUL-terminated text and a value (null: stores
 * nowhere). Returns 0. Refuses a null text ("the text is null"; the empty
 * text is a pointer to a zero byte), a text that cannot be read up to its
 * zero, and an ended argument value. */
DVEMU_API int32_t VEMU_CALL vemu_str2var(const char *text, HostValue target);
/* vemu_bin2var: accepts bytes and their length (0 or less: none, and the
 * pointer may be null) and a value (null: stores nowhere). Copies exactly
 * length bytes before returning; returns 0. Refuses a null pointer or one
 * whose length bytes cannot all be read ("the bytes cannot be read for
 * their length (null)" or "(unreadable)"), and an ended argument value. */
DVEMU_API int32_t VEMU_CALL vemu_bin2var(const void *bytes, int32_t length, HostValue target);
/* vemu_var2int: accepts a value or null. Returns its integer, a text's
 * leading number (as strtol reads it), 0 for null or an empty value.
 * Refuses an ended argument value. */
DVEMU_API int32_t VEMU_CALL vemu_var2int(HostValue value);
/* vemu_var2str: accepts a value or null, a buffer and a maximum. Writes at
 * most maximum bytes of the value's text (an integer's in decimal) and a
 * zero after them, so the buffer holds maximum + 1 bytes; returns the
 * text's full byte length whatever the maximum (0 for null). A maximum
 * below 0 writes nothing. Refuses a buffer that cannot hold maximum + 1
 * bytes: null ("the buffer cannot hold maximum + 1 bytes (null)"), even
 * with a maximum of 0, or not writable ("(not writable)"); to learn a
 * length, hand it a 1-byte buffer and a maximum of 0. Refuses an ended
 * argument value. */
DVEMU_API int32_t VEMU_CALL vemu_var2str(HostValue value, char *buffer, int32_t maximum);
/* vemu_getFuncArg: accepts the argument list of the running call and any
 * index. Returns the argument at that index (from 0, in the pattern's
 * order), null for an index out of range or a null list. Refuses a list
 * whose call has ended. */
DVEMU_API HostValue VEMU_CALL vemu_getFuncArg(HostArgs args, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
