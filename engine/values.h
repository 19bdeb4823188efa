// Values and argument lists. A handle is a number that the process hands
// out once: never a value's address, so that a handle of another thread, or
// one that a reset forgot, finds nothing rather than a newer value. Bytes
// move in and out by count; an engine function's read through a pointer
// that a plugin names faults there, as in a real engine.
#ifndef VEMU_ENGINE_VALUES_H
#define VEMU_ENGINE_VALUES_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "state.h"

namespace engine {

// The next handle of the process; 0 is skipped, being null.
extern std::atomic<uintptr_t> next_handle;

inline uintptr_t NewHandle()
{
    uintptr_t handle = next_handle.fetch_add(1, std::memory_order_relaxed);
    return handle != 0 ? handle : next_handle.fetch_add(1, std::memory_order_relaxed);
}

inline ValueData *NewValueData(State &s, ValueType type, HostValue *handle)
{
    auto data = std::make_unique<ValueData>();
    data->id = s.next_value_id++;
    data->type = type;
    data->integer = 0;
    data->reports_length = false;
    data->reported_length = 0;
    *handle = reinterpret_cast<HostValue>(NewHandle());
    ValueData *made = data.get();
    s.values[*handle] = std::move(data);
    return made;
}

// A new list of the values, each null or the thread's (dvemu_make_args
// refuses any other).
HostArgs NewArgs(State &s, const HostValue *values, int32_t count);

inline ValueData *Store(ValueData *value, ValueType type)
{
    if (value != nullptr) value->type = type;
    return value;
}

// A value's integer: a text's is its leading number, as strtol reads it.
inline int32_t IntegerIn(const ValueData *data)
{
    if (data == nullptr) return 0;
    if (data->type == ValueType::kInteger) return data->integer;
    return static_cast<int32_t>(strtol(data->bytes.c_str(), nullptr, 0));
}

// A value's text: a text's bytes in place, an integer's decimal digits in
// *digits, nothing for an empty value.
inline const std::string &TextOf(const ValueData &data, std::string *digits)
{
    if (data.type == ValueType::kText) return data.bytes;
    digits->clear();
    if (data.type == ValueType::kInteger) *digits = std::to_string(data.integer);
    return *digits;
}

// Copies out at most capacity bytes; returns the full length.
inline int32_t CopyOut(const std::string &bytes, char *buffer, int32_t capacity)
{
    size_t count = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    if (count > bytes.size()) count = bytes.size();
    if (count > 0) memcpy(buffer, bytes.data(), count);
    return static_cast<int32_t>(bytes.size());
}

// The reads of memory that a plugin names. A null or unreadable pointer
// faults here, as in a real engine; the sanitizers are told not to report
// the null one as their own finding.
__attribute__((no_sanitize("null"))) inline size_t LengthAt(const char *text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

inline std::string TextAt(const char *text)
{
    return std::string(text, LengthAt(text));
}

// Exactly count bytes, read once, a page at a time, by std::string's append:
// its copy is the library's own, outside the sanitizers, which would report
// a null source as a finding instead of faulting. A null or unreadable byte
// faults in that copy. AddressSanitizer checks each copy's range first and
// reports one that reaches past the application's memory; a page's worth
// never reaches beyond the first unreadable page.
inline void CopyIn(std::string *to, const void *from, size_t count)
{
    const char *bytes = static_cast<const char *>(from);
    for (size_t done = 0; done < count;) {
        size_t n = count - done < 4096 ? count - done : 4096;
        to->append(bytes + done, n);
        done += n;
    }
}

}  // namespace engine

#endif
