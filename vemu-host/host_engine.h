// The stand-in engine as vemu-host drives it: through its plain-C control
// API alone, as a host in any other language would, with the texts and
// lists that the API hands out by copying turned into std::string and
// std::vector here.
#ifndef VEMU_HOST_ENGINE_H
#define VEMU_HOST_ENGINE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dvemu_control.h"
#include "vemu_plugin.h"

// How a call into the plugin ended: DVEMU_RETURNED ... DVEMU_BAD_CALL,
// the exception code (Windows) and the outcome's message.
struct Outcome {
    int32_t kind;
    uint32_t code;
    std::string message;  // CP932
};

// Runs call(context) as the engine's host would, catching what leaves it.
Outcome Invoke(void (*call)(void *), void *context);

struct Plugin {
    dvemu_plugin handle;
    PluginRequireFunction require;
    PluginVersionFunction version;
    PluginInfoFunction info;
    ImportVemuFunctionFunction import_functions;
};

// Loads the plugin at path (UTF-8); false with the loader's reason.
bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error);

// UTF-8 and CP932, by the engine's converters; false when the text has no
// exact form in the other encoding.
bool Utf8ToCp932(const std::string &utf8, std::string *cp932);
bool Cp932ToUtf8(const std::string &cp932, std::string *utf8);

struct Registered {
    std::string name;     // CP932
    std::string pattern;  // CP932
    int32_t tag;
    dvemu_function callback;
    // Where the plugin keeps them, for reading them again (which may fault).
    const char *name_at;
    const char *pattern_at;
};
std::vector<Registered> Functions();
// The index of the function registered under the name, or -1.
int FindFunction(const std::string &cp932);

// True for one of the engine's nine functions, the only ones a plugin may
// import from it, by the engine's own list.
bool EngineFunction(const std::string &name);

// The engine's record since the last dvemu_reset or dvemu_clear_calls.
std::vector<std::string> CallLines();

// A value's text, or an integer's in decimal.
std::string BytesOf(dvemu_value value);

#endif
