#include "plugins.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "control_checks.h"
#include "engine_internal.h"
#include "values.h"

namespace engine {
namespace {

// The plugins that threads left loaded when they ended: any thread may
// unload one, once. Their registrations ended with their threads.
std::vector<std::unique_ptr<dvemu_plugin_data>> ended_plugins;

std::unique_ptr<dvemu_plugin_data> TakeEnded(dvemu_plugin plugin)
{
    Locked lock(Shared::kEndedPlugins);
    for (auto it = ended_plugins.begin(); it != ended_plugins.end(); ++it) {
        if ((*it)->handle != plugin) continue;
        std::unique_ptr<dvemu_plugin_data> taken = std::move(*it);
        ended_plugins.erase(it);
        return taken;
    }
    return nullptr;
}

// Whether a loaded plugin of the thread, other than except, holds the
// library of module.
bool HeldByLoaded(State &s, const void *module, const dvemu_plugin_data *except)
{
    for (const auto &p : s.plugins)
        if (p.get() != except && p->loaded && ModuleOf(Code(p->plugin.require)) == module) return true;
    return false;
}

// Room for what ForgetCode remembers, made before anything is undone: it
// may throw when memory runs out, ForgetCode then does not.
void RoomToForget(State &s)
{
    s.unloaded_code.reserve(s.unloaded_code.size() + 4 + s.functions.size());
}

// Before a plugin's library closes: the registrations whose callbacks lie
// in it go, and the library's span (or, when that cannot be told, its
// exports and those callbacks) is remembered as unloaded code; not while
// another loaded plugin of the thread holds the same library.
void ForgetCode(State &s, const dvemu_plugin_data &data)
{
    const Plugin &plugin = data.plugin;
    const void *module = ModuleOf(Code(plugin.require));
    if (module == nullptr || HeldByLoaded(s, module, &data)) return;
    auto remember = [&](uintptr_t start, uintptr_t end) {
        auto same = [&](const std::pair<uintptr_t, uintptr_t> &span) { return span.first == start; };
        auto it = std::find_if(s.unloaded_code.begin(), s.unloaded_code.end(), same);
        if (it == s.unloaded_code.end())
            s.unloaded_code.emplace_back(start, end);
        else if (it->second < end)
            it->second = end;
    };
    auto gone = [&](const Registered &f) { return f.callback != nullptr && ModuleOf(Code(f.callback)) == module; };
    uintptr_t start, end;
    if (ModuleSpan(module, &start, &end)) {
        remember(start, end);
    } else {
        for (const void *code :
             {Code(plugin.require), Code(plugin.version), Code(plugin.info), Code(plugin.import_functions)})
            remember(reinterpret_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(code) + 1);
        for (const Registered &f : s.functions)
            if (gone(f)) remember(reinterpret_cast<uintptr_t>(f.callback), reinterpret_cast<uintptr_t>(f.callback) + 1);
    }
    s.functions.erase(std::remove_if(s.functions.begin(), s.functions.end(), gone), s.functions.end());
}

}  // namespace

dvemu_plugin_data *LoadedPlugin(State &s, dvemu_plugin plugin)
{
    for (const auto &p : s.plugins)
        if (p->handle == plugin && p->loaded) return p.get();
    return RefuseNull<dvemu_plugin_data>("the plugin is not loaded on this thread");
}

dvemu_plugin LoadOnThread(State &s, const char *path)
{
    try {
        auto data = std::make_unique<dvemu_plugin_data>();
        std::string reason;
        if (!LoadPlugin(path == nullptr ? std::string() : std::string(path), &data->plugin, &reason)) {
            s.last_message = MessageFromUtf8(reason);
            return nullptr;
        }
        data->handle = reinterpret_cast<dvemu_plugin>(NewHandle());
        data->loaded = true;
        s.plugins.push_back(std::move(data));
        return s.plugins.back()->handle;
    } catch (const std::exception &) {
        return RefuseNull<dvemu_plugin_data>("out of memory");
    }
}

int32_t UnloadOnThread(State &s, dvemu_plugin plugin)
{
    try {
        RoomToForget(s);
    } catch (const std::exception &) {
        return Refuse("out of memory");
    }
    for (const auto &p : s.plugins) {
        if (p->handle != plugin || !p->loaded) continue;
        ForgetCode(s, *p);
        UnloadPlugin(&p->plugin);
        p->loaded = false;
        return 0;
    }
    std::unique_ptr<dvemu_plugin_data> ended = TakeEnded(plugin);
    if (ended == nullptr)
        return Refuse("the plugin is not loaded on this thread, nor left loaded by a thread that ended");
    // Its code, which the ended thread may have handed to this one, is
    // refused here from now on.
    ForgetCode(s, *ended);
    UnloadPlugin(&ended->plugin);
    return 0;
}

bool UnloadedCode(State &s, const void *code)
{
    if (s.unloaded_code.empty()) return false;
    uintptr_t at = reinterpret_cast<uintptr_t>(code);
    auto holds = [&](const std::pair<uintptr_t, uintptr_t> &span) { return span.first <= at && at < span.second; };
    if (std::none_of(s.unloaded_code.begin(), s.unloaded_code.end(), holds)) return false;
    const void *module = ModuleOf(code);
    return module == nullptr || !HeldByLoaded(s, module, nullptr);
}

State::~State()
{
    try {
        Locked lock(Shared::kEndedPlugins);
        for (auto &p : plugins)
            if (p->loaded) ended_plugins.push_back(std::move(p));
    } catch (const std::exception &) {
        // No room to keep them: they stay loaded, out of reach.
    }
}

}  // namespace engine
