/* How a plugin of dvemu raises its error, so that an engine or host
 * recognises it whatever plugin raised it. This form is the stand-in
 * engine's own, which it and vemu-host understand; a plugin for a real
 * engine raises its errors in the form that engine asks for. */
#ifndef VEMU_PLUGIN_ERROR_H
#define VEMU_PLUGIN_ERROR_H

#if defined(_WIN32)
/* A structured exception that any Windows host can filter, whatever its
 * language. ExceptionInformation[0] points at the message's CP932 bytes and
 * [1] holds their length; the bytes live only until the exception is
 * unwound, so a host copies them in its filter. */
#define VEMU_PLUGIN_ERROR_CODE 0xE0565045u
#define VEMU_PLUGIN_ERROR_PARAMS 2
#elif defined(__cplusplus)
#include <string>
/* Natively a C++ exception of this type, carrying the CP932 message bytes;
 * its type information is public, so an engine in another library catches
 * it by this name. */
struct __attribute__((visibility("default"))) PluginError {
    std::string message;
};
#endif

#endif
