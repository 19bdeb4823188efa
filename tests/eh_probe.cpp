// A DLL linked as the plugin and the engine are, whose only work is to catch
// what it throws.
#include "eh_probe.h"

int CaughtInTheDll(ThrowSite site)
{
    try {
        ThrowAt(site);
    } catch (const std::exception &) {
        return 1;
    }
    return 0;
}
