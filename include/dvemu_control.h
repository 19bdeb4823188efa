/* The stand-in engine's control API, in plain C: what a test host needs to
 * drive a plugin through the engine from any language with a C FFI.
 *
 * Calling convention: every dvemu_* function here is cdecl (on 32-bit
 * Windows: __cdecl, undecorated export names; natively the platform's C
 * convention). Script-function callbacks and plugin procedures are stdcall
 * on 32-bit Windows, as the engine's nine functions are.
 *
 * Texts are CP932 bytes with a length; they may hold zero bytes. Functions
 * that copy bytes out write at most capacity bytes, add no terminator, and
 * return the full length, so a first call with capacity 0 tells the size.
 *
 * Every thread has an engine of its own: values, argument lists,
 * registrations, the call record and failure settings made on one thread
 * are seen on that thread only. */
#ifndef DVEMU_CONTROL_H
#define DVEMU_CONTROL_H

#include <stdint.h>

#include "vemu_plugin.h"

#if defined(_WIN32)
#define DVEMU_CONTROL_CALL __cdecl
#define DVEMU_FUNCTION_CALL __stdcall
#if defined(DVEMU_BUILDING)
#define DVEMU_CONTROL_API __declspec(dllexport)
#else
#define DVEMU_CONTROL_API __declspec(dllimport)
#endif
/* The exception code of the engine's own language error. */
#define DVEMU_HOST_ERROR_CODE 0xE0484F53u
#else
#define DVEMU_CONTROL_CALL
#define DVEMU_FUNCTION_CALL
#define DVEMU_CONTROL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Which functions and outcome fields this engine has; see dvemu_api_version. */
#define DVEMU_API_VERSION 2

/* Handles of the engine's values and argument lists; null means none. */
typedef struct HostValueData *dvemu_value;
typedef struct HostArgsData *dvemu_args;
/* A registered script function, as the plugin handed it to vemu_addFunction. */
typedef dvemu_value(DVEMU_FUNCTION_CALL *dvemu_function)(dvemu_args args);
/* A plugin procedure without arguments, such as ImportVemuFunction. */
typedef void(DVEMU_FUNCTION_CALL *dvemu_procedure)(void);
typedef void(DVEMU_CONTROL_CALL *dvemu_call)(void *context);
/* A plugin library loaded by dvemu_load_plugin. */
typedef struct dvemu_plugin_data *dvemu_plugin;

/* Value types. */
enum { DVEMU_EMPTY = 0, DVEMU_INTEGER = 1, DVEMU_TEXT = 2 };
/* How a failed engine call fails: the engine's language error, raised from
 * inside a frame of the engine's own that must be unwound; a hardware fault
 * (natively a C++ exception of a type nobody declares); or an error that
 * the engine raises and handles itself before returning normally. */
enum { DVEMU_RAISE = 0, DVEMU_FAULT = 1, DVEMU_HANDLED_INSIDE = 2 };
/* How a call from the host into the plugin ended. */
enum { DVEMU_RETURNED = 0, DVEMU_PLUGIN_ERROR = 1, DVEMU_HOST_ERROR = 2, DVEMU_OTHER = 3, DVEMU_BAD_CALL = 4 };

/* The host sets size to sizeof(dvemu_outcome) as it was compiled; the engine
 * writes only the fields that lie within size bytes, so that a later engine
 * may add fields at the end without writing past an older host's record. */
typedef struct dvemu_outcome {
    int32_t size;           /* set by the host; at least 8, or the call is refused */
    int32_t kind;           /* DVEMU_RETURNED ... DVEMU_BAD_CALL */
    uint32_t code;          /* Windows: the exception code; natively 0 */
    int32_t message_length; /* the plugin error's message; dvemu_outcome_message copies it */
    int32_t frames_left;    /* engine frames a failure left without unwinding them; 0 when sound */
    int32_t chain_kept;     /* Windows: 0 when the exception chain head after a normal return differs */
} dvemu_outcome;

/* DVEMU_API_VERSION of the engine loaded: 1 had no size in dvemu_outcome and
 * none of the functions marked "version 2"; 2 has them all. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_api_version(void);

/* Version 2. Loads the plugin library at path (UTF-8, NUL-terminated), even
 * a path without a folder: no search path is tried. Null, with the loader's
 * reason in dvemu_outcome_message, when the path is empty, the library does
 * not load or it lacks one of the four exports. The handle is the calling
 * thread's, survives dvemu_reset, and is refused once unloaded. */
DVEMU_CONTROL_API dvemu_plugin DVEMU_CONTROL_CALL dvemu_load_plugin(const char *path);
/* Unloads the library: its exports, and the callbacks it registered, are no
 * longer to be called. Returns 0, or -1 for a handle that is not a loaded
 * plugin of the thread. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_unload_plugin(dvemu_plugin plugin);
/* The plugin's four exports, valid until it is unloaded; null for a handle
 * that is not a loaded plugin of the thread. ImportVemuFunction may raise:
 * call it through dvemu_call_procedure. */
