// How the stand-in engine fails, per platform.
#ifndef VEMU_ENGINE_PLATFORM_H
#define VEMU_ENGINE_PLATFORM_H

#include "engine.h"

namespace engine {
// Returns only for kHandledInside, once the engine has dealt with its own
// error.
void Fail(Failure failure);

// A library opened by its path alone, never looked up on a search path; null
// with the loader's reason, as one line, when it does not open.
void *OpenLibrary(const std::string &path, std::string *reason);
void *FindSymbol(void *library, const char *name);
void CloseLibrary(void *library);

// The platform's own converters; false when they refuse the input.
bool ConvertUtf8ToCp932(const std::string &utf8, std::string *cp932);
bool ConvertCp932ToUtf8(const std::string &cp932, std::string *utf8);
}  // namespace engine

#endif
