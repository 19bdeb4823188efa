/* The stand-in engine's control API, in plain C: what a host needs to load
 * a plugin and drive it through the engine from any language with a C FFI.
 *
 * Calling convention: every dvemu_* function here is cdecl (on 32-bit
 * Windows: __cdecl, undecorated export names; natively the platform's C
 * convention). Script-function callbacks and plugin procedures are stdcall
 * on 32-bit Windows, as the engine's nine functions are.
 *
 * Texts are CP932 bytes with a length; they may hold zero bytes. Functions
 * that copy bytes out write at most capacity bytes, add no terminator, and
 * return the full length, so a first call with a null buffer and capacity 0
 * tells the size. A capacity of 0 or less copies nothing. capacity here is
 * the buffer's size, f(buffer, sizeof buffer); the plugin's PluginInfo
 * (vemu_plugin.h) and the engine's vemu_var2str write a zero after as many
 * bytes, into a buffer one byte larger.
 *
 * Bad calls: every pointer and handle passed is checked. A null pointer
 * with a positive length or capacity, a negative length, a null function or
 * outcome, or a handle that is not the calling thread's (another thread's,
 * one that dvemu_reset forgot, an unloaded plugin) is refused: the function
 * returns -1, null, or an outcome of kind DVEMU_BAD_CALL, and
 * dvemu_outcome_message tells why. Handles are never reused: a forgotten
 * one is refused for as long as the process lives, never taken for a newer
 * one. What a plugin hands an engine function is that function's to check
 * (dvemu_engine.h): since version 5 a pointer that cannot be read or
 * written is the engine's error, a broken rule, not a fault.
 *
 * Messages: every message that dvemu_outcome_message gives is CP932 bytes.
 * A plugin error's is the bytes the plugin raised; the engine's own words
 * (refusals, its errors, a fault's name) are ASCII, which CP932 reads the
 * same; a failed load's holds the path and the system's reason converted
 * from UTF-8, each character without a CP932 form (or byte that is no
 * UTF-8) shown as a question mark. Convert it with dvemu_cp932_to_utf8.
 *
 * "No value" against "failed": the functions returning an index, a length
 * or a handle return -1 or null for both a miss and a bad call; the message
 * tells which. dvemu_type_of returns DVEMU_EMPTY for the null handle (no
 * value) and -1 for a refused one. dvemu_integer_of cannot tell: it returns
 * 0 for a refused handle; ask dvemu_type_of first. dvemu_function_tag may
 * return a tag of -1: check the index against dvemu_function_count.
 *
 * Ownership: the engine owns every value, argument list, registration,
 * record line and message; the host owns its buffers and outcome records.
 * Values and argument lists live until dvemu_reset on their thread or the
 * thread's end, and have no release of their own; a loaded plugin lives
 * until dvemu_unload_plugin or the process's end (dvemu_reset keeps it).
 *
 * Threads: every thread has an engine of its own. Values, argument lists,
 * registrations, the call record, failure settings, plugins and the message
 * made on one thread are seen on that thread only; only the guarded memory
 * is shared by all, a plugin that a thread left loaded when it ended,
 * which any thread may unload, and the foreign calls (version 4): those of
 * threads that never called the control API. */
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
/* The exception code of the engine's own language error; the older name
 * stays as an alias. */
#define DVEMU_ENGINE_ERROR_CODE 0xE0484F53u
#define DVEMU_HOST_ERROR_CODE DVEMU_ENGINE_ERROR_CODE
#else
#define DVEMU_CONTROL_CALL
#define DVEMU_FUNCTION_CALL
#define DVEMU_CONTROL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The functions and outcome fields of this header; see dvemu_api_version. */
#define DVEMU_API_VERSION 5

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
/* How a call from the host into the plugin ended; DVEMU_ENGINE_ERROR: the
 * engine's own language error; DVEMU_BAD_CALL: it was not made.
 * DVEMU_HOST_ERROR is the older name of DVEMU_ENGINE_ERROR, kept for hosts
 * written against it. */
