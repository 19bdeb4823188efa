// A plugin of the smallest kind with at most one fault, chosen by a
// definition at build time, for the cases of `vemu-host check`. Without a
// definition it passes every check.
#include <stdint.h>
#include <string.h>

#include "dvemu_import.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(BROKEN_CDECL_INFO)
#define INFO_CALL __cdecl
#else
#define INFO_CALL VEMU_CALL
#endif

#if defined(BROKEN_ENGINE_FUNCTION)
// No engine has it; an import library of the test's own provides the name.
extern "C" __declspec(dllimport) int32_t VEMU_CALL vemu_free_var(HostValue value);
#endif

static const char kDescription[] = "broken";

#if defined(BROKEN_NEEDS_LIBSTDCXX)
#include <string>
// std::string's members stay calls into libstdc++-6.dll.
static const std::string kBorrowed(kDescription);
#define DESCRIPTION_LENGTH static_cast<int32_t>(kBorrowed.size())
#else
#define DESCRIPTION_LENGTH static_cast<int32_t>(sizeof kDescription - 1)
#endif

EXPORT int32_t VEMU_CALL PluginRequire()
{
    return 1;
}

EXPORT int32_t VEMU_CALL PluginVersion()
{
    return 1;
}

EXPORT int32_t INFO_CALL PluginInfo(char *buffer, int32_t capacity)
{
    int32_t length = DESCRIPTION_LENGTH;
#if defined(BROKEN_INFO_OVERRUN)
    ++capacity;
#endif
    if (buffer != nullptr && capacity > 0) {
        int32_t copied = capacity < length ? capacity : length;
        memcpy(buffer, kDescription, static_cast<size_t>(copied));
        buffer[copied] = 0;
    }
    return length;
}

#if !defined(BROKEN_MISSING_EXPORT)
static HostValue VEMU_CALL Nothing(HostArgs)
{
    return nullptr;
}

EXPORT void VEMU_CALL ImportVemuFunction()
{
#if !defined(BROKEN_UNCHECKED_TAG)
    vemu_check_tag(7, 0);
#endif
#if defined(BROKEN_ENGINE_FUNCTION)
    vemu_free_var(nullptr);
#endif
    vemu_addFunction("nothing", "P", Nothing, 7);
}
#endif
