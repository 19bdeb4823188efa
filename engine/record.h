// The call record: one line per engine call, its arguments as the engine
// saw them, its result after an "=", and a failure's mark (!raise, !fault,
// !handled). Lines are built only while recording is on.
#ifndef VEMU_ENGINE_RECORD_H
#define VEMU_ENGINE_RECORD_H

#include <string>

#include "state.h"

namespace engine {

inline std::string Number(long long n)
{
    return std::to_string(n);
}

inline std::string TextOrNull(const char *text)
{
    return text == nullptr ? "null" : Quote(text);
}

inline void Record(State &s, std::string line, const Failure *failure)
{
    static const char *const suffixes[] = {"!raise", "!fault", "!handled"};
    if (failure != nullptr) line += suffixes[static_cast<int>(*failure)];
    s.calls.push_back(std::move(line));
}

// Adds the result to the call's record line.
template <typename Shown>
void Result(State &s, Shown shown)
{
    if (s.recording) s.calls.back() += "=" + shown();
}

}  // namespace engine

#endif