enum { DVEMU_RETURNED = 0, DVEMU_PLUGIN_ERROR = 1, DVEMU_ENGINE_ERROR = 2, DVEMU_OTHER = 3, DVEMU_BAD_CALL = 4 };
enum { DVEMU_HOST_ERROR = DVEMU_ENGINE_ERROR };

/* The host sets size to sizeof(dvemu_outcome) as it was compiled; the engine
 * writes only the fields that lie within size bytes and leaves size as it
 * is, so that a later engine may add fields at the end without writing past
 * an older host's record. A size below 8 (size and kind) is refused. */
typedef struct dvemu_outcome {
    int32_t size;           /* set by the host */
    int32_t kind;           /* DVEMU_RETURNED ... DVEMU_BAD_CALL */
    uint32_t code;          /* Windows: the exception code; natively 0 */
    int32_t message_length; /* the outcome's message; dvemu_outcome_message copies it */
    int32_t frames_left;    /* engine frames a failure left without unwinding them; 0 when sound */
    int32_t chain_kept;     /* Windows: 0 when the exception chain head after a normal return differs */
    /* Version 5. DVEMU_ENGINE_ERROR for a broken contract: the rule
     * (DVEMU_RULE_...) and the engine function (0 to 8, as
     * dvemu_engine_function) that refused; both 0 for any other outcome. */
    int32_t broken_rule;
    int32_t broken_function;
} dvemu_outcome;

/* Version 5. The rules of the engine functions' contract that a plugin can
 * break (dvemu_engine.h says which function refuses which); each is the
 * engine's error, raised where a real engine would crash. */
enum {
    DVEMU_RULE_NULL_BUFFER = 1,         /* vemu_var2str */
    DVEMU_RULE_BUFFER_NOT_WRITABLE = 2, /* vemu_var2str */
    DVEMU_RULE_NULL_BYTES = 3,          /* vemu_bin2var */
    DVEMU_RULE_BYTES_UNREADABLE = 4,    /* vemu_bin2var */
    DVEMU_RULE_NULL_TEXT = 5,           /* vemu_str2var */
    DVEMU_RULE_TEXT_UNREADABLE = 6,     /* vemu_str2var, vemu_var_new, vemu_addFunction */
    DVEMU_RULE_ARGS_ENDED = 7,          /* vemu_getFuncArg */
    DVEMU_RULE_VALUE_ENDED = 8          /* the functions taking a value */
};

/* -- Version --------------------------------------------------------------- */

/* DVEMU_API_VERSION of the engine loaded. 1: the API without the size of
 * dvemu_outcome, the kind DVEMU_BAD_CALL and the functions marked
 * "version 2"; 2: the API without those marked "version 3" (the call
 * record as data, dvemu_library_path); 3: without those marked "version
 * 4" (the calls' threads and the foreign calls); 4: without those marked
 * "version 5" (the engine functions' contract checked: the broken rule in
 * the outcome and the record, dvemu_contract_rule, dvemu_end_call); 5: all
 * of this header. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_api_version(void);

/* Version 2. The name of the engine function at index 0 to 8, in the order
 * of dvemu_engine.h: a constant NUL-terminated text that lives as long as
 * the engine. Null for any other index. */
DVEMU_CONTROL_API const char *DVEMU_CONTROL_CALL dvemu_engine_function(int32_t index);

/* -- Plugins ------------------------------------------------------------------- */

/* Version 2. Loads the plugin library at path (UTF-8, NUL-terminated), even
 * a path without a folder: no search path is tried. Null, with the loader's
 * reason as the message, when the path is null or empty, the library does
 * not load or it lacks one of the four exports. The handle is the calling
 * thread's and lives until dvemu_unload_plugin, across dvemu_reset. */
