/*
 * Turns engine calls that a plugin makes at a forbidden time or on a forbidden thread into one
 * failed line on the Run. A caller takes the count from EngineCallsBefore, runs the plugin's code,
 * and hands that count to NoteEngineCalls, which reads the first call logged since. Calls from
 * other threads have a log of their own, and the Run remembers how much of it has been seen. Both
 * paths end in Note, which keeps the first failure.
 */
#include "engine_calls.h"

#include "catalog.h"
#include "dvemu_control.h"
#include "families.h"

namespace {

// Opens all four remedies; each entry continues it with a colon and its own reason.
#define VEMU_ONLY_WHERE_READY \
    "call the engine only from ImportVemuFunction and the script functions' callbacks, on the thread that calls them"
const Message kFromStartUp = {kAnyCheck, "‹FUNCTION› from the library's start-up code",
                              VEMU_ONLY_WHERE_READY
                              ": a host loads the library, running ‹START-UP CODE›, before it has "
                              "made the engine ready for the plugin",
                              kBothPlatforms};
const Message kFromCleanUp = {"unloads", "‹FUNCTION› from the library's clean-up code",
                              VEMU_ONLY_WHERE_READY
                              ": a host unloads the library, running ‹CLEAN-UP CODE›, once its scripts are done with "
                              "the plugin, when its engine may be gone already",
                              kBothPlatforms};
const Message kFromExport = {kAnyCheck, "‹FUNCTION› from ‹EXPORT›",
                             VEMU_ONLY_WHERE_READY
                             ": a host asks PluginRequire, PluginVersion and PluginInfo before "
                             "its engine is ready, and what they make there lands in no script's state",
                             kBothPlatforms};
const Message kFromThread = {kAnyCheck, "‹FUNCTION› from a thread other than the host's",
                             VEMU_ONLY_WHERE_READY
                             ": each thread has an engine of its own, so another thread's call "
                             "lands in an engine that no script reads, or races the host's",
                             kBothPlatforms};
const Message *const kEntries[] = {&kFromStartUp, &kFromCleanUp, &kFromExport, &kFromThread};

std::string FunctionName(int32_t index)
{
    const char *name = dvemu_engine_function(index);
    return name != nullptr ? name : "an engine function";
}

void Note(Run *run, const Message &entry, const std::string &function, const char *export_name)
{
    // A later call must not replace the line already noted, which names the first misplaced call.
    if (run->engine_line.mark == CheckLine::kFailed) return;
    // Only kFromExport has ‹EXPORT›, so an empty string does for the others when the name is null.
    run->engine_line = {
        CheckLine::kFailed,
        Fill(entry.line, {{"FUNCTION", function}, {"EXPORT", export_name != nullptr ? export_name : ""}}),
        Fill(entry.remedy, {{"START-UP CODE", kStartUpCode}, {"CLEAN-UP CODE", kCleanUpCode}})};
}

}  // namespace

const MessageGroup kEngineCallMessages = Group(kEntries);

int32_t EngineCallsBefore()
{
    return dvemu_call_count();
}

void NoteEngineCalls(Run *run, int32_t before, EngineCaller caller, const char *export_name)
{
    // An export passed without a name is not reported at all.
    if (caller == EngineCaller::kExport && export_name == nullptr) return;
    if (dvemu_call_count() <= before) return;
    dvemu_call_entry entry = {};
    entry.size = sizeof entry;
    // The count taken before is also the index of the first new call: with 3 before and 5 now,
    // entry 3 is read.
    if (dvemu_call_entry_at(before, &entry) != 0) return;
    const Message &from = caller == EngineCaller::kStartUp   ? kFromStartUp
                          : caller == EngineCaller::kCleanUp ? kFromCleanUp
                                                             : kFromExport;
    Note(run, from, FunctionName(entry.function), export_name);
}

void NoteForeignEngineCalls(Run *run)
{
    int32_t count = dvemu_foreign_call_count();
    if (count <= run->foreign_calls_seen) return;
    dvemu_call_entry entry = {};
    entry.size = sizeof entry;
    if (dvemu_foreign_call_entry_at(run->foreign_calls_seen, &entry) == 0)
        Note(run, kFromThread, FunctionName(entry.function), nullptr);
    // Moves past all new calls, even when none could be read, so that the next call of this
    // function looks only at later ones.
    run->foreign_calls_seen = count;
}
