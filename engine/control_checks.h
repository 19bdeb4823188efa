// The control API's checks of what a host passes: a bad call is answered
// with -1, null or an outcome of kind DVEMU_BAD_CALL, and the thread's
// message says why.
#ifndef VEMU_ENGINE_CONTROL_CHECKS_H
#define VEMU_ENGINE_CONTROL_CHECKS_H

#include <stdint.h>

#include <string>

#include "engine_internal.h"
#include "state.h"

namespace engine {

inline int32_t Refuse(const char *why)
{
    ThreadState().last_message = why;
    return -1;
}

template <typename T>
T *RefuseNull(const char *why)
{
    Refuse(why);
    return nullptr;
}

// A host's buffer: null only with nothing to hold.
inline bool BufferOk(const void *buffer, int32_t capacity)
{
    return buffer != nullptr || capacity <= 0;
}

// Bytes a host hands in: a length of 0 or more, and a pointer unless 0.
inline bool InputOk(const void *bytes, int32_t length)
{
    return length >= 0 && (bytes != nullptr || length == 0);
}

// A record that a host hands in to be filled, its size at its head: false,
// with the message, for a null one or one smaller than least bytes.
bool RecordOk(const void *record, int32_t least, const char *what);

// Copies the whole fields of full (4 bytes each) that lie within the host's
// record of size bytes, keeping its size: a size that ends inside a field
// leaves that one alone.
void CopyFields(const void *full, size_t full_size, void *record);

// Runs call(context) into full when the call is sound, and hands the host
// the part of full that its record holds. False, the call not made, for a
// bad call: a null or too small record, or (bad not null) a call that is
// refused for that reason.
bool RunChecked(dvemu_call call, void *context, const char *bad, dvemu_outcome *outcome, dvemu_outcome *full);

// A copy out of one of the thread's texts, checked; missing is the refusal
// when bytes is null.
int32_t CopyChecked(const std::string *bytes, const char *missing, char *buffer, int32_t capacity);

// A conversion of the control API: bytes with a length in, copied out.
int32_t ConvertOut(bool (*convert)(const std::string &, std::string *), const char *in, int32_t length, char *buffer,
                   int32_t capacity);

}  // namespace engine

#endif
