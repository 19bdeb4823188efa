#include "stack_probe.h"

#include "state_thunk.h"

// The thunk that check calls every export through measures the stack too:
// one measurement for both.
extern "C" int32_t CallCountingStack(const void *function, const uintptr_t *arguments, int count, int *stack_left)
{
    const uintptr_t two[2] = {count > 0 ? arguments[0] : 0, count > 1 ? arguments[1] : 0};
    CallEffect effect;
    const int32_t result = static_cast<int32_t>(CallMeasured(function, two, count, &effect));
    *stack_left = effect.stack_left;
    return result;
}
