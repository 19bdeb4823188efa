/*
 * Turns the measured effect of one call into the line and remedy that a check reports.
 * DescribeEffect returns early when nothing changed, then splits on the effect's slot: a negative
 * one means bytes written into the caller's frame, any other indexes kStateSlot, whose rule leads
 * Entry to the message. The wording is constant and the numbers are filled in last, so one effect
 * yields one line. The messages are also gathered into three groups, apart from this choice.
 */
#include "effect_words.h"

#include "catalog.h"
#include "host_output.h"

namespace {

// A plain ret leaves the arguments to the caller: a cdecl function called with two 4-byte
// arguments comes back with 8 bytes left.
const Message kLeftOnStack = {kAnyCheck, "‹CALL› left ‹N› bytes on the stack", "it is cdecl; declare it __stdcall",
                              kWindowsOnly};
// The callee pops by its own declaration: one declared with three 4-byte parameters but called
// with two pops 12 bytes instead of 8, which is 4 too many.
const Message kTookTooMany = {kAnyCheck, "‹CALL› took ‹N› bytes too many off the stack",
                              "declare it with its own parameters", kWindowsOnly};

const Message kStdcallKeeps = {
    kAnyCheck, "‹CALL› returned with ‹REGISTER› changed (‹B› before, ‹A› after)",
    "stdcall keeps EBX, ESI, EDI and EBP: save each one that it changes and restore it before returning", kWindowsOnly};
const Message kSystemVKeeps = {
    kAnyCheck, "‹CALL› returned with ‹REGISTER› changed (‹B› before, ‹A› after)",
    "the System V convention keeps RBX, RBP and R12 to R15: save each one that it changes and restore it "
    "before returning",
    kNativeOnly};
const Message kStackPointer = {kAnyCheck, "‹CALL› returned with RSP changed (‹B› before, ‹A› after)",
                               "return with RSP where the call left it, by a plain ret", kNativeOnly};
const Message kDirection = {kAnyCheck, "‹CALL› returned with the direction flag set (clear before, set after)",
                            "clear it (cld) before returning: the caller counts on a clear direction flag",
                            kBothPlatforms};
const Message kAlignmentCheck = {
    kAnyCheck, "‹CALL› returned with the alignment check flag (AC) set (clear before, set after)",
    "clear it before returning: with it set, the host's next misaligned access ends it (SIGBUS)", kNativeOnly};
const Message kControlWord = {kAnyCheck, "‹CALL› returned with the x87 control word changed (‹B› before, ‹A› after)",
                              "restore it (fldcw) before returning: the caller's rounding and precision depend on it",
                              kBothPlatforms};
// The remedy names the control bits alone because MXCSR also holds sticky exception flags, which
// ordinary floating-point work may set across a call.
const Message kMxcsr = {kAnyCheck, "‹CALL› returned with MXCSR changed (‹B› before, ‹A› after)",
                        "restore its control bits (ldmxcsr) before returning: the caller's rounding, exception masks "
                        "and flush to zero depend on them",
                        kBothPlatforms};
// MMX instructions mark the whole x87 register stack as in use, so a function that omits emms can
// end up here without having pushed a value.
const Message kX87Stack = {kAnyCheck,
                           "‹CALL› returned with ‹N VALUES› on the x87 stack (tag word ‹B› before, ‹A› after)",
                           "pop every value that it pushes, and end MMX code with emms: a function that returns an "
                           "integer or nothing leaves the x87 stack empty",
                           kWindowsOnly};
const Message kExceptionChain = {
    kAnyCheck, "‹CALL› returned with fs:[0] changed (‹B› before, ‹A› after)",
    "unlink every exception registration that it adds before returning: the one left at the head lies in a frame "
    "that is gone, and the caller's next exception goes to it",
    kWindowsOnly};

const char kOwnFrameOnly[] =
    "write only to its own frame and its own arguments: the bytes above them are the caller's locals and saved "
    "registers, and a host that finds them changed goes wrong far from the call";
const Message kWroteAboveArguments = {kAnyCheck,
                                      "‹CALL› wrote ‹N BYTES› above its arguments, at +‹OFFSET› of the caller's frame",
                                      kOwnFrameOnly, kWindowsOnly};
// System V passes the first integer arguments in registers, so with no stack arguments the
// caller's frame begins right above the return address.
const Message kWroteAboveReturn = {
    kAnyCheck, "‹CALL› wrote ‹N BYTES› above its return address, at +‹OFFSET› of the caller's frame", kOwnFrameOnly,
    kNativeOnly};

// Entry and DescribeEffect name the messages directly, so a new message has to be added both there
// and to one of these arrays to be in a group.
const Message *const kStackEffects[] = {&kLeftOnStack, &kTookTooMany};
const Message *const kFrameEffects[] = {&kWroteAboveArguments, &kWroteAboveReturn};
const Message *const kStateEffects[] = {&kStdcallKeeps, &kSystemVKeeps,   &kStackPointer,
                                        &kDirection,    &kAlignmentCheck, &kControlWord,
                                        &kMxcsr,        &kX87Stack,       &kExceptionChain};

// The entry for the slot's rule, on this platform.
const Message &Entry(const StateSlot &slot, const CallEffect &effect)
{
    switch (slot.rule) {
        case StateSlot::kPopsArguments:
            // The sign of stack_left decides: 8 means bytes left behind, -4 means 4 bytes too many
            // popped.
            return effect.stack_left > 0 ? kLeftOnStack : kTookTooMany;
        case StateSlot::kKeptRegister:
            // Pointer size stands for the calling convention: 4 bytes is 32-bit stdcall, otherwise
            // System V.
            return sizeof(void *) == 4 ? kStdcallKeeps : kSystemVKeeps;
        case StateSlot::kStackPointer:
            return kStackPointer;
        case StateSlot::kFlagsClear:
            // The XOR keeps just the bits that differ. If both flags changed, the direction flag
            // alone is reported.
            return ((effect.before ^ effect.after) & kDirectionFlag) != 0 ? kDirection : kAlignmentCheck;
        case StateSlot::kControlWord:
            return kControlWord;
        case StateSlot::kMxcsr:
            return kMxcsr;
        case StateSlot::kX87StackEmpty:
            return kX87Stack;
        case StateSlot::kExceptionChain:
            break;
    }
    // Placed after the switch so that a rule outside the listed cases still returns a message.
    return kExceptionChain;
}

}  // namespace

