/* What a host finds in a plugin of dvemu: four exports, looked up by these
 * plain names, and the form in which a plugin's error leaves them.
 *
 * Calling convention: stdcall on 32-bit Windows (the three without
 * parameters have the same form under either), the platform's C
 * convention elsewhere. */
#ifndef VEMU_PLUGIN_H
#define VEMU_PLUGIN_H

#include <stdint.h>

#include "dvemu_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The level of engine the plugin requires. */
typedef int32_t(VEMU_CALL *PluginRequireFunction)(void);
/* The plugin's version. */
typedef int32_t(VEMU_CALL *PluginVersionFunction)(void);
/* Copies at most capacity bytes of the plugin's CP932 description and a
 * zero after them into buffer (nothing for a null buffer or a capacity of
 * 0 or less); returns the description's full byte length. */
typedef int32_t(VEMU_CALL *PluginInfoFunction)(char *buffer, int32_t capacity);
/* Registers the plugin's script functions with the engine; a refused tag
 * leaves it as the plugin's error. */
typedef void(VEMU_CALL *ImportVemuFunctionFunction)(void);

#define VEMU_PLUGIN_REQUIRE_NAME "PluginRequire"
#define VEMU_PLUGIN_VERSION_NAME "PluginVersion"
#define VEMU_PLUGIN_INFO_NAME "PluginInfo"
#define VEMU_PLUGIN_IMPORT_NAME "ImportVemuFunction"

#ifdef __cplusplus
}
#endif

/* The plugin's error. */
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
