// The thunk natively, under the x86-64 System V convention: a callee keeps
// RBX, RBP, R12 to R15 and RSP, returns with the direction flag clear, and
// leaves the x87 control word and MXCSR's control bits as it found them;
// and, as Linux checks alignment while it is set, the AC flag clear.
#include <stddef.h>

#include "state_thunk.h"

#if !defined(__x86_64__)
#error "state_thunk_x86_64.cpp is the thunk of x86-64"
#endif

extern "C" {
// The record of the call in progress: the one thing that the thunk trusts
// after the callee returns.
__attribute__((visibility("hidden"))) ThunkRecord *thunk_current = nullptr;
}

const StateSlot kStateSlot[kStateSlots] = {
    {"RSP", StateSlot::kRegister, ~uintptr_t(0), 16, StateSlot::kStackPointer},
    {"RBX", StateSlot::kRegister, ~uintptr_t(0), 16, StateSlot::kKeptRegister},
    {"RBP", StateSlot::kRegister, ~uintptr_t(0), 16, StateSlot::kKeptRegister},
    {"R12", StateSlot::kRegister, ~uintptr_t(0), 16, StateSlot::kKeptRegister},
    {"R13", StateSlot::kRegister, ~uintptr_t(0), 16, StateSlot::kKeptRegister},
    {"R14", StateSlot::kRegister, ~uintptr_t(0), 16, StateSlot::kKeptRegister},
    {"R15", StateSlot::kRegister, ~uintptr_t(0), 16, StateSlot::kKeptRegister},
    // Linux checks alignment while AC is set: a library that sets it
    // ends the process at the next misaligned access, far from the call.
    {"the direction and alignment check flags", StateSlot::kFlags, kDirectionFlag | kAlignmentCheckFlag, 1,
     StateSlot::kFlagsClear},
    {"the x87 control word", StateSlot::kRegister, 0xffff, 4, StateSlot::kControlWord},
    {"MXCSR", StateSlot::kRegister, 0xffc0, 4, StateSlot::kMxcsr},
};

// The offsets that the thunk writes at.
static_assert(offsetof(ThunkRecord, before) == 0 && offsetof(ThunkRecord, after) == 80 &&
                  offsetof(ThunkRecord, result) == 160 && offsetof(ThunkRecord, previous) == 168 &&
                  offsetof(ThunkRecord, own) == 176 && offsetof(ThunkRecord, zone) == 272 && kFrameZoneBytes == 64 &&
                  kFrameMarker == 0xa5,
              "the layout that the thunk knows");

