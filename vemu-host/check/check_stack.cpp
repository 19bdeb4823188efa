// The caller's state: each export with the stack balanced (a cdecl one
// leaves its arguments) and the rest of the caller's state kept.
#include "calls.h"
#include "catalog.h"
#include "effect_words.h"
#include "endings.h"
#include "families.h"

namespace {

const Message kExportFailed = {"stack", "‹EXPORT› failed: ‹FAULT›", "let no fault leave an export", kWindowsOnly};
const Message *const kEntries[] = {&kExportFailed};

// ImportVemuFunction's own faults are the registration check's: here it
// counts only for the state it leaves.
const int kImportVemuFunction = 3;

}  // namespace

const MessageGroup kStackMessages = Group(kEntries);

// A line of its own for all four exports, problems joined.
CheckLine CheckStack(Run *run)
{
    const dvemu::Plugin &plugin = run->plugin;
    const void *exports[] = {Address(plugin.require), Address(plugin.version), Address(plugin.info),
                             Address(plugin.import_functions)};
    std::vector<std::string> problems, remedies;
    for (int i = 0; i < 4; ++i) {
        dvemu::Reset();
        MeasuredCall call = {exports[i], {0, 0}, kExports[i].argument_bytes / 4};
        const std::string name = kExports[i].name;
        // Each is called as the engine calls it first: PluginInfo with a
        // null buffer and no room, for its length.
        const bool takes_buffer = kExports[i].argument_bytes > 0;
        Ending ended = Measure(run, name + (takes_buffer ? "(null, 0)" : "()"), &call);
        std::string line, remedy;
        if (ended.kind != Ending::kReturned && i != kImportVemuFunction) {
            problems.push_back(Fill(kExportFailed.line, {{"EXPORT", name}, {"FAULT", FailureWords(ended)}}));
            remedies.push_back(kExportFailed.remedy);
        } else if (DescribeEffect(call.effect, name, &line, &remedy)) {
            problems.push_back(line);
            remedies.push_back(remedy);
        }
    }
    // The effects are this check's own line, not an overruling one.
    run->state_line = CheckLine{CheckLine::kPassed, "", ""};
    dvemu::Reset();
    if (!problems.empty()) {
        std::string message, remedy;
        for (size_t i = 0; i < problems.size(); ++i) {
            message += (i == 0 ? "" : "; ") + problems[i];
            remedy += (i == 0 ? "" : "; ") + remedies[i];
        }
        return {CheckLine::kFailed, message, remedy};
    }
    return {CheckLine::kPassed, "the four exports return with the stack balanced (stdcall)", ""};
}