DVEMU_CONTROL_API dvemu_plugin DVEMU_CONTROL_CALL dvemu_load_plugin(const char *path);
/* Unloads the library: its exports, the callbacks it registered and the
 * texts it handed the engine are no longer to be used. The thread's
 * registrations whose callbacks lie in the library are removed, and on this
 * thread dvemu_call_function, dvemu_call_procedure and dvemu_invoke refuse
 * any code of the library as a bad call from then on (its exports and every
 * callback it registered, one that dvemu_reset or a later registration of
 * the name dropped included); not while another loaded plugin of the
 * thread holds the same library (a second handle of it), nor once one does
 * again. A plugin that a thread left loaded when it ended can be unloaded
 * from any thread, once (its registrations ended with its thread); the
 * unloading thread then refuses its code. Returns 0, or -1 for a handle
 * that is neither a loaded plugin of the thread nor one that an ended
 * thread left loaded (an unloaded one, or a running thread's, included). */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_unload_plugin(dvemu_plugin plugin);
/* Version 2. The plugin's four exports (vemu_plugin.h), valid until it is
 * unloaded; null for a handle that is not a loaded plugin of the thread.
 * ImportVemuFunction may raise: call it through dvemu_call_procedure.
 * PluginInfo's capacity is one less than its buffer, unlike those here. */
DVEMU_CONTROL_API PluginRequireFunction DVEMU_CONTROL_CALL dvemu_plugin_require(dvemu_plugin plugin);
DVEMU_CONTROL_API PluginVersionFunction DVEMU_CONTROL_CALL dvemu_plugin_version(dvemu_plugin plugin);
DVEMU_CONTROL_API PluginInfoFunction DVEMU_CONTROL_CALL dvemu_plugin_info(dvemu_plugin plugin);
DVEMU_CONTROL_API ImportVemuFunctionFunction DVEMU_CONTROL_CALL dvemu_plugin_import(dvemu_plugin plugin);

/* -- Texts ------------------------------------------------------------------------ */

/* Version 2. UTF-8 to CP932 and back, by the platform's converters, taking
 * only what converts back to the same characters or bytes. Writes at most
 * capacity bytes and returns the converted text's full length; -1 when the
 * input has no exact form in the other encoding (the message says so), or
 * for a bad call. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_utf8_to_cp932(const char *utf8, int32_t length, char *buffer,
                                                                 int32_t capacity);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_cp932_to_utf8(const char *cp932, int32_t length, char *buffer,
                                                                 int32_t capacity);
/* Version 3. The path (UTF-8, NUL-terminated) as dvemu_load_plugin opens
 * it, for a host that reads the file itself: natively a path without a
 * slash names a file of the current folder; on Windows the full path, in
 * the \\?\ form beyond MAX_PATH. Copied out as the other texts, UTF-8;
 * -1 for a null path, or when the system cannot make the path full. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_library_path(const char *path, char *buffer, int32_t capacity);

/* -- Settings ------------------------------------------------------------------------ */

/* Forgets every value, argument list, registration, record line, failure
 * setting and the message of the calling thread, and turns recording back
 * on. Loaded plugins stay. */
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_reset(void);
/* With recording off the engine functions build no record lines. */
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_set_recording(int32_t on);

/* Makes the nth call (counted from now, from 1) of the named engine function
 * (NUL-terminated, one of the nine vemu_* names) fail after it is recorded;
 * nth 0 fails every call. Replaces any earlier setting for that function.
 * Returns 0, or -1 for an unknown name or failure or a negative nth. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_fail_call(const char *function, int32_t nth, int32_t failure);
/* What vemu_check_tag returns when it accepts a tag. */
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_set_check_tag_result(int32_t result);
/* Version 2. Makes vemu_check_tag refuse the tag, failing as failure says
 * (DVEMU_RAISE ...) after it is recorded, until dvemu_accept_tag. A
 * dvemu_fail_call rule that is due takes precedence. Returns 0, or -1 for an
 * unknown failure. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_refuse_tag(int32_t tag, int32_t failure);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_accept_tag(int32_t tag);
/* Version 2. With a failure, vemu_check_tag refuses a tag that a registered
 * function already carries, as an engine that keeps tags unique does; -1
 * turns that off (the default). Returns 0, or -1 for an unknown failure. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_refuse_taken_tags(int32_t failure);

/* -- Values and argument lists ------------------------------------------------------ */

/* New values and argument lists, the engine's, alive until dvemu_reset;
 * null for a bad call or when memory runs out. make_text copies the bytes;
 * make_args copies the handles, each of which must be null or a value of the
 * thread's: any other is refused. */
