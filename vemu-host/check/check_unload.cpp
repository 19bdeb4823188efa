// Unloading the plugin, last, as a host ends: the engine's unload and the
// exports check's own handle, after which the library's clean-up code has
// run; the threads that it leaves running; and what is left pointing into
// its unmapped code: read where the system shows it, then found by
// exercising the host's world with the old range kept inaccessible.
#include <stdio.h>

#include <algorithm>

#include "after_unload.h"
#include "calls.h"
#include "catalog.h"
#include "endings.h"
#include "engine_calls.h"
#include "families.h"
#include "fault_guard.h"
#include "host_output.h"
#include "library.h"
#include "load_lines.h"
#include "records.h"

#if defined(_WIN32)
const char kCleanUpCode[] = "DllMain on DLL_PROCESS_DETACH, its destructors and atexit handlers";
#else
const char kCleanUpCode[] = "its destructors and atexit handlers";
#endif

namespace {

// How long the threads that started while the plugin was loaded have, in
// all, to show where they run: a share of the default time limit, which the
// parent holds the whole child to.
const double kThreadAnswerSeconds = 1;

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

const char kUndoRegistrations[] =
    "before its library is unloaded, undo every registration that it made with the system or another library: "
    "signal handlers, exception handlers, timers, thread-exit, fork and exit callbacks";
const Message kHandlerLeft = {"unloads",
                              "the handler of ‹SIGNAL› still points into the unloaded plugin's code, at its offset "
                              "‹OFFSET›",
                              "restore the handler that it replaced before its library is unloaded: the host dies "
                              "when the signal comes",
                              kNativeOnly};
const Message kFilterLeft = {"unloads",
                             "the unhandled-exception filter still points into the unloaded plugin's code, at its "
                             "offset ‹OFFSET›",
                             "restore the filter that SetUnhandledExceptionFilter gave back before its library is "
                             "unloaded: the host dies at its next unhandled exception",
                             kWindowsOnly};
const Message kTimersLeft = {"unloads",
                             "‹N TIMERS› armed while the plugin was loaded ‹ARE› still armed after its unload, the "
                             "next to fire in ‹S› s",
                             "delete every timer that it arms (timer_delete) before its library is unloaded",
                             kNativeOnly};
const Message kRanInto = {"unloads", "‹WHEN›, ‹WAY› ran into the unloaded plugin's code, at its offset ‹OFFSET›",
                          kUndoRegistrations, kBothPlatforms};

const Message *const kEntries[] = {&kCleanUpEnding, &kFaultCaught, &kCleanUpTimeLimit, &kHandlerLeft, &kFilterLeft,
                                   &kTimersLeft,    &kThreadsLeft, &kStaysMapped,      &kRanInto,     &kUnknownHandle};

std::string Offset(uintptr_t address, const CodeRange &range)
{
    return HexNumber(address - range.start);
}

std::string SignalName(int signal)
{
    const char *name = SignalAbbreviation(signal);
    return std::string("SIG") + (name != nullptr ? name : std::to_string(signal));
}

// What was being exercised when the fault came, and what runs there.
struct Way {
    std::string when, what;
};
Way WayOf(const RangeFault &fault)
{
    switch (fault.phase) {
        case Exercise::kException:
#if defined(_WIN32)
            return {"as an exception was raised and handled", "a vectored exception or continue handler"};
#else
            return {"as an exception was thrown and caught", "its unwinding"};
#endif
        case Exercise::kSignal:
            return {"as " + SignalName(fault.signal) + " came", "its handler"};
        case Exercise::kThreadEnd:
            return {"as a thread started and ended", "a thread-exit callback, TLS callback or key destructor"};
        case Exercise::kTimers:
            return {"in the wait for the timers and pool work", "a timer's or thread pool's callback"};
        case Exercise::kFork:
            return {"as the process forked", "a fork handler (pthread_atfork)"};
        case Exercise::kExitThreadEnd:
            return {"as the main thread ended", "a key destructor or thread_local destructor"};
        case Exercise::kExit:
#if defined(_WIN32)
            return {"as the process exited", "an exit handler of the C runtime's (atexit, _onexit)"};
#else
            return {"as the process exited", "an exit handler (atexit, on_exit) or static destructor"};
#endif
        case Exercise::kExitEnd:
            return {"as the process ended", "a fiber-local storage callback or DllMain on DLL_PROCESS_DETACH"};
        case Exercise::kNone:
            break;
    }
    return {"after the unload", "a callback"};
}

// The exercise's share of the time limit, for the timers' wait and the
// exit path: the rest is the unload's, before it.
double ExerciseWait(const Run &run)
{
    return run.limit * 0.4;
}

// What the system lets one read of what is left, then the exercise; the
// first thing found, or a passed line.
CheckLine LeftPointingInto(Run *run, const CodeRange &range)
{
    for (const HandlerLeft &left : HandlersInto(range)) {
        const Message &entry = left.signal > 0 ? kHandlerLeft : kFilterLeft;
        return {CheckLine::kFailed,
                Fill(entry.line, {{"SIGNAL", SignalName(left.signal)}, {"OFFSET", Offset(left.address, range)}}),
                entry.remedy};
    }
    const double wait = ExerciseWait(*run);
    std::vector<ArmedTimer> armed = ArmedTimers(run->timers_before);
    double next = -1;
    size_t beyond = 0;
    // One that calls a function in a thread calls the plugin's, which the
    // wait cannot watch; one that sends a signal is watched if it is due
    // within the wait.
    for (const ArmedTimer &timer : armed)
        if (timer.in_thread || timer.seconds > wait) {
            ++beyond;
            if (next < 0 || timer.seconds < next) next = timer.seconds;
        }
    if (beyond > 0) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.1f", next);
        return {CheckLine::kFailed,
                Fill(kTimersLeft.line,
                     {{"N TIMERS", Plural(beyond, "timer")}, {"ARE", beyond == 1 ? "is" : "are"}, {"S", seconds}}),
                kTimersLeft.remedy};
    }
    return {CheckLine::kPassed, "", ""};
}

