// The lines that the runner prints for a child that ended, or ran past its
// limit, while the library's start-up or clean-up code ran: the loading
// and unloading families' own, which only the runner sees happen.
#ifndef VEMU_CHECK_LOAD_LINES_H
#define VEMU_CHECK_LOAD_LINES_H

#include <string>

#include "catalog.h"

extern const Message kStartUpEnding, kCutShort, kStartUpTimeLimit;
extern const Message kCleanUpEnding, kCleanUpTimeLimit;

#endif
