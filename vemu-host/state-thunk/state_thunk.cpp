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

// The records of the calls in progress, outside every frame: a callee that
// writes over its caller's frame must not take with it what the thunk and
// this comparison trust after it returns. Nesting deeper than this (no
// check does) falls back to a record on the stack.
const int kMostNested = 4;
ThunkRecord records[kMostNested];
int nested = 0;

}  // namespace

uintptr_t CallMeasured(const void *function, const uintptr_t arguments[2], int count, CallEffect *effect)
{
    ThunkRecord local;
    ThunkRecord &record = nested < kMostNested ? records[nested] : local;
    record = ThunkRecord();
    ++nested;
    const uintptr_t result = StateCall(function, arguments, count, &record);
    --nested;
    *effect = CallEffect();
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
