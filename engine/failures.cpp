/*
 * Stores failure rules per engine function, which Due counts calls against, and looks up the
 * failure a tag is refused with.
 */
#include "failures.h"

#include <string.h>

namespace engine {

const char *const kFunctionNames[9] = {"vemu_check_tag", "vemu_addFunction", "vemu_var_new",
                                       "vemu_int2var",   "vemu_str2var",     "vemu_bin2var",
                                       "vemu_var2int",   "vemu_var2str",     "vemu_getFuncArg"};

const Failure *TagRefusal(State &s, int32_t tag)
{
    auto it = s.refused_tags.find(tag);
    if (it != s.refused_tags.end()) return &it->second;
    // Negative turns this off; otherwise it indexes the table below, so 2 gives kHandledInside,
    // for tags a registered function already holds.
    if (s.taken_tags_failure < 0) return nullptr;
    static const Failure failures[] = {Failure::kRaise, Failure::kFault, Failure::kHandledInside};
    for (const Registered &f : s.functions)
        if (f.tag == tag) return &failures[s.taken_tags_failure];
    return nullptr;
}

bool SetRule(State &s, const char *function, int32_t nth, Failure failure)
{
    for (const char *name : kFunctionNames) {
        if (strcmp(name, function) == 0) {
            // The call count restarts at zero, so nth = 2 fails the second call from now.
            s.failures[name] = FailureRule{nth, 0, failure};
            return true;
        }
    }
    return false;
}

}  // namespace engine
