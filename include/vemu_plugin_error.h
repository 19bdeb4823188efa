/* How a plugin of dvemu raises its error, so that an engine or host
 * recognises it whatever plugin raised it. This form is the stand-in
 * engine's own, which it and vemu-host understand; a plugin for a real
 * engine raises its errors in the form that engine asks for.
 *
 * From C (C99 or later) and from C++ alike, on both platforms:
 *   vemu_raise_plugin_error(bytes, length);   CP932 bytes, never returns
 * It leaves the script function the way the engine's own errors do: on
 * Windows a structured exception, natively a C++ exception. */
#ifndef VEMU_PLUGIN_ERROR_H
#define VEMU_PLUGIN_ERROR_H

#include <stddef.h>

#if defined(_MSC_VER)
#define VEMU_PLUGIN_NORETURN __declspec(noreturn)
#else
#define VEMU_PLUGIN_NORETURN __attribute__((noreturn))
#endif

#if defined(_WIN32)
/* A structured exception that any Windows host can filter, whatever its
 * language. ExceptionInformation[0] points at the message's CP932 bytes and
 * [1] holds their length; the bytes live only until the exception is
 * unwound, so a host copies them in its filter. */
#define VEMU_PLUGIN_ERROR_CODE 0xE0565045u
#define VEMU_PLUGIN_ERROR_PARAMS 2

/* kernel32's, declared as <windows.h> does (ULONG_PTR is unsigned long on
 * 32-bit Windows), so that the header needs no SDK and agrees with
 * <windows.h> when both are included. */
#ifdef __cplusplus
extern "C"
#endif
    __declspec(dllimport) void __stdcall RaiseException(unsigned long code, unsigned long flags, unsigned long count,
                                                        const unsigned long *arguments);

VEMU_PLUGIN_NORETURN static inline void vemu_raise_plugin_error(const char *bytes, size_t length)
{
    const unsigned long arguments[VEMU_PLUGIN_ERROR_PARAMS] = {(unsigned long)bytes, (unsigned long)length};
    RaiseException(VEMU_PLUGIN_ERROR_CODE, 1 /* EXCEPTION_NONCONTINUABLE */, VEMU_PLUGIN_ERROR_PARAMS, arguments);
    for (;;) {
    }
}
#elif defined(__cplusplus)
#include <string>
/* Natively a C++ exception of this type, carrying the CP932 message bytes;
 * its type information is public, so an engine in another library catches
 * it by this name. */
struct __attribute__((visibility("default"))) PluginError {
    std::string message;
};

[[noreturn]] static inline void vemu_raise_plugin_error(const char *bytes, size_t length)
{
    throw PluginError{std::string(bytes, length)};
}
#else
/* C cannot throw the C++ exception, so natively the stand-in engine,
 * which the plugin links against, throws it for a C plugin. */
VEMU_PLUGIN_NORETURN void dvemu_raise_plugin_error(const char *bytes, size_t length);

VEMU_PLUGIN_NORETURN static inline void vemu_raise_plugin_error(const char *bytes, size_t length)
{
    dvemu_raise_plugin_error(bytes, length);
}
#endif

#endif