// Where the process's own exit is watched: the line of what runs into
// the range, sent as the exit path faults there.
CodeRange exit_range = {0, 0};
RecordWriter *exit_records = nullptr;

CheckLine RanInto(const RangeFault &fault, const CodeRange &range)
{
    const Way way = WayOf(fault);
    return {CheckLine::kFailed,
            Fill(kRanInto.line, {{"WHEN", way.when}, {"WAY", way.what}, {"OFFSET", Offset(fault.address, range)}}),
            kRanInto.remedy};
}

void ReportExitFault(const RangeFault &fault)
{
    if (exit_records != nullptr) exit_records->Line(RanInto(fault, exit_range));
}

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
    const CodeRange range = LibraryRange(code);
    uintptr_t first = 0, end = 0;
    bool spanned = LibrarySpan(code, &first, &end);
    WatchFaults();
    const int32_t engine_calls = EngineCallsBefore();
    bool unloaded = dvemu::UnloadPlugin(&run->plugin);
    CloseLibrary(run->library);
    NoteEngineCalls(run, engine_calls, EngineCaller::kCleanUp, nullptr);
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
    // What the system shows left pointing into the old range, kept
    // inaccessible for the rest of the process; a library that stayed
    // mapped has nothing to point into.
    const bool reserved = !StillMapped(code) && ReserveRange(range);
    if (reserved) {
        CheckLine read = LeftPointingInto(run, range);
        if (read.mark == CheckLine::kFailed) return read;
    }
    // A thread that outlives the library's code dies, with the host, as
    // soon as it runs on; one that holds the library keeps it mapped. A
    // thread is the plugin's by where it started or runs: the system's and
    // the C runtime's helpers that its calls started are not.
    if (StillMapped(code))
        return {kStaysMapped.verdict, kStaysMapped.line, Fill(kStaysMapped.remedy, {{"PINS", kPins}})};
    size_t left = 0;
    if (run->threads_known && spanned) {
        std::vector<uint64_t> started;
        for (uint64_t id : ThreadIds())
            if (std::find(run->threads_before.begin(), run->threads_before.end(), id) == run->threads_before.end())
                started.push_back(id);
        if (!started.empty()) left = ThreadsIn(first, end, started, kThreadAnswerSeconds).size();
    }
    if (left > 0)
        return {CheckLine::kFailed,
                Fill(kThreadsLeft.line, {{"N THREADS", Plural(left, "thread")}, {"RUN", left == 1 ? "runs" : "run"}}),
                kThreadsLeft.remedy};
    if (reserved) {
        const RangeFault fault = ExerciseAfterUnload(range, run->timers_before, ExerciseWait(*run));
        if (fault.phase != Exercise::kNone) return RanInto(fault, range);
        // Where only the child's own exit runs the exit path, its line
        // waits for that exit.
        exit_range = range;
        exit_records = run->records;
        run->line_held = run->records != nullptr && WatchTheExit(range, ReportExitFault);
    }
    return {CheckLine::kPassed, "through the stand-in engine, its clean-up code returned", ""};
}
