// Registration of one script function with the engine.
#ifndef VEMUPOINTER_DLL_PLUGIN_HELPER_H
#define VEMUPOINTER_DLL_PLUGIN_HELPER_H

#include "dvemu_import_types.h"

// name and pattern are handed to the engine and must live as long as the
// library. description and reading document the row; the engine has no
// place for them. A refused tag raises the plugin's duplicate-tag error.
void RegisterFunction(const char *name, const char *pattern, int32_t tag, HostFunction callback,
                      const char *description, const char *reading);

#endif
