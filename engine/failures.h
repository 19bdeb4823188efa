// Failure injection: which engine call is to fail, and how. A rule set with
// dvemu_fail_call counts the calls of one function and fails the nth alone
// (or every one); a refused tag fails vemu_check_tag for that tag.
#ifndef VEMU_ENGINE_FAILURES_H
#define VEMU_ENGINE_FAILURES_H

#include <stdint.h>

#include "state.h"

namespace engine {

// The nine engine functions' names, in the interface header's order, and
// their indexes there.
extern const char *const kFunctionNames[9];
enum EngineFunction {
    kCheckTag,
    kAddFunction,
    kVarNew,
    kInt2Var,
    kStr2Var,
    kBin2Var,
    kVar2Int,
    kVar2Str,
    kGetFuncArg,
};

inline bool KnownFailure(int32_t failure)
{
    return failure >= DVEMU_RAISE && failure <= DVEMU_HANDLED_INSIDE;
}

// Counts the call against the function's rule; the failure if it is due.
inline const Failure *Due(State &s, const char *function)
{
    // Most calls meet no rule; this spares them a name lookup.
    if (s.failures.empty()) return nullptr;
    auto it = s.failures.find(function);
    if (it == s.failures.end()) return nullptr;
    FailureRule &rule = it->second;
    ++rule.calls;
    return rule.nth == 0 || rule.calls == rule.nth ? &rule.failure : nullptr;
}

// How vemu_check_tag refuses the tag, if it does.
const Failure *TagRefusal(State &s, int32_t tag);

// Replaces the function's rule; false for a name that is none of the nine.
bool SetRule(State &s, const char *function, int32_t nth, Failure failure);

}  // namespace engine

#endif