DVEMU_CONTROL_API PluginRequireFunction DVEMU_CONTROL_CALL dvemu_plugin_require(dvemu_plugin plugin);
DVEMU_CONTROL_API PluginVersionFunction DVEMU_CONTROL_CALL dvemu_plugin_version(dvemu_plugin plugin);
DVEMU_CONTROL_API PluginInfoFunction DVEMU_CONTROL_CALL dvemu_plugin_info(dvemu_plugin plugin);
DVEMU_CONTROL_API ImportVemuFunctionFunction DVEMU_CONTROL_CALL dvemu_plugin_import(dvemu_plugin plugin);

/* Version 2. UTF-8 to CP932 and back, by the platform's converters, taking
 * only what converts back to the same characters or bytes. Writes at most
 * capacity bytes and returns the converted text's full length; -1 when the
 * input has no exact form in the other encoding (the message says so). */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_utf8_to_cp932(const char *utf8, int32_t length, char *buffer,
                                                                 int32_t capacity);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_cp932_to_utf8(const char *cp932, int32_t length, char *buffer,
                                                                 int32_t capacity);

/* Version 2. Makes vemu_check_tag refuse the tag, failing as failure says
 * (DVEMU_RAISE ...) after it is recorded, until dvemu_accept_tag. Returns 0,
 * or -1 for an unknown failure. A dvemu_fail_call rule that is due takes
 * precedence. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_refuse_tag(int32_t tag, int32_t failure);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_accept_tag(int32_t tag);
/* Version 2. With failure 0 or more, vemu_check_tag refuses a tag that a
 * registered function already carries, as an engine that keeps tags unique
 * does; -1 turns that off (the default). Returns 0, or -1 for an unknown
 * failure. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_refuse_taken_tags(int32_t failure);

/* Forgets every value, argument list, registration, record and failure
 * setting of the calling thread, and turns recording back on. */
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_reset(void);
/* With recording off the engine functions build no record lines. */
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_set_recording(int32_t on);

/* Makes the nth call (counted from now, from 1) of the named engine function
 * (one of the nine vemu_* names) fail after it is recorded; nth 0 fails every
 * call. Returns 0, or -1 for an unknown name or failure. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_fail_call(const char *function, int32_t nth, int32_t failure);
/* What vemu_check_tag returns when it accepts a tag. */
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_set_check_tag_result(int32_t result);

/* New values and argument lists; null when memory runs out. */
DVEMU_CONTROL_API dvemu_value DVEMU_CONTROL_CALL dvemu_make_integer(int32_t integer);
DVEMU_CONTROL_API dvemu_value DVEMU_CONTROL_CALL dvemu_make_text(const char *bytes, int32_t length);
DVEMU_CONTROL_API dvemu_args DVEMU_CONTROL_CALL dvemu_make_args(const dvemu_value *values, int32_t count);
/* From now on vemu_var2str of the value returns length, whatever its text
 * holds, negative lengths included; it still writes only the text's bytes.
 * Returns 0, or -1 for a handle that is not the thread's. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_set_reported_length(dvemu_value value, int32_t length);

/* DVEMU_EMPTY for a null or foreign handle. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_type_of(dvemu_value value);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_integer_of(dvemu_value value);
/* The value's text (an integer's in decimal). */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_bytes_of(dvemu_value value, char *buffer, int32_t capacity);
/* Values alive on this thread, those made here and through vemu_var_new. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_value_count(void);

/* Registered functions, in order of registration; index from 0. The
 * functions below return -1 (or null) for an index out of range. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_count(void);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_find_function(const char *name, int32_t length);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_name(int32_t index, char *buffer, int32_t capacity);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_pattern(int32_t index, char *buffer, int32_t capacity);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_tag(int32_t index);
DVEMU_CONTROL_API dvemu_function DVEMU_CONTROL_CALL dvemu_function_callback(int32_t index);

/* Calls into the plugin as a host does, catching whatever failure leaves
 * the call (a plugin error, the engine's error, a fault on Windows; natively
 * a hardware fault is not caught). The outcome is always filled in. */
DVEMU_CONTROL_API dvemu_value DVEMU_CONTROL_CALL dvemu_call_function(dvemu_function function, dvemu_args args,
                                                                     dvemu_outcome *outcome);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_procedure(dvemu_procedure procedure, dvemu_outcome *outcome);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_invoke(dvemu_call call, void *context, dvemu_outcome *outcome);
/* The plugin error's message bytes of the thread's last outcome. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_outcome_message(char *buffer, int32_t capacity);

/* The call record: one line per engine call, such as
 * vemu_var2str(v2,255)=300; see README.md for the format. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_count(void);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_line(int32_t index, char *buffer, int32_t capacity);
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_clear_calls(void);

/* size readable and writable bytes at an address that fits in 32 bits,
 * zero-filled, whose last byte is directly followed by an inaccessible page:
 * reading one byte past them faults. Null when no such memory can be had.
 * Shared by every thread. */
DVEMU_CONTROL_API void *DVEMU_CONTROL_CALL dvemu_map_guarded(int32_t size);
/* The size of a page of memory, the unit that dvemu_map_guarded rounds to. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_page_size(void);
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_unmap_guarded(void *bytes, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