DVEMU_CONTROL_API dvemu_value DVEMU_CONTROL_CALL dvemu_make_integer(int32_t integer);
DVEMU_CONTROL_API dvemu_value DVEMU_CONTROL_CALL dvemu_make_text(const char *bytes, int32_t length);
DVEMU_CONTROL_API dvemu_args DVEMU_CONTROL_CALL dvemu_make_args(const dvemu_value *values, int32_t count);
/* From now on vemu_var2str of the value returns length, whatever its text
 * holds, negative lengths included; it still writes only the text's bytes.
 * Returns 0, or -1 for a refused handle. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_set_reported_length(dvemu_value value, int32_t length);

/* DVEMU_EMPTY ... ; DVEMU_EMPTY for null, -1 for a refused handle. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_type_of(dvemu_value value);
/* 0 for a refused handle: it cannot tell. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_integer_of(dvemu_value value);
/* The value's text (an integer's in decimal); -1 for a refused handle. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_bytes_of(dvemu_value value, char *buffer, int32_t capacity);
/* Values alive on this thread, those made here and through vemu_var_new. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_value_count(void);

/* -- Registered functions ------------------------------------------------------------- */

/* In order of registration; index from 0. The functions below return -1 (or
 * null) for an index out of range or a name not registered. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_count(void);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_find_function(const char *name, int32_t length);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_name(int32_t index, char *buffer, int32_t capacity);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_pattern(int32_t index, char *buffer, int32_t capacity);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_tag(int32_t index);
/* The plugin's callback, valid while the plugin is loaded: unloading it
 * removes the registration. */
DVEMU_CONTROL_API dvemu_function DVEMU_CONTROL_CALL dvemu_function_callback(int32_t index);
/* Version 2. The name's and the pattern's addresses as the plugin handed
 * them to vemu_addFunction, which are to stay valid while the function is
 * registered: a host that reads them again sees whether they did. Reading
 * them is the host's risk: one that the plugin freed may fault. Writes both
 * and returns 0; -1, writing nothing, for an index out of range or a null
 * name or pattern. (vemu_addFunction registers nothing for a null name or
 * pattern: the record alone shows such a call.) */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_function_addresses(int32_t index, const char **name,
                                                                      const char **pattern);

/* -- Calls into the plugin ---------------------------------------------------------------- */

/* Calls into the plugin as a host does, catching whatever failure leaves
 * the call (a plugin error, the engine's error, a fault on Windows; natively
 * a hardware fault is not caught). The outcome is filled in within its size
 * and its message set: the plugin error's message; for the engine's own
 * error the engine function that raised it (and the handle, when it was one
 * that the engine never gave out); for any other failure (DVEMU_OTHER) its
 * name: on Windows the exception's name and code, such as "access violation
 * (exception 0xc0000005)", natively the C++ exception's type and a
 * std::exception's what(). On Windows a plugin error whose message does
 * not read is DVEMU_OTHER with the plugin error's code. A null function or
 * procedure, or an argument list that is not the thread's (null is
 * allowed), gives DVEMU_BAD_CALL. A null outcome or one whose size is below
 * 8 is left alone and the call refused. call_function returns the
 * callback's value, null when it did not return; the others 0, or -1 for a
 * bad call. Code of a library that dvemu_unload_plugin unloaded on this
 * thread is refused as a bad call (see there). */
DVEMU_CONTROL_API dvemu_value DVEMU_CONTROL_CALL dvemu_call_function(dvemu_function function, dvemu_args args,
                                                                     dvemu_outcome *outcome);
/* Version 5. The end of a script function's call: its argument list and
 * the values in it are refused (DVEMU_RULE_ARGS_ENDED, _VALUE_ENDED) by
 * every engine function from then on, until the values are put into a new
 * list (dvemu_make_args) or the list is called again. dvemu_call_function
 * ends its call itself; a host that calls the callback in some other way
 * (through dvemu_invoke) calls this after it. Values that the plugin made
 * (vemu_var_new) are not arguments and stay. Returns 0 (null: nothing to
 * end), or -1 for a list that is not the thread's. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_end_call(dvemu_args args);
/* Version 5. The words of a rule (DVEMU_RULE_...), such as "the buffer
 * cannot hold maximum + 1 bytes (null)": a constant NUL-terminated ASCII
 * text that lives as long as the engine; null for any other number. The
 * outcome's message is "the engine's error in FUNCTION: WORDS". */
