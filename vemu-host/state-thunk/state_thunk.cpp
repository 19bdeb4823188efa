// What the thunk captured around a call, compared part by part.
#include "state_thunk.h"

#include <string.h>

int X87InUse(uintptr_t tags)
{
    int count = 0;
    for (int i = 0; i < 8; ++i)
        count += ((tags >> (2 * i)) & 3) != 3;
    return count;
}

namespace {

// Whether the call changed the part, setting the stack's count on the way.
bool Changed(const StateSlot &slot, uintptr_t before, uintptr_t after, int count, CallEffect *effect)
{
    switch (slot.kind) {
        case StateSlot::kStdcallStack:
            effect->stack_left =
                static_cast<int>(static_cast<intptr_t>(before + 4u * static_cast<unsigned>(count) - after));
            return effect->stack_left != 0;
        case StateSlot::kRegister:
        case StateSlot::kFlags:
            return before != after;
        case StateSlot::kEmptyTags:
            return X87InUse(after) != 0;
    }
    return false;
}

// The order in which a call's first change is named: the kept registers,
// then the stack pointer, then the rest as the table lists them. The
// thunk writes the stack pointer first, but the pages name it fifth.
int Rank(const StateSlot &slot)
{
    if (slot.rule == StateSlot::kKeptRegister) return 0;
    if (slot.rule == StateSlot::kPopsArguments || slot.rule == StateSlot::kStackPointer) return 1;
    return 2;
}

// The stack probe: a band of marks every kStride bytes, from the probe's
// depth below the caller's frame down kBand bytes. On Windows a thread's
// stack grows through its guard page, so the pages above the band are
// touched first, in order; natively the band alone is touched.
const size_t kBand = 64 << 10, kStride = 512, kPage = 4096;
const uintptr_t kStackMarker = static_cast<uintptr_t>(0x5a5a5a5a5a5a5a5aull);

__attribute__((noinline, no_sanitize_address)) void MarkStack(char *frame, size_t depth)
{
#if defined(_WIN32)
    for (size_t below = kPage; below < depth; below += kPage)
        *reinterpret_cast<volatile char *>(frame - below);
#endif
    for (size_t below = depth; below <= depth + kBand; below += kStride)
        *reinterpret_cast<volatile uintptr_t *>(frame - below) = kStackMarker;
}

__attribute__((noinline, no_sanitize_address)) bool BandChanged(char *frame, size_t depth)
{
    for (size_t below = depth; below <= depth + kBand; below += kStride)
        if (*reinterpret_cast<volatile uintptr_t *>(frame - below) != kStackMarker) return true;
    return false;
}

// The records of the calls in progress, outside every frame: a callee that
// writes over its caller's frame must not take with it what the thunk and
// this comparison trust after it returns. Nesting deeper than this (no
// check does) falls back to a record on the stack.
const int kMostNested = 4;
ThunkRecord records[kMostNested];
int nested = 0;

}  // namespace

uintptr_t CallMeasured(const void *function, const uintptr_t arguments[2], int count, CallEffect *effect, size_t probe)
{
    char *frame = static_cast<char *>(__builtin_frame_address(0));
    if (probe > 0) MarkStack(frame, probe);
    ThunkRecord local;
    ThunkRecord &record = nested < kMostNested ? records[nested] : local;
    record = ThunkRecord();
    ++nested;
    const uintptr_t result = StateCall(function, arguments, count, &record);
    --nested;
    *effect = CallEffect();
    effect->stack_beyond = probe > 0 && BandChanged(frame, probe);
    for (int rank = 0; rank < 3; ++rank)
        for (int i = 0; i < kStateSlots; ++i) {
            const StateSlot &slot = kStateSlot[i];
            if (Rank(slot) != rank) continue;
            const uintptr_t before = record.before[i] & slot.mask, after = record.after[i] & slot.mask;
            if (Changed(slot, before, after, count, effect) && !effect->Changed()) {
                effect->slot = i;
                effect->before = before;
                effect->after = after;
            }
        }
    unsigned char zone[kFrameZoneBytes];
    memcpy(zone, record.zone, sizeof zone);
    for (int i = 0; i < kFrameZoneBytes; ++i)
        if (zone[i] != kFrameMarker) {
            if (effect->frame_offset < 0) effect->frame_offset = i;
            ++effect->frame_written;
        }
    return result;
}