const MessageGroup kStackEffectMessages = Group(kStackEffects);
const MessageGroup kStateEffectMessages = Group(kStateEffects);
const MessageGroup kFrameEffectMessages = Group(kFrameEffects);

bool DescribeEffect(const CallEffect &effect, const std::string &call, std::string *line, std::string *remedy)
{
    // On false, line and remedy stay untouched, so a caller may read them only after true.
    if (!effect.Changed()) return false;
    // This has to come before kStateSlot is indexed, since a negative slot is no valid index.
    if (effect.slot < 0) {
        const Message &entry = sizeof(void *) == 4 ? kWroteAboveArguments : kWroteAboveReturn;
        *line =
            Fill(entry.line,
                 {{"CALL", call},
                  {"N BYTES", std::to_string(effect.frame_written) + (effect.frame_written == 1 ? " byte" : " bytes")},
                  {"OFFSET", std::to_string(effect.frame_offset)}});
        *remedy = entry.remedy;
        return true;
    }
    const StateSlot &slot = kStateSlot[effect.slot];
    const Message &entry = Entry(slot, effect);
    const int used = X87InUse(effect.after);
    // Signed; the message carries the direction in words, so the number is shown without its sign:
    // -4 becomes "4".
    const int left = effect.stack_left;
    *line = Fill(entry.line, {{"CALL", call},
                              {"N", std::to_string(left < 0 ? -left : left)},
                              {"REGISTER", slot.name},
                              {"B", HexNumber(effect.before, slot.digits)},
                              {"A", HexNumber(effect.after, slot.digits)},
                              {"N VALUES", std::to_string(used) + (used == 1 ? " value" : " values")}});
    *remedy = entry.remedy;
    return true;
}