DVEMU_CONTROL_API const char *DVEMU_CONTROL_CALL dvemu_contract_rule(int32_t rule);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_procedure(dvemu_procedure procedure, dvemu_outcome *outcome);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_invoke(dvemu_call call, void *context, dvemu_outcome *outcome);
/* The thread's message, CP932 (see Messages above): the last outcome's
 * (empty after a normal return), or why the last refused call, failed load
 * or refused conversion since failed. Successful calls of other kinds leave
 * it as it was. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_outcome_message(char *buffer, int32_t capacity);

/* -- The call record ------------------------------------------------------------------------- */

/* One line per engine call, such as vemu_var2str(v2,255)=300; see
 * engine/README.md for the format. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_count(void);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_line(int32_t index, char *buffer, int32_t capacity);
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_clear_calls(void);

/* Version 3. The same record as data, entry for entry with the lines: per
 * call the engine function, its arguments as typed fields, whether it was
 * made to fail and what it returned, so that a host reads a text or a
 * handle without parsing the line (where a text may hold anything).
 *
 * An argument's type, in the order the engine function takes them:
 *   DVEMU_ARGUMENT_INTEGER   an int32_t: integer
 *   DVEMU_ARGUMENT_VALUE     a value's handle, DVEMU_ARGUMENT_ARGS an argument
 *                            list's: address is the handle's number (0 for
 *                            null); id the n of vn or an for one of the
 *                            thread's; foreign 1 (id 0) for one that the
 *                            engine never gave out on the thread or forgot
 *   DVEMU_ARGUMENT_TEXT      a NUL-terminated text as the engine read it:
 *                            text_length bytes, which dvemu_call_text copies;
 *                            text_length -1 for a null pointer; version 5:
 *                            -2 for one that does not read (address: the
 *                            pointer), shown as unreadable:0x10
 *   DVEMU_ARGUMENT_CALLBACK  a callback's address (0 for null)
 *   DVEMU_ARGUMENT_POINTER   a pointer's address (vemu_bin2var's bytes)
 * Fields that a type does not name are 0 (text_length: 0). */
enum {
    DVEMU_ARGUMENT_INTEGER = 0,
    DVEMU_ARGUMENT_VALUE = 1,
    DVEMU_ARGUMENT_ARGS = 2,
    DVEMU_ARGUMENT_TEXT = 3,
    DVEMU_ARGUMENT_CALLBACK = 4,
    DVEMU_ARGUMENT_POINTER = 5
};
/* The argument index of an entry's result. */
#define DVEMU_CALL_RESULT (-1)

/* As dvemu_outcome, each record starts with its size, set by the host; the
 * engine writes the whole fields within it. A size below 8 is refused. */
typedef struct dvemu_call_entry {
    int32_t size;           /* set by the host */
    int32_t function;       /* 0 to 8: the index of dvemu_engine_function */
    int32_t argument_count; /* arguments 0 to argument_count - 1 */
    int32_t failure; /* DVEMU_RAISE ... as a dvemu_fail_call rule or a refused tag made it fail; -1: it was not */
    int32_t handle_refused; /* 1: the engine raised its error for a foreign handle (the line's second !raise) */
    int32_t has_result;     /* 1: it returned a result, the argument DVEMU_CALL_RESULT */
    /* Version 4. */
    uint32_t thread;     /* the id of the thread that made the call, as dvemu_thread_id gives it */
    int32_t host_thread; /* 1: that thread had called a dvemu_* function before the call */
    /* Version 5. */
    int32_t broken_rule; /* DVEMU_RULE_...: the engine refused the call for it (the line's !raise); 0: it did not */
} dvemu_call_entry;

