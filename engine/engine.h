// The engine's own C++ types and its loader, shared by its units; nothing
// here is exported. A host or a test drives the engine through the C
// control API (dvemu_control.h), from C++ through include/dvemu_control.hpp.
#ifndef VEMU_ENGINE_H
#define VEMU_ENGINE_H

#include <stdint.h>

#include <string>

#include "dvemu_control.h"
#include "dvemu_engine.h"
#include "engine_platform.h"

namespace engine {

struct Registered {
    std::string name;     // CP932 bytes
    std::string pattern;  // CP932 bytes
    const char *name_pointer;
    const char *pattern_pointer;
    HostFunction callback;
    int32_t tag;
};

// The values of DVEMU_RAISE ... and DVEMU_EMPTY ...
enum class Failure {
    kRaise,          // the engine's own language error
    kFault,          // a hardware fault inside the engine (natively: a foreign C++ exception)
    kHandledInside,  // the engine raises its own error and handles it before returning
};

enum class ValueType { kEmpty, kInteger, kText };

// A plugin library loaded at run time, its four exports found by name.
struct Plugin {
    void *module;
    PluginRequireFunction require;
    PluginVersionFunction version;
    PluginInfoFunction info;
    ImportVemuFunctionFunction import_functions;
};

// Loads the library at path (UTF-8), a path even without a folder in it:
// no search path is tried. Returns false, with a one-line reason, when the
// path is empty, the library does not load or it lacks an export.
bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error);
void UnloadPlugin(Plugin *plugin);
// The path (UTF-8) as LoadPlugin opens it, for a host that reads the file
// itself: natively a name without a slash is a file of the current folder;
// on Windows the full path, in the \\?\ form beyond MAX_PATH. Empty when
// the system cannot make the path full. Hosts ask dvemu_library_path.
std::string LibraryPath(const std::string &path);

// Conversions between UTF-8 and CP932 by the platform's own converters,
// taking only what converts back to the same characters or bytes; false
// when the input has no exact form in the other encoding.
bool Utf8ToCp932(const std::string &utf8, std::string *cp932);
bool Cp932ToUtf8(const std::string &cp932, std::string *utf8);

}  // namespace engine

#endif
