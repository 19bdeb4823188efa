// C++ throws from the places where a toolchain can leave out the unwind
// tables that a catch needs: the module's own frames, and the members of
// std::string that libstdc++ instantiates (COMDAT functions in its archive).
#pragma once

#include <stdexcept>
#include <string>

enum ThrowSite { kOwnFrames, kLibraryTemplates };

__attribute__((noinline)) inline void ThrowAt(ThrowSite site, int depth = 3)
{
    if (depth > 0) return ThrowAt(site, depth - 1);
    if (site == kOwnFrames) throw std::runtime_error("unwound");
    std::string text;
    text.reserve(text.max_size() + 1);  // std::length_error
}

#ifdef EH_PROBE_BUILDING
#define EH_PROBE_API __declspec(dllexport)
#else
#define EH_PROBE_API __declspec(dllimport)
#endif

// eh_probe.dll: 1 when its own catch took the throw from the site.
extern "C" EH_PROBE_API int CaughtInTheDll(ThrowSite site);
