// check's catalog: every ✗ line that check can print and its remedy, each
// written once as a template (message_template.h) beside the check that
// prints it, and gathered here in the order of the pages' table, for
// `check --messages` and for the pages to be held against.
#ifndef VEMU_CHECK_CATALOG_H
#define VEMU_CHECK_CATALOG_H

#include <string>

#include "check_command.h"
#include "message_template.h"

// Where an entry can be printed.
enum MessagePlatforms { kNativeOnly = 1, kWindowsOnly = 2, kBothPlatforms = 3 };

// One entry: the check that prints it (‹CHECK› for one that any check
// calling the plugin can print), the line and the remedy as templates, and
// whether it is a ✗ or a warning (!).
struct Message {
    const char *row;
    const char *line;
    const char *remedy;
    MessagePlatforms platforms;
    CheckLine::Mark verdict = CheckLine::kFailed;
};

// The row of the entries that any check calling the plugin can print.
extern const char kAnyCheck[];

// The end of a remedy for a fault that a debugger finds.
#define VEMU_DEBUGGER_SUFFIX "run `vemu-host check --in-process` under a debugger to see where"

// A group of entries, as one unit lists them.
struct MessageGroup {
    const Message *const *entries;
    int count;
};
template <int N>
constexpr MessageGroup Group(const Message *const (&entries)[N])
{
    return {entries, N};
}

// The groups of each unit, in the table's order (catalog.cpp).
extern const MessageGroup kFileMessages, kLoadMessages, kStartUpEndingMessages, kStackEffectMessages, kStackMessages,
    kVersionMessages, kInfoMessages, kRegistrationMessages, kRefusalMessages, kUnloadMessages, kCallFailedMessages,
    kStateEffectMessages, kFrameEffectMessages, kMemoryMessages, kWorldMessages, kHandleMessages, kEngineCallMessages,
    kLimitMessages, kProcessEndingMessages, kGrowthMessages, kFaultEndingMessages, kChildMessages;

// A failed line made from its entry, the placeholders filled.
inline CheckLine Failed(const Message &entry, std::initializer_list<Placeholder> values)
{
    return {CheckLine::kFailed, Fill(entry.line, values), entry.remedy};
}

// Prints the catalog: `✗ ROW: LINE: REMEDY (PLATFORMS)` a line (`!` for a
// warning), or as JSON.
int PrintMessages(bool json);

// A string as a JSON string: ", \ and controls escaped, other bytes as
// they are.
std::string Json(const std::string &text);

#endif
