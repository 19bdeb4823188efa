// How the stand-in engine fails, per platform.
#ifndef VEMU_ENGINE_PLATFORM_H
#define VEMU_ENGINE_PLATFORM_H

#include "engine.h"

namespace engine {
// Returns only for kHandledInside, once the engine has dealt with its own
// error.
void Fail(Failure failure);
}  // namespace engine

#endif
