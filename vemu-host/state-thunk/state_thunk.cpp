// What the thunk captured around a call, compared part by part.
#include "state_thunk.h"

#include <stdio.h>

namespace {

std::string Hex(uintptr_t value, int digits)
{
    char text[24];
    snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// The x87 registers in use by a tag word: two bits each, 11 for empty.
int InUse(uintptr_t tags)
{
    int count = 0;
    for (int i = 0; i < 8; ++i)
        count += ((tags >> (2 * i)) & 3) != 3;
    return count;
}

// The flags that a slot's mask may hold, and a remedy for those whose
// remedy is not the slot's.
struct FlagName {
    uintptr_t bit;
    const char *name;
    const char *remedy;
};
const FlagName kFlagNames[] = {
    {0x400, "the direction flag", nullptr},
    {0x40000, "the alignment check flag (AC)",
     "clear it before returning: with it set, the host's next misaligned access ends it (SIGBUS)"},
};

// Words for what the call changed of one part, empty when it kept it, and
// the remedy when it is not the part's own.
std::string Changed(const StateSlot &slot, uintptr_t before, uintptr_t after, int count, CallEffect *effect,
                    const char **remedy)
{
    const std::string name = slot.name;
    switch (slot.kind) {
        case StateSlot::kStdcallStack: {
            const intptr_t left = static_cast<intptr_t>(before + 4u * static_cast<unsigned>(count) - after);
            effect->stack_left = static_cast<int>(left);
            if (left > 0) return "left " + std::to_string(left) + " bytes on the stack";
            if (left < 0) *remedy = "declare it with its own parameters";
            if (left < 0) return "took " + std::to_string(-left) + " bytes too many off the stack";
            return std::string();
        }
        case StateSlot::kRegister:
            if (before == after) return std::string();
            return "returned with " + name + " changed (" + Hex(before, slot.digits) + " before, " +
                   Hex(after, slot.digits) + " after)";
        case StateSlot::kFlags:
            for (const FlagName &flag : kFlagNames) {
                const bool was = (before & flag.bit) != 0, is = (after & flag.bit) != 0;
                if (was == is) continue;
                if (flag.remedy != nullptr) *remedy = flag.remedy;
                return "returned with " + std::string(flag.name) + (is ? " set" : " clear") + " (" +
                       (was ? "set" : "clear") + " before, " + (is ? "set" : "clear") + " after)";
            }
            return std::string();
        case StateSlot::kEmptyTags: {
            const int used = InUse(after);
            if (used == 0) return std::string();
            return "returned with " + std::to_string(used) + (used == 1 ? " value" : " values") + " on " + name +
                   " (tag word " + Hex(before, slot.digits) + " before, " + Hex(after, slot.digits) + " after)";
        }
    }
    return std::string();
}

}  // namespace

uintptr_t CallMeasured(const void *function, const uintptr_t arguments[2], int count, CallEffect *effect)
{
    ThunkRecord record = {};
    const uintptr_t result = StateCall(function, arguments, count, &record);
    *effect = CallEffect();
    for (int i = 0; i < kStateSlots; ++i) {
        const StateSlot &slot = kStateSlot[i];
        const char *remedy = slot.remedy;
        std::string changed =
            Changed(slot, record.before[i] & slot.mask, record.after[i] & slot.mask, count, effect, &remedy);
        if (effect->changed.empty() && !changed.empty()) {
            effect->changed = changed;
            effect->remedy = remedy;
        }
    }
    return result;
}
