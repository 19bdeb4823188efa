// The catalog's groups in the order of the pages' table, and its printing.
#include "catalog.h"

#include <stdio.h>

// The extern declaration in catalog.h gives this const array external linkage; without that
// include it would be private to this unit and the others could not link to it.
const char kAnyCheck[] = "‹CHECK›";

namespace {

// This order is the order of printing, and a group's entries are printed only if it is listed
// here.
const MessageGroup *const kGroups[] = {
    &kFileMessages,        &kLoadMessages,         &kStackEffectMessages,   &kStackMessages,  &kVersionMessages,
    &kInfoMessages,        &kRegistrationMessages, &kRefusalMessages,       &kUnloadMessages, &kCallFailedMessages,
    &kStateEffectMessages, &kFrameEffectMessages,  &kMemoryMessages,        &kWorldMessages,  &kHandleMessages,
    &kEngineCallMessages,  &kLimitMessages,        &kProcessEndingMessages, &kGrowthMessages, &kFaultEndingMessages,
    &kChildMessages,
};

}  // namespace

std::string Json(const std::string &text)
{
    std::string out = "\"";
    // Read as unsigned: where char is signed, a UTF-8 byte such as 0xe2 would be negative, pass
    // the test for < 0x20 and be escaped as a control.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int PrintMessages(bool json)
{
    static const char *const kNames[] = {"native", "windows"};
    bool first = true;
    if (json) printf("[");
    for (const MessageGroup *group : kGroups) {
        for (int i = 0; i < group->count; ++i) {
            const Message &entry = *group->entries[i];
            std::string platforms, listed;
            // p is both the bit in platforms and the index into kNames. kWindowsOnly is 2, so p =
            // 0 is skipped and p = 1 adds "windows"; kBothPlatforms is 3 and gives "native,
            // windows".
            for (int p = 0; p < 2; ++p) {
                if ((entry.platforms & (1 << p)) == 0) continue;
                platforms += std::string(platforms.empty() ? "" : ", ") + kNames[p];
                listed += std::string(listed.empty() ? "" : ", ") + "\"" + kNames[p] + "\"";
            }
            const bool warning = entry.verdict == CheckLine::kWarning;
            if (json)
                printf("%s\n  {\"row\": %s, \"verdict\": \"%s\", \"line\": %s, \"remedy\": %s, \"platforms\": [%s]}",
                       first ? "" : ",", Json(entry.row).c_str(), warning ? "warning" : "failed",
                       Json(entry.line).c_str(), Json(entry.remedy).c_str(), listed.c_str());
            else
                printf("%s %s: %s: %s (%s)\n", warning ? "!" : "\xe2\x9c\x97", entry.row, entry.line, entry.remedy,
                       platforms.c_str());
            // Cleared after an entry and not after a group, so that a comma stands before every
            // JSON object but the very first.
            first = false;
        }
    }
    if (json) printf("\n]\n");
    return 0;
}
