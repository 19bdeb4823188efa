// The call record: one entry per engine call, its arguments as the engine
// saw them, whether it was made to fail, and its result. Its text lines are
// made from the entries: the function, the arguments, a failure's mark
// (!raise, !fault, !handled) and the result after an "=". Entries are made
// only while recording is on.
#ifndef VEMU_ENGINE_RECORD_H
#define VEMU_ENGINE_RECORD_H

#include <string>

#include "state.h"

namespace engine {

inline std::string Number(long long n)
{
    return std::to_string(n);
}

// Texts quoted, bytes outside printable ASCII (and the quote and backslash)
// as \xHH; a pointer as 0x and lower-case hex digits, or null.
std::string Quote(const std::string &bytes);
std::string Pointer(const void *p);

// The arguments of an entry, each as the engine met it.
CallArgument IntegerArgument(int32_t integer);
// Reads the text to its zero, when it is readable (contract.h checked it);
// one that is not is kept by its address.
CallArgument TextArgument(const char *text, bool readable = true);
CallArgument ValueArgument(State &s, HostValue value);
CallArgument ArgsArgument(State &s, HostArgs args);
CallArgument CallbackArgument(HostFunction callback);
CallArgument PointerArgument(const void *pointer);

// An argument as its line shows it: 12, "text", v1, a1, foreign:0x..., cb,
// 0x10000, unreadable:0x10 or null.
std::string Shown(const CallArgument &argument);
// The entry's line, such as vemu_var2str(v2,255)=6.
std::string LineOf(const CallEntry &entry);

// The foreign calls: every call that a thread made before it called the
// control API, process-wide, the first kMostForeignCalls since they were
// last cleared. NoteForeign keeps a copy of the entry; ForeignResult adds
// its result.
const size_t kMostForeignCalls = 4096;
void NoteForeign(State &s, const CallEntry &entry);
void ForeignResult(State &s);
size_t ForeignCallCount();
// A copy of the one at index; false for an index out of range.
bool ForeignCallAt(size_t index, CallEntry *entry);
void ClearForeignCalls();

// Adds the result to the call's entry.
template <typename Made>
void Result(State &s, Made made)
{
    if (!s.recording) return;
    s.calls.back().result = made();
    s.calls.back().has_result = true;
    if (!s.host) ForeignResult(s);
}

}  // namespace engine

#endif
