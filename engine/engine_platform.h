// What differs per platform in the engine's C++ API: how its functions are
// exported, and what the engine raises as its own language error.
#ifndef VEMU_ENGINE_PLATFORM_H
#define VEMU_ENGINE_PLATFORM_H

#include "dvemu_control.h"

#define ENGINE_API DVEMU_CONTROL_API

#if defined(_WIN32)
// A structured exception with this code and no parameters.
#define VEMU_ENGINE_ERROR_CODE DVEMU_ENGINE_ERROR_CODE
#else
#include <string>
namespace engine {
// Natively a C++ exception.
struct ENGINE_API HostError {
    std::string function;
};
}  // namespace engine
#endif

#endif
