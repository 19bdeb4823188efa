// The thunk on 32-bit Windows, where the plugin's exports and callbacks are
// stdcall: they keep EBX, ESI, EDI and EBP, pop their arguments, return
// with the direction flag clear, the x87 control word and MXCSR's control
// bits as they found them and the x87 stack empty (they return an integer
// or nothing), and leave fs:[0], the head of the exception chain, as it
// was.
#include <stddef.h>

#include "state_thunk.h"

#if !defined(__i386__)
#error "state_thunk_i386.cpp is the thunk of 32-bit x86"
#endif

extern "C" {
// The record of the call in progress: the one thing that the thunk trusts
// after the callee returns.
ThunkRecord *thunk_current = nullptr;
}

const StateSlot kStateSlot[kStateSlots] = {
    {"ESP", StateSlot::kStdcallStack, ~uintptr_t(0), 8, StateSlot::kPopsArguments},
    {"EBX", StateSlot::kRegister, ~uintptr_t(0), 8, StateSlot::kKeptRegister},
    {"ESI", StateSlot::kRegister, ~uintptr_t(0), 8, StateSlot::kKeptRegister},
    {"EDI", StateSlot::kRegister, ~uintptr_t(0), 8, StateSlot::kKeptRegister},
    {"EBP", StateSlot::kRegister, ~uintptr_t(0), 8, StateSlot::kKeptRegister},
    {"the direction flag", StateSlot::kFlags, kDirectionFlag, 1, StateSlot::kFlagsClear},
    {"the x87 control word", StateSlot::kRegister, 0xffff, 4, StateSlot::kControlWord},
    {"MXCSR", StateSlot::kRegister, 0xffc0, 4, StateSlot::kMxcsr},
    {"the x87 stack", StateSlot::kEmptyTags, 0xffff, 4, StateSlot::kX87StackEmpty},
    {"fs:[0]", StateSlot::kRegister, ~uintptr_t(0), 8, StateSlot::kExceptionChain},
};

// The offsets that the thunk writes at.
static_assert(offsetof(ThunkRecord, before) == 0 && offsetof(ThunkRecord, after) == 40 &&
                  offsetof(ThunkRecord, result) == 80 && offsetof(ThunkRecord, previous) == 84 &&
                  offsetof(ThunkRecord, own) == 88 && offsetof(ThunkRecord, environment) == 120 &&
                  offsetof(ThunkRecord, zone) == 152 && kFrameZoneBytes == 64 && kFrameMarker == 0xa5,
              "the layout that the thunk knows");

// cdecl: StateCall(function, arguments, count, record). Slots, in words of
// before[] (0) and after[] (40): ESP, EBX, ESI, EDI, EBP, EFLAGS, x87
// control word, MXCSR, x87 tag word, fs:[0]. own[]: the caller's EBX, ESI,
// EDI, EBP and ESP, the function and the return address, which is put back
// from here whatever the callee wrote. Above the arguments lie 64 bytes of
// marker, copied to zone[] after the call.
__asm__(
    ".text\n"
    ".globl _StateCall\n"
    "_StateCall:\n"
    "    movl 16(%esp), %eax\n"  // the record
    "    movl %ebx, 88(%eax)\n"
    "    movl %esi, 92(%eax)\n"
    "    movl %edi, 96(%eax)\n"
    "    movl %ebp, 100(%eax)\n"
    "    movl %esp, 104(%eax)\n"
    "    movl 4(%esp), %ecx\n"
    "    movl %ecx, 108(%eax)\n"
    "    movl (%esp), %ecx\n"
    "    movl %ecx, 112(%eax)\n"
    "    movl _thunk_current, %ecx\n"
    "    movl %ecx, 84(%eax)\n"
    "    movl %eax, _thunk_current\n"
    // The frame's zone, then the arguments, last first.
    "    movl 8(%esp), %edx\n"
    "    subl $64, %esp\n"
    "    movl $16, %ecx\n"
    "3:  movl $0xa5a5a5a5, -4(%esp,%ecx,4)\n"
    "    decl %ecx\n"
    "    jnz 3b\n"
    "    movl 76(%esp), %ecx\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%edx,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  movl $0xb1b1b1b1, %ebx\n"
    "    movl $0xb2b2b2b2, %esi\n"
    "    movl $0xb3b3b3b3, %edi\n"
    "    movl $0xb4b4b4b4, %ebp\n"
    // Before: nothing from here on changes what is captured.
    "    movl %esp, 0(%eax)\n"
    "    movl %ebx, 4(%eax)\n"
    "    movl %esi, 8(%eax)\n"
    "    movl %edi, 12(%eax)\n"
    "    movl %ebp, 16(%eax)\n"
    "    pushfl\n"
    "    popl 20(%eax)\n"
    "    fnstcw 24(%eax)\n"
    "    stmxcsr 28(%eax)\n"
    "    fnstenv 120(%eax)\n"
    "    fldenv 120(%eax)\n"  // fnstenv masked every x87 exception
    "    movzwl 128(%eax), %ecx\n"
    "    movl %ecx, 32(%eax)\n"
    "    movl %fs:0, %ecx\n"
    "    movl %ecx, 36(%eax)\n"
    "    call *108(%eax)\n"
    // After, as the callee left it; the stack pointer only once recorded.
    "    movl _thunk_current, %ecx\n"
    "    movl %eax, 80(%ecx)\n"
    "    movl %esp, 40(%ecx)\n"
    "    movl %ebx, 44(%ecx)\n"
    "    movl %esi, 48(%ecx)\n"
    "    movl %edi, 52(%ecx)\n"
    "    movl %ebp, 56(%ecx)\n"
    "    movl 104(%ecx), %esp\n"
    // The zone, before anything is pushed over it (dec keeps DF).
    "    movl $16, %edx\n"
    "4:  movl -68(%esp,%edx,4), %eax\n"
    "    movl %eax, 148(%ecx,%edx,4)\n"
    "    decl %edx\n"
    "    jnz 4b\n"
    "    pushfl\n"
    "    popl 60(%ecx)\n"
    "    fnstcw 64(%ecx)\n"
    "    stmxcsr 68(%ecx)\n"
    "    fnstenv 120(%ecx)\n"
    "    movzwl 128(%ecx), %eax\n"
    "    movl %eax, 72(%ecx)\n"
    "    movl %fs:0, %eax\n"
    "    movl %eax, 76(%ecx)\n"
    // Then the caller's state back, for the process to go on.
    "    cld\n"
    "    fninit\n"
    "    fldcw 24(%ecx)\n"
    "    ldmxcsr 28(%ecx)\n"
    "    movl 36(%ecx), %eax\n"
    "    movl %eax, %fs:0\n"
    "    movl 84(%ecx), %eax\n"
    "    movl %eax, _thunk_current\n"
    "    movl 88(%ecx), %ebx\n"
    "    movl 92(%ecx), %esi\n"
    "    movl 96(%ecx), %edi\n"
    "    movl 100(%ecx), %ebp\n"
    "    movl 112(%ecx), %eax\n"
    "    movl %eax, (%esp)\n"
    "    movl 80(%ecx), %eax\n"
    "    ret\n");
