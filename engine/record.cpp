#include "record.h"

#include "dvemu_control.hpp"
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

CallArgument TextArgument(const char *text)
{
    CallArgument a;
    a.type = DVEMU_ARGUMENT_TEXT;
    a.null_text = text == nullptr;
    if (text != nullptr) a.text = TextAt(text);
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
    if (entry.handle_refused) line += "!raise";
    if (entry.has_result) line += "=" + Shown(entry.result);
    return line;
}

}  // namespace engine
