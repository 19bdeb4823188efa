// Unloading the plugin, last, as a host ends: the engine's unload and the
// exports check's own handle, after which the library's clean-up code has
// run; and the threads that it leaves running.
#include <algorithm>

#include "calls.h"
#include "catalog.h"
#include "endings.h"
#include "families.h"
#include "fault_guard.h"
#include "library.h"
#include "load_lines.h"

#if defined(_WIN32)
const char kCleanUpCode[] = "DllMain on DLL_PROCESS_DETACH, its destructors and atexit handlers";
#else
const char kCleanUpCode[] = "its destructors and atexit handlers";
#endif

namespace {

// What keeps a library mapped past its last handle, as ‹PINS› names it.
#if defined(_WIN32)
const char kPins[] = "a LoadLibrary or GetModuleHandleEx of its own file";
#else
const char kPins[] = "a dlopen of its own file, a thread_local with a destructor";
#endif

const Message kFaultCaught = {"unloads", "‹FAULT› in unloading the plugin, caught by the system's loader",
                              "let its clean-up code (‹CLEAN-UP CODE›) return without a fault: " VEMU_DEBUGGER_SUFFIX,
                              kWindowsOnly};
const Message kThreadsLeft = {
    "unloads", "‹N THREADS› that started while the plugin was loaded still ‹RUN› after its library was unmapped",
    "end every thread that it starts, and see it ended, before the library is unloaded: the host dies as soon as "
    "such a thread runs on",
    kBothPlatforms};
// A sound plugin may keep itself loaded on purpose; a host that unloads it
// and loads it again gets the old library, with its state as it was.
const Message kStaysMapped = {"unloads",
                              "its library stays mapped after its unload through the stand-in engine and the close "
                              "of check's own handle",
                              "let the last handle unload it: no handle of its own left open (‹PINS›); a host that "
                              "unloads it and loads it again gets the old one, as it was left",
                              kBothPlatforms, CheckLine::kWarning};
const Message kUnknownHandle = {"unloads", "the stand-in engine did not know the plugin's handle",
                                "a fault of vemu-host's: report it", kBothPlatforms};

const Message *const kEntries[] = {&kCleanUpEnding, &kFaultCaught, &kCleanUpTimeLimit,
                                   &kThreadsLeft,   &kStaysMapped, &kUnknownHandle};

}  // namespace

const Message kCleanUpEnding = {
    "unloads", "‹ENDING› in unloading the plugin",
    "let its clean-up code (‹CLEAN-UP CODE›) return without a fault or an exit: " VEMU_DEBUGGER_SUFFIX, kBothPlatforms};
const Message kCleanUpTimeLimit = {"unloads", "unloading the plugin did not return within ‹S› s",
                                   "let its clean-up code (‹CLEAN-UP CODE›) return: no endless loop, no wait for a "
                                   "thread or a lock (--timeout SECONDS sets the limit)",
                                   kBothPlatforms};

const MessageGroup kUnloadMessages = Group(kEntries);

CheckLine CheckUnload(Run *run)
{
    Calling(run, "unloading the plugin");
    const void *code = Address(run->plugin.info);
    WatchFaults();
    bool unloaded = dvemu::UnloadPlugin(&run->plugin);
    CloseLibrary(run->library);
    uint32_t caught = FaultsSeen();
    run->library = 0;
    run->plugin = dvemu::Plugin();
    if (!unloaded) return {CheckLine::kFailed, kUnknownHandle.line, kUnknownHandle.remedy};
    if (caught != 0) {
        Ending fault;
        fault.kind = KindOfException(caught);
        fault.exception = caught;
        return {CheckLine::kFailed, Fill(kFaultCaught.line, {{"FAULT", FailureWords(fault)}}),
                Fill(kFaultCaught.remedy, {{"CLEAN-UP CODE", kCleanUpCode}})};
    }
    // A thread that outlives the library's code dies, with the host, as
    // soon as it runs on; one that holds the library keeps it mapped.
    if (StillMapped(code))
        return {kStaysMapped.verdict, kStaysMapped.line, Fill(kStaysMapped.remedy, {{"PINS", kPins}})};
    size_t left = 0;
    if (run->threads_known)
        for (uint64_t id : ThreadIds())
            left += std::find(run->threads_before.begin(), run->threads_before.end(), id) == run->threads_before.end();
    if (left > 0)
        return {CheckLine::kFailed,
                Fill(kThreadsLeft.line, {{"N THREADS", Plural(left, "thread")}, {"RUN", left == 1 ? "runs" : "run"}}),
                kThreadsLeft.remedy};
    return {CheckLine::kPassed, "through the stand-in engine, its clean-up code returned", ""};
}
