#include "values.h"

#include "record.h"

namespace engine {

std::atomic<uintptr_t> next_handle{1};

HostArgs NewArgs(State &s, const HostValue *values, int32_t count)
{
    auto data = std::make_unique<ArgsData>();
    data->id = s.next_args_id++;
    if (count > 0) data->values.assign(values, values + count);
    HostArgs handle = reinterpret_cast<HostArgs>(NewHandle());
    s.args[handle] = std::move(data);
    return handle;
}

std::string DescribeIn(State &s, HostValue value)
{
    if (value == nullptr) return "null";
    ValueData *data = Find(s, value);
    return data == nullptr ? "foreign" : "v" + Number(data->id);
}

std::string DescribeArgs(State &s, HostArgs args)
{
    if (args == nullptr) return "null";
    ArgsData *data = FindArgs(s, args);
    return data == nullptr ? "foreign" : "a" + Number(data->id);
}

}  // namespace engine
