/*
 * Makes argument lists and names handles for the record: the Describe functions look a handle up
 * in the thread's state, then leave the wording to the Described ones.
 */
#include "values.h"

#include "record.h"

namespace engine {

// Atomic because all threads draw from it.
std::atomic<uintptr_t> next_handle{1};

HostArgs NewArgs(State &s, const HostValue *values, int32_t count)
{
    auto data = std::make_unique<ArgsData>();
    data->id = s.next_args_id++;
    // With a count of 0 or less, values is not read and may be null.
    if (count > 0) data->values.assign(values, values + count);
    HostArgs handle = reinterpret_cast<HostArgs>(NewHandle());
    s.args[handle] = std::move(data);
    return handle;
}

std::string Described(const ValueData *data, HostValue value)
{
    if (value == nullptr) return "null";
    // Id 3 gives v3; an unknown handle 42 gives foreign:0x2a.
    return data == nullptr ? "foreign:" + Pointer(value) : "v" + Number(data->id);
}

std::string DescribedArgs(const ArgsData *data, HostArgs args)
{
    if (args == nullptr) return "null";
    return data == nullptr ? "foreign:" + Pointer(args) : "a" + Number(data->id);
}

std::string DescribeIn(State &s, HostValue value)
{
    return Described(value == nullptr ? nullptr : Find(s, value), value);
}

std::string DescribeArgs(State &s, HostArgs args)
{
    return DescribedArgs(args == nullptr ? nullptr : FindArgs(s, args), args);
}

}  // namespace engine
