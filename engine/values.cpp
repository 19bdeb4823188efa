/*
 * Defines the process-wide handle counter and builds argument lists, which the state owns under
 * their handles.
 */
#include "values.h"

namespace engine {

std::atomic<uintptr_t> next_handle{1};

HostArgs NewArgs(State &s, const HostValue *values, int32_t count)
{
    auto data = std::make_unique<ArgsData>();
    data->id = s.next_args_id++;
    // With a count of zero or below, values is never read and the list stays empty.
    if (count > 0) data->values.assign(values, values + count);
    HostArgs handle = reinterpret_cast<HostArgs>(NewHandle());
    s.args[handle] = std::move(data);
    return handle;
}

}  // namespace engine
