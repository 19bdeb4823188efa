// What each engine function refuses of what a plugin hands it: a buffer
// that cannot hold maximum + 1 bytes, bytes or a text that cannot be read,
// an argument list or value whose call has ended. A refusal is the
// engine's own error, raised after the call is recorded (its line marked
// !raise), where a real engine would crash.
#ifndef VEMU_ENGINE_CONTRACT_H
#define VEMU_ENGINE_CONTRACT_H

#include <stddef.h>
#include <stdint.h>

#include "failures.h"
#include "state.h"

namespace engine {

// The rules, numbered as DVEMU_RULE_... of dvemu_control.h; 0 is none.
enum Rule {
    kNoRule = 0,
    kNullBuffer,
    kBufferNotWritable,
    kNullBytes,
    kBytesUnreadable,
    kNullText,
    kTextUnreadable,
    kArgsEnded,
    kValueEnded,
    kRuleCount
};

// The rule's words, constant; null for 0 or a number of no rule.
const char *RuleWords(int32_t rule);

// Whether the text reads up to its zero, checked a page at a time.
bool TextReadable(const char *text);

// A text argument's rule: null is kNullText only where null is no text.
inline Rule TextRule(const char *text, bool null_allowed)
{
    if (text == nullptr) return null_allowed ? kNoRule : kNullText;
    return TextReadable(text) ? kNoRule : kTextUnreadable;
}

// The engine's error for the rule, once the call is entered.
[[noreturn]] void RaiseBroken(State &s, EngineFunction function, Rule rule);

// A value or list that an ended call handed the plugin.
inline bool Ended(const ValueData *data)
{
    return __builtin_expect(data != nullptr && data->ended, 0);
}
inline bool Ended(const ArgsData *data)
{
    return __builtin_expect(data != nullptr && data->ended, 0);
}

// Marks the list and its values as the arguments of a call that is
// running (ended false) or has ended.
void MarkCall(State &s, ArgsData *args, bool ended);

}  // namespace engine

#endif
