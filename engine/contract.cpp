/*
 * Carries out the contract that the engine functions hold a plugin to. It words the rules, finds
 * out whether a text can be read, and raises a broken rule as the engine's error. MarkCall sets
 * the mark that Ended reads, so a handle kept past its call can be refused.
 */
#include "contract.h"

#include "engine_internal.h"

namespace engine {

namespace {

// In the order of Rule.
const char *const kRuleWords[kRuleCount] = {
    nullptr,
    "the buffer cannot hold maximum + 1 bytes (null)",
    "the buffer cannot hold maximum + 1 bytes (not writable)",
    "the bytes cannot be read for their length (null)",
    "the bytes cannot be read for their length (unreadable)",
    "the text is null",
    "the text cannot be read up to its zero",
    "the argument list's call has ended",
    "the value is an argument of a call that has ended",
};

}  // namespace

const char *RuleWords(int32_t rule)
{
    return rule > 0 && rule < kRuleCount ? kRuleWords[rule] : nullptr;
}

bool TextReadable(const char *text)
{
    const uintptr_t page = PageSize();
    uintptr_t at = reinterpret_cast<uintptr_t>(text);
    for (;;) {
        if (!MemoryReadable(reinterpret_cast<const void *>(at), 1)) return false;
        // One probe covers the rest of its page: with 4096-byte pages, a text at 4090 is scanned
        // up to 4096, then the next page is probed.
        const uintptr_t end = (at / page + 1) * page;
        for (; at < end; ++at)
            if (*reinterpret_cast<const char *>(at) == 0) return true;
    }
}

void RaiseBroken(State &s, EngineFunction function, Rule rule)
{
    // The call must be recorded before this, since back() needs an entry.
    if (s.recording) s.calls.back().broken = rule;
    s.raised_in = kFunctionNames[function];
    s.raised_for = 0;
    s.raised_rule = rule;
    Fail(Failure::kRaise);
    __builtin_unreachable();  // the engine's error is raised, never handled inside
}

void MarkCall(State &s, ArgsData *args, bool ended)
{
    if (args == nullptr) return;
    args->ended = ended;
    for (HostValue value : args->values) {
        // Null values and forgotten ones are skipped.
        ValueData *data = Find(s, value);
        if (data != nullptr) data->ended = ended;
    }
}

}  // namespace engine