// StateCall(function %rdi, arguments %rsi, count %edx, record %rcx): both
// arguments go in %rdi and %rsi whatever the count. Slots, in words of
// before[] (0) and after[] (80): RSP, RBX, RBP, R12 to R15, RFLAGS, x87
// control word, MXCSR. own[]: the frame's RSP, the function. Right above
// the return address lie 64 bytes of marker, copied to zone[] after the
// call. The caller's
// registers are pushed, and described, so that an engine error thrown
// through the callee unwinds through here to the engine's catch.
__asm__(
    ".text\n"
    ".globl StateCall\n"
    ".type StateCall, @function\n"
    "StateCall:\n"
    "    .cfi_startproc\n"
    "    pushq %rbp\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_offset %rbp, -16\n"
    "    pushq %rbx\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_offset %rbx, -24\n"
    "    pushq %r12\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_offset %r12, -32\n"
    "    pushq %r13\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_offset %r13, -40\n"
    "    pushq %r14\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_offset %r14, -48\n"
    "    pushq %r15\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_offset %r15, -56\n"
    "    pushq %rcx\n"  // also aligns the stack to 16 for the call
    "    .cfi_adjust_cfa_offset 8\n"
    "    subq $64, %rsp\n"
    "    .cfi_adjust_cfa_offset 64\n"
    "    movabsq $0xa5a5a5a5a5a5a5a5, %rax\n"
    "    movq %rax, 0(%rsp)\n"
    "    movq %rax, 8(%rsp)\n"
    "    movq %rax, 16(%rsp)\n"
    "    movq %rax, 24(%rsp)\n"
    "    movq %rax, 32(%rsp)\n"
    "    movq %rax, 40(%rsp)\n"
    "    movq %rax, 48(%rsp)\n"
    "    movq %rax, 56(%rsp)\n"
    "    movq thunk_current(%rip), %rax\n"
    "    movq %rax, 168(%rcx)\n"
    "    movq %rcx, thunk_current(%rip)\n"
    "    movq %rsp, 176(%rcx)\n"
    "    movq %rdi, 184(%rcx)\n"
    "    movq 8(%rsi), %rax\n"
    "    movq (%rsi), %rdi\n"
    "    movq %rax, %rsi\n"
    "    movabsq $0xb1b1b1b1b1b1b1b1, %rbx\n"
    "    movabsq $0xb4b4b4b4b4b4b4b4, %rbp\n"
    "    movabsq $0xc1c1c1c1c1c1c1c1, %r12\n"
    "    movabsq $0xc2c2c2c2c2c2c2c2, %r13\n"
    "    movabsq $0xc3c3c3c3c3c3c3c3, %r14\n"
    "    movabsq $0xc4c4c4c4c4c4c4c4, %r15\n"
    // Before: nothing from here on changes what is captured.
    "    movq %rsp, 0(%rcx)\n"
    "    movq %rbx, 8(%rcx)\n"
    "    movq %rbp, 16(%rcx)\n"
    "    movq %r12, 24(%rcx)\n"
    "    movq %r13, 32(%rcx)\n"
    "    movq %r14, 40(%rcx)\n"
    "    movq %r15, 48(%rcx)\n"
    "    pushfq\n"
    "    popq 56(%rcx)\n"
    "    fnstcw 64(%rcx)\n"
    "    stmxcsr 72(%rcx)\n"
    "    call *184(%rcx)\n"
    // After, as the callee left it; the stack pointer only once recorded.
    "    movq thunk_current(%rip), %rcx\n"
    "    movq %rax, 160(%rcx)\n"
    "    movq %rsp, 80(%rcx)\n"
    "    movq %rbx, 88(%rcx)\n"
    "    movq %rbp, 96(%rcx)\n"
    "    movq %r12, 104(%rcx)\n"
    "    movq %r13, 112(%rcx)\n"
    "    movq %r14, 120(%rcx)\n"
    "    movq %r15, 128(%rcx)\n"
    "    movq 176(%rcx), %rsp\n"
    "    movq 0(%rsp), %rax\n"
    "    movq %rax, 272(%rcx)\n"
    "    movq 8(%rsp), %rax\n"
    "    movq %rax, 280(%rcx)\n"
    "    movq 16(%rsp), %rax\n"
    "    movq %rax, 288(%rcx)\n"
    "    movq 24(%rsp), %rax\n"
    "    movq %rax, 296(%rcx)\n"
    "    movq 32(%rsp), %rax\n"
    "    movq %rax, 304(%rcx)\n"
    "    movq 40(%rsp), %rax\n"
    "    movq %rax, 312(%rcx)\n"
    "    movq 48(%rsp), %rax\n"
    "    movq %rax, 320(%rcx)\n"
    "    movq 56(%rsp), %rax\n"
    "    movq %rax, 328(%rcx)\n"
    "    pushfq\n"
    "    popq 136(%rcx)\n"
    "    fnstcw 144(%rcx)\n"
    "    stmxcsr 152(%rcx)\n"
    // Then the caller's state back, for the process to go on: its flags
    // (the direction and AC flags clear) too.
    "    pushq 56(%rcx)\n"
    "    popfq\n"
    "    fldcw 64(%rcx)\n"
    "    ldmxcsr 72(%rcx)\n"
    "    movq 168(%rcx), %rax\n"
    "    movq %rax, thunk_current(%rip)\n"
    "    movq 160(%rcx), %rax\n"
    "    addq $64, %rsp\n"
    "    .cfi_adjust_cfa_offset -64\n"
    "    popq %rcx\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    popq %r15\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %r15\n"
    "    popq %r14\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %r14\n"
    "    popq %r13\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %r13\n"
    "    popq %r12\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %r12\n"
    "    popq %rbx\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %rbx\n"
    "    popq %rbp\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %rbp\n"
    "    ret\n"
    "    .cfi_endproc\n"
    ".size StateCall, .-StateCall\n");