typedef struct dvemu_call_argument {
    int32_t size;        /* set by the host */
    int32_t type;        /* DVEMU_ARGUMENT_INTEGER ... */
    int32_t integer;     /* INTEGER */
    int32_t id;          /* VALUE, ARGS: the n of vn or an; 0 for null or foreign */
    int32_t foreign;     /* VALUE, ARGS: 1 for a handle that is not the thread's */
    int32_t text_length; /* TEXT: the text's length in bytes, -1 for null */
    uint64_t address;    /* VALUE, ARGS: the handle's number; CALLBACK, POINTER: the address */
} dvemu_call_argument;

/* The entry at index (0 to dvemu_call_count() - 1). Returns 0, or -1 for an
 * index out of range or a null or too small record. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_entry_at(int32_t index, dvemu_call_entry *entry);
/* An argument of the entry at index (0 to argument_count - 1), or its result
 * (DVEMU_CALL_RESULT). Returns 0, or -1 for an index or argument out of
 * range, a result that the call did not return, or a null or too small
 * record. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_argument_at(int32_t index, int32_t argument,
                                                                    dvemu_call_argument *out);
/* A text argument's bytes, as the other copies; -1 for an argument that is
 * no text or a null one. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_call_text(int32_t index, int32_t argument, char *buffer,
                                                             int32_t capacity);

/* Version 4. Which thread called the engine. Every thread has an engine of
 * its own, so a call that a plugin's own thread (or the system's, running
 * the plugin's callback) makes lands in that thread's record, which the
 * host never reads. A thread is a host's once it has called any dvemu_*
 * function; the engine calls of a thread that had not are foreign calls:
 * kept in its own record as ever, and also, process-wide, in the order
 * made, the first 4096 since dvemu_clear_foreign_calls, each with its
 * result once it returned. A host that reads its record's length before
 * and after each call it makes into the plugin knows which of its calls
 * made each entry; a thread that loads the plugin without the engine (its
 * start-up code runs there) calls dvemu_thread_id first, so that the start-
 * up code's calls land in its record.
 *
 * dvemu_thread_id: the calling thread's id as the system numbers it
 * (natively its kernel thread id, on Windows GetCurrentThreadId).
 * dvemu_foreign_call_entry_at and dvemu_foreign_call_line: the foreign call
 * at index (0 to dvemu_foreign_call_count() - 1) as an entry (host_thread
 * 0) or a line as dvemu_call_line's; -1 for an index out of range, or as
 * dvemu_call_entry_at and dvemu_call_line refuse. Its arguments are in its
 * thread's record only. */
DVEMU_CONTROL_API uint32_t DVEMU_CONTROL_CALL dvemu_thread_id(void);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_foreign_call_count(void);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_foreign_call_entry_at(int32_t index, dvemu_call_entry *entry);
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_foreign_call_line(int32_t index, char *buffer, int32_t capacity);
DVEMU_CONTROL_API void DVEMU_CONTROL_CALL dvemu_clear_foreign_calls(void);

/* -- Guarded memory ----------------------------------------------------------------------------- */

/* size readable and writable bytes, zero-filled, whose last byte is directly
 * followed by an inaccessible page: reading one byte past them faults. The
 * whole block lies below 4 GiB, because a plugin reads the 32-bit addresses
 * that a script hands it: a host places there whatever a plugin is to read.
 * Null, with a message, for a negative size or when no memory below 4 GiB
 * can be had (natively on a system without MAP_32BIT, or with that range
 * exhausted): a host then has no address to give. The block is the host's
 * until dvemu_unmap_guarded with the same size, and shared by every thread. */
DVEMU_CONTROL_API void *DVEMU_CONTROL_CALL dvemu_map_guarded(int32_t size);
/* The size of a page of memory, the unit that dvemu_map_guarded rounds to. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_page_size(void);
/* Unmaps a block of dvemu_map_guarded, from any thread. Returns 0, or -1
 * and unmaps nothing for an address that is not a mapped block's or a size
 * other than the one it was mapped with. */
DVEMU_CONTROL_API int32_t DVEMU_CONTROL_CALL dvemu_unmap_guarded(void *bytes, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
