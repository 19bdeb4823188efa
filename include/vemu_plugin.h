/* What a host finds in a plugin of dvemu: four exports, looked up by these
 * plain names, and the form in which a plugin's error leaves them
 * (vemu_plugin_error.h, which a plugin includes on its own).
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
 * 0 or less); returns the description's full byte length. capacity is not
 * the buffer's size, as in dvemu_control.h: the buffer holds capacity + 1
 * bytes, so call PluginInfo(buffer, sizeof buffer - 1). */
typedef int32_t(VEMU_CALL *PluginInfoFunction)(char *buffer, int32_t capacity);
/* Registers the plugin's script functions with the engine; a refused tag
 * leaves it as the plugin's error. */
typedef void(VEMU_CALL *ImportVemuFunctionFunction)(void);

/* The exports themselves, for a host that links a plugin directly; one that
 * loads it at run time finds them by these names. */
int32_t VEMU_CALL PluginRequire(void);
int32_t VEMU_CALL PluginVersion(void);
int32_t VEMU_CALL PluginInfo(char *buffer, int32_t capacity);
void VEMU_CALL ImportVemuFunction(void);

#define VEMU_PLUGIN_REQUIRE_NAME "PluginRequire"
#define VEMU_PLUGIN_VERSION_NAME "PluginVersion"
#define VEMU_PLUGIN_INFO_NAME "PluginInfo"
#define VEMU_PLUGIN_IMPORT_NAME "ImportVemuFunction"

#ifdef __cplusplus
}
#endif

#include "vemu_plugin_error.h"

#endif
