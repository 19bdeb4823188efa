// Words for how a call left the caller's state, as the thunk measured it:
// for check's lines and for call's error alike.
#ifndef VEMU_CHECK_EFFECT_WORDS_H
#define VEMU_CHECK_EFFECT_WORDS_H

#include <string>

#include "state_thunk.h"

// The line of a call (shown as call) that left a part changed, and its
// remedy; false when the call kept every part.
bool DescribeEffect(const CallEffect &effect, const std::string &call, std::string *line, std::string *remedy);

#endif
