// The stand-in engine as vemu-host drives it: through its plain-C control
// API alone, as a host in any other language would. Every call of
// vemu-host into the engine is here, and so is the reading of the engine's
// texts (its load errors, its call record), so that a structured record can
// take their place in this unit alone.
#ifndef VEMU_ENGINE_CLIENT_H
#define VEMU_ENGINE_CLIENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dvemu_control.h"
#include "ending.h"
#include "vemu_plugin.h"

// Runs call(context) as the engine's host would, under the fault guard and
// watching the calling thread: how it ended, typed.
Ending GuardedInvoke(void (*call)(void *), void *context);

struct Plugin {
    dvemu_plugin handle = nullptr;
    PluginRequireFunction require = nullptr;
    PluginVersionFunction version = nullptr;
    PluginInfoFunction info = nullptr;
    ImportVemuFunctionFunction import_functions = nullptr;
};

// Why a plugin did not load: the loader's message (UTF-8), and what it
// says, as far as a check decides on it.
struct LoadFailure {
    enum Kind {
        kOther,
        kNoExport,       // one of the four exports is missing
        kStartUpFailed,  // Windows: DllMain faulted or returned FALSE (error 998, 1114)
    } kind = kOther;
    std::string message;
};
// Loads the plugin at path (UTF-8); false with why not.
bool LoadPlugin(const std::string &path, Plugin *plugin, LoadFailure *failure);
// Unloads it; false when the engine does not know the handle.
bool UnloadPlugin(dvemu_plugin plugin);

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

// The engine's state: forgets the record, the registrations and the
// failures asked for; and a failure of the nth call (0: every call) of an
// engine function, raised as the engine's error.
void ResetEngine();
void FailCall(const std::string &function, int nth);

// From the engine's record since the last reset: the calls that decide
// registration, in order.
struct Registration {
    bool check;  // vemu_check_tag, else vemu_addFunction
    int32_t tag;
    bool refused;  // a check that the engine refused
    bool null_callback;
    bool null_texts[2];    // the name's, the pattern's
    std::string texts[2];  // CP932, as the engine read them
};
std::vector<Registration> RegistrationCalls();

// The first engine call in the record that was handed a handle the engine
// never gave out: the function and the handle as the record shows it.
struct ForeignHandle {
    std::string function;
    std::string handle;
};
bool FirstForeignHandle(ForeignHandle *use);

// Memory of the engine's with an inaccessible page on each side; null
// when there is none.
void *MapGuarded(int32_t bytes);
void UnmapGuarded(void *memory, int32_t bytes);
int32_t PageSize();

// Values for call.
dvemu_value MakeInteger(int32_t value);
dvemu_value MakeText(const std::string &cp932);
dvemu_args MakeArguments(std::vector<dvemu_value> *values);
// A value's kind (DVEMU_INTEGER, DVEMU_TEXT...), its integer, and its
// text's bytes, or an integer's in decimal.
int32_t TypeOf(dvemu_value value);
int32_t IntegerOf(dvemu_value value);
std::string BytesOf(dvemu_value value);

#endif
