// The one measurement of a calling convention on 32-bit x86: pushes the
// arguments (at most two), calls, and counts what the callee left on the
// stack before putting the stack pointer back where it was. 0 for stdcall,
// 4 per argument for cdecl, negative for a callee that took more than it
// got.
#ifndef VEMU_STACK_PROBE_H
#define VEMU_STACK_PROBE_H

#include <stdint.h>

extern "C" int32_t CallCountingStack(const void *function, const uintptr_t *arguments, int count, int *stack_left);

#endif
