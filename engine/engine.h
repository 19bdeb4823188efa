// A stand-in for the script engine dvemu: the nine functions that plugins
// import, plus a control API that lets a host program or a test create
// values and argument lists, find registered functions, call them, make any
// engine function fail, and read back every engine call made. The control
// API is plain C (dvemu_control.h); these are C++ conveniences over it.
// Every thread has an engine of its own.
#ifndef VEMU_ENGINE_H
#define VEMU_ENGINE_H

#include <stdint.h>

#include <string>
#include <vector>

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

// Forgets every value, argument list, registration, record and failure,
// and turns recording back on.
ENGINE_API void Reset();

// With recording off the engine functions build no record lines, so that
// their own work stays small enough for a benchmark to see a plugin's cost
// beside them; failures set with FailCall still happen. On by default.
ENGINE_API void SetRecording(bool on);

// One line per engine call since the last Reset or ClearCalls, such as
// vemu_var2str(v2,255)=300. Texts are quoted, with bytes outside printable
// ASCII as \xHH; handles read v1, v2 ... and a1, a2 ... in order of creation.
ENGINE_API const std::vector<std::string> &Calls();
ENGINE_API void ClearCalls();
ENGINE_API std::string Quote(const std::string &bytes);
// A pointer as the record shows it: 0x and lower-case hex digits, or null.
ENGINE_API std::string Pointer(const void *p);

// Makes the nth call (counted from now, from 1) of the named engine function
// fail after it is recorded; nth 0 fails every call. Replaces any earlier
// setting for that function.
ENGINE_API void FailCall(const std::string &function, int nth, Failure failure);
// What vemu_check_tag returns when it accepts a tag.
ENGINE_API void SetCheckTagResult(int32_t result);

ENGINE_API HostValue MakeInteger(int32_t integer);
ENGINE_API HostValue MakeText(const std::string &bytes);
ENGINE_API HostArgs MakeArgs(const std::vector<HostValue> &values);
// vemu_var2str of the value returns length from now on, whatever it is.
ENGINE_API void SetReportedLength(HostValue value, int32_t length);
ENGINE_API std::string Describe(HostValue value);

ENGINE_API ValueType TypeOf(HostValue value);
ENGINE_API int32_t IntegerOf(HostValue value);
ENGINE_API std::string BytesOf(HostValue value);
ENGINE_API int ValueCount();

ENGINE_API const std::vector<Registered> &Functions();
ENGINE_API const Registered *FindFunction(const std::string &name);

// How a call from the host into a plugin ended; kBadCall: it was not made
// (a null call or callback, or an argument list not the thread's).
struct Outcome {
    enum Kind { kReturned, kPluginError, kHostError, kOther, kBadCall } kind;
    std::string message;  // the plugin error's CP932 bytes, or the engine's own message
    uint32_t code;        // Windows: the exception code
    // Engine frames that a failure left without unwinding them.
    int frames_left = 0;
    // Windows: false when the exception chain's head after a normal return
    // is not the one before the call.
    bool chain_kept = true;
};

// Runs call(context) as the host would, catching whatever leaves it. The
// frames between here and the failure run no destructors on Windows, so
// call() must hold nothing that needs one.
ENGINE_API Outcome Invoke(void (*call)(void *), void *context);

// Calls a registered script function with arguments, catching failures.
ENGINE_API HostValue CallFunction(HostFunction callback, HostArgs args, Outcome *outcome);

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
ENGINE_API bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error);
ENGINE_API void UnloadPlugin(Plugin *plugin);
// The path (UTF-8) as LoadPlugin opens it, for a host that reads the file
// itself: natively a name without a slash is a file of the current folder;
// on Windows the full path, in the \\?\ form beyond MAX_PATH. Empty when
// the system cannot make the path full.
ENGINE_API std::string LibraryPath(const std::string &path);

// Conversions between UTF-8 and CP932 by the platform's own converters,
// taking only what converts back to the same characters or bytes; false
// when the input has no exact form in the other encoding.
ENGINE_API bool Utf8ToCp932(const std::string &utf8, std::string *cp932);
ENGINE_API bool Cp932ToUtf8(const std::string &cp932, std::string *utf8);

}  // namespace engine

#endif
