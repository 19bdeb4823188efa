// Calls into the plugin through one small thunk of assembly per platform
// (state_thunk_i386.cpp, state_thunk_x86_64.cpp). It captures the state
// that a caller keeps across a call right before the call instruction and
// right after the return, as the plugin left it, and only then puts the
// caller's state back, so that the process can go on. Each register that
// the convention keeps holds a marker of its own at the call, so that a
// clobbered or swapped one shows and the lines read the same on every run.
#ifndef VEMU_STATE_THUNK_H
#define VEMU_STATE_THUNK_H

#include <stddef.h>
#include <stdint.h>

// One word per part of the state, in the platform's order (kStateSlot).
const int kStateSlots = 10;

// The bytes of the caller's frame right above the callee's arguments
// (natively above its return address) that the thunk fills with kFrameMarker
// before the call and reads again after it: a callee owns none of them.
const int kFrameZoneBytes = 64;
const int kFrameZoneWords = kFrameZoneBytes / static_cast<int>(sizeof(uintptr_t));
const unsigned char kFrameMarker = 0xa5;

// The thunk's record of one call, zeroed by the caller. The thunk knows
// its offsets, which each platform's file asserts.
struct ThunkRecord {
    uintptr_t before[kStateSlots];
    uintptr_t after[kStateSlots];
    uintptr_t result;
    ThunkRecord *previous;            // the call that this one is nested in, if any
    uintptr_t own[8];                 // the thunk's own: the caller's registers, the function
    uint32_t environment[8];          // the x87 environment, for its tag word (Windows)
    uintptr_t zone[kFrameZoneWords];  // the caller's frame zone as the callee left it
};

// Pushes count arguments (Windows) or passes the first two in registers
// (natively), calls, and returns what the function returned. Found by its
// caller through a static of its own, never through a register or the stack
// pointer that the callee may have changed.
extern "C" uintptr_t StateCall(const void *function, const uintptr_t *arguments, int count, ThunkRecord *record);

// A part of the state, as the platform names it and as a ✗ shows it.
struct StateSlot {
    const char *name;
    enum Kind {
        kStdcallStack,  // pops 4 bytes per argument
        kRegister,      // as before the call
        kFlags,         // the flags of the mask as before the call
        kEmptyTags,     // the x87 tag word: every register empty
    } kind;
    uintptr_t mask;  // the bits that the callee must keep, the only ones shown
    int digits;      // hex digits shown
    // Which of the conventions' rules it holds the callee to, for the
    // words that name the rule and its remedy.
    enum Rule {
        kPopsArguments,   // stdcall's stack
        kKeptRegister,    // a register that the convention keeps
        kStackPointer,    // RSP, back where the call left it
        kFlagsClear,      // the direction flag, and natively AC
        kControlWord,     // the x87 control word
        kMxcsr,           // MXCSR's control bits
        kX87StackEmpty,   // the x87 stack
        kExceptionChain,  // fs:[0]
    } rule;
};
extern const StateSlot kStateSlot[kStateSlots];

// The flags of a kFlags slot's mask.
const uintptr_t kDirectionFlag = 0x400, kAlignmentCheckFlag = 0x40000;

// How a call left the caller's state: the first part it left changed,
// with that part's kept bits before and after; numbers only.
struct CallEffect {
    // Windows: bytes left on the stack, 4 per argument for a cdecl callee,
    // negative when it took too many; natively 0.
    int stack_left = 0;
    int slot = -1;  // into kStateSlot; -1 when the call kept every part
    uintptr_t before = 0, after = 0;
    // The bytes of the caller's frame zone that the call wrote, and the
    // first one's offset from the zone's start.
    int frame_written = 0, frame_offset = -1;
    // Whether the call used the stack past the probe's depth below the
    // caller (CallMeasured's probe).
    bool stack_beyond = false;
    bool Changed() const { return slot >= 0 || frame_written > 0; }
};

// Calls function through the thunk with count (0 to 2) of the two
// arguments, and compares what the thunk captured. With a probe, a band of
// the stack that far below the caller (the thread's stack must reach 64 KiB
// further) is marked first, and a mark changed shows a call that went as
// deep.
uintptr_t CallMeasured(const void *function, const uintptr_t arguments[2], int count, CallEffect *effect,
                       size_t probe = 0);

// The x87 registers in use by a tag word: two bits each, 11 for empty.
int X87InUse(uintptr_t tags);

#endif
