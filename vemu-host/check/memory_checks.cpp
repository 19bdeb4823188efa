#include "memory_checks.h"

#include <stdio.h>
#include <string.h>

#include "calls.h"
#include "catalog.h"
#include "dvemu_control.h"
#include "host_output.h"
#include "memory_watch.h"

namespace {

const Message kCodeChanged = {
    kAnyCheck, "‹CALL› changed ‹N BYTES› of the host's code, the first at ‹PLACE›",
    "patch none of the host's or the engine's code: every later call into it runs what the plugin wrote instead",
    kBothPlatforms};
const Message *const kEntries[] = {&kCodeChanged};

// The host's code as it was before the plugin's first instruction, range by
// range: vemu-host's own and the engine library's.
struct CodeCopy {
    CodeRange range;
    std::string bytes;
};
std::vector<CodeCopy> *host_code = nullptr;

std::string Place(uintptr_t address)
{
    const CodePlace place = PlaceOfCode(address);
    char offset[24];
    snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(place.offset));
    const std::string module = place.module.empty() ? "an unnamed module" : place.module;
    if (place.symbol.empty()) return module + offset;
    return place.symbol + offset + " (" + module + ")";
}

}  // namespace

const MessageGroup kMemoryMessages = Group(kEntries);

void WatchMemory()
{
    if (host_code != nullptr) return;
    host_code = new std::vector<CodeCopy>();
    const std::vector<const void *> inside = {reinterpret_cast<const void *>(&WatchMemory),
                                              reinterpret_cast<const void *>(&dvemu_call_count)};
    for (const CodeRange &range : CodeOfModules(inside))
        host_code->push_back({range, std::string(reinterpret_cast<const char *>(range.start), range.size)});
}

void CompareMemory(Run *run)
{
    if (host_code == nullptr) return;
    for (const CodeCopy &copy : *host_code) {
        const char *now = reinterpret_cast<const char *>(copy.range.start);
        if (memcmp(now, copy.bytes.data(), copy.range.size) == 0) continue;
        size_t first = copy.range.size, last = 0, changed = 0;
        for (size_t i = 0; i < copy.range.size; ++i)
            if (now[i] != copy.bytes[i]) {
                if (first == copy.range.size) first = i;
                last = i;
                ++changed;
            }
        if (run->memory_line.mark != CheckLine::kFailed)
            run->memory_line = {CheckLine::kFailed,
                                Fill(kCodeChanged.line, {{"CALL", Shown(run->call)},
                                                         {"N BYTES", Plural(changed, "byte")},
                                                         {"PLACE", Place(copy.range.start + first)}}),
                                kCodeChanged.remedy};
        WriteCode(copy.range.start + first, copy.bytes.data() + first, last + 1 - first);
    }
}
