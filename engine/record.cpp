#include "record.h"

#include <vector>

#include "dvemu_control.hpp"
#include "engine_internal.h"
#include "failures.h"
#include "values.h"

namespace engine {

// The one way of showing them, which hosts use too.
std::string Pointer(const void *p)
{
    return dvemu::Pointer(p);
}

std::string Quote(const std::string &bytes)
{
    return dvemu::Quote(bytes);
}

CallArgument IntegerArgument(int32_t integer)
{
    CallArgument a;
    a.type = DVEMU_ARGUMENT_INTEGER;
    a.integer = integer;
    return a;
}

CallArgument TextArgument(const char *text, bool readable)
{
    CallArgument a;
    a.type = DVEMU_ARGUMENT_TEXT;
    a.null_text = text == nullptr;
    a.unreadable = text != nullptr && !readable;
    if (a.unreadable) a.address = reinterpret_cast<uintptr_t>(text);
    if (text != nullptr && readable) a.text = TextAt(text);
    return a;
}

namespace {

CallArgument HandleArgument(int32_t type, const void *handle, const int *id)
{
    CallArgument a;
    a.type = type;
    a.address = reinterpret_cast<uintptr_t>(handle);
    a.foreign = handle != nullptr && id == nullptr;
    if (id != nullptr) a.id = *id;
    return a;
}

}  // namespace

CallArgument ValueArgument(State &s, HostValue value)
{
    const ValueData *data = value == nullptr ? nullptr : Find(s, value);
    return HandleArgument(DVEMU_ARGUMENT_VALUE, value, data == nullptr ? nullptr : &data->id);
}

CallArgument ArgsArgument(State &s, HostArgs args)
{
    const ArgsData *data = args == nullptr ? nullptr : FindArgs(s, args);
    return HandleArgument(DVEMU_ARGUMENT_ARGS, args, data == nullptr ? nullptr : &data->id);
}

CallArgument CallbackArgument(HostFunction callback)
{
    CallArgument a;
    a.type = DVEMU_ARGUMENT_CALLBACK;
    a.address = reinterpret_cast<uintptr_t>(callback);
    return a;
}

CallArgument PointerArgument(const void *pointer)
{
    CallArgument a;
    a.type = DVEMU_ARGUMENT_POINTER;
    a.address = reinterpret_cast<uintptr_t>(pointer);
    return a;
}

std::string Shown(const CallArgument &a)
{
    const void *address = reinterpret_cast<const void *>(a.address);
    switch (a.type) {
        case DVEMU_ARGUMENT_INTEGER:
            return Number(a.integer);
        case DVEMU_ARGUMENT_VALUE:
        case DVEMU_ARGUMENT_ARGS:
            if (a.address == 0) return "null";
            if (a.foreign) return "foreign:" + Pointer(address);
            return (a.type == DVEMU_ARGUMENT_VALUE ? "v" : "a") + Number(a.id);
        case DVEMU_ARGUMENT_TEXT:
            if (a.unreadable) return "unreadable:" + Pointer(address);
            return a.null_text ? "null" : Quote(a.text);
        case DVEMU_ARGUMENT_CALLBACK:
            return a.address == 0 ? "null" : "cb";
        default:
            return Pointer(address);
    }
}

std::string LineOf(const CallEntry &entry)
{
    static const char *const marks[] = {"!raise", "!fault", "!handled"};
    std::string line = kFunctionNames[entry.function];
    line += '(';
    for (size_t i = 0; i < entry.arguments.size(); ++i) {
        if (i > 0) line += ',';
        line += Shown(entry.arguments[i]);
    }
    line += ')';
    if (entry.failure >= 0) line += marks[entry.failure];
    if (entry.handle_refused || entry.broken != 0) line += "!raise";
    if (entry.has_result) line += "=" + Shown(entry.result);
    return line;
}

namespace {

// Under Shared::kForeignCalls. A generation per clearing, so that a thread
// whose call was kept before it does not add its result to a newer one.
std::vector<CallEntry> *foreign_calls = nullptr;
size_t foreign_generation = 1;

}  // namespace

void NoteForeign(State &s, const CallEntry &entry)
{
    s.foreign_index = 0;
    try {
        Locked lock(Shared::kForeignCalls);
        if (foreign_calls == nullptr) foreign_calls = new std::vector<CallEntry>;
        if (foreign_calls->size() >= kMostForeignCalls) return;
        foreign_calls->push_back(entry);
        s.foreign_index = foreign_calls->size();
        s.foreign_generation = foreign_generation;
    } catch (const std::exception &) {
        // Out of memory: the call stays in the thread's own record alone.
    }
}

void ForeignResult(State &s)
{
    if (s.foreign_index == 0) return;
    Locked lock(Shared::kForeignCalls);
    if (s.foreign_generation != foreign_generation || foreign_calls == nullptr ||
        s.foreign_index > foreign_calls->size())
        return;
    CallEntry &kept = (*foreign_calls)[s.foreign_index - 1];
    kept.result = s.calls.back().result;
    kept.has_result = true;
}

size_t ForeignCallCount()
{
    Locked lock(Shared::kForeignCalls);
    return foreign_calls == nullptr ? 0 : foreign_calls->size();
}

bool ForeignCallAt(size_t index, CallEntry *entry)
{
    Locked lock(Shared::kForeignCalls);
    if (foreign_calls == nullptr || index >= foreign_calls->size()) return false;
    *entry = (*foreign_calls)[index];
    return true;
}

void ClearForeignCalls()
{
    Locked lock(Shared::kForeignCalls);
    if (foreign_calls != nullptr) foreign_calls->clear();
    ++foreign_generation;
}

}  // namespace engine
