// The plugins a host loads through the control API: each thread's, the
// address spans of the libraries unloaded on the thread, whose code is then
// refused, and the plugins that ended threads left loaded, which any thread
// may unload once.
#ifndef VEMU_ENGINE_PLUGINS_H
#define VEMU_ENGINE_PLUGINS_H

#include <stdint.h>

#include "state.h"

namespace engine {

// A plugin loaded on the thread, or null (with the message) for any other
// handle.
dvemu_plugin_data *LoadedPlugin(State &s, dvemu_plugin plugin);

// One of a loaded plugin's exports; null for any other handle.
template <typename Function>
Function ExportOf(dvemu_plugin plugin, Function Plugin::*member)
{
    dvemu_plugin_data *data = LoadedPlugin(ThreadState(), plugin);
    return data == nullptr ? nullptr : data->plugin.*member;
}

// Loads the plugin at path (UTF-8) for the thread; null with the message.
dvemu_plugin LoadOnThread(State &s, const char *path);
// Unloads a plugin of the thread, or one that an ended thread left loaded;
// 0, or -1 with the message.
int32_t UnloadOnThread(State &s, dvemu_plugin plugin);

template <typename F>
const void *Code(F function)
{
    return reinterpret_cast<const void *>(function);
}

// Code of a plugin unloaded on this thread, whose library no loaded plugin
// of the thread holds again.
bool UnloadedCode(State &s, const void *code);

}  // namespace engine

#endif
