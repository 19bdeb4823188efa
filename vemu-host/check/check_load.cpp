// The checks of loading the plugin and of the two numbers that a host
// reads first; and the lines of a child that ended while the library's
// start-up code ran.
#include <stdio.h>

#include "after_unload.h"
#include "calls.h"
#include "catalog.h"
#include "endings.h"
#include "engine_calls.h"
#include "families.h"
#include "fault_guard.h"
#include "fault_place.h"
#include "files.h"
#include "host_output.h"
#include "library.h"
#include "load_lines.h"

#if defined(_WIN32)
const char kStartUpCode[] = "DllMain on DLL_PROCESS_ATTACH, and its constructors";
const char kThreadAttachCode[] = "DllMain on DLL_THREAD_ATTACH, and its TLS callbacks";
// The call that runs it, named so that a line made of it, by the runner
// too, says whose code it is.
const char kThreadStart[] =
    "starting a thread with the plugin loaded (DllMain on DLL_THREAD_ATTACH, and its TLS callbacks)";
#else
const char kStartUpCode[] = "its constructors";
const char kThreadAttachCode[] = "";
const char kThreadStart[] = "starting a thread with the plugin loaded";
#endif

#define VEMU_IN_START_UP_CODE ", in its start-up code"

namespace {

const Message kNoExport = {"loads", "no export ‹NAME›", "export the four functions by their plain names",
                           kBothPlatforms};
const Message kLoaderError = {"loads", "cannot load ‹PATH›: ‹REASON›",
                              "build it as a library of this platform, with every library it needs beside it",
                              kBothPlatforms};
const Message kStartUpFailed = {"loads", "cannot load ‹PATH›: ‹REASON›" VEMU_IN_START_UP_CODE,
                                "let its start-up code (‹START-UP CODE›) return without a fault: " VEMU_DEBUGGER_SUFFIX,
                                kWindowsOnly};

const char kRelocatable[] =
    "keep its relocations and link it with a dynamic base (-Wl,--dynamicbase, never /FIXED), so that the loader can "
    "move it";
const Message kFixedBaseTaken = {"loads",
                                 "it must be mapped at ‹BASE›, where ‹LIBRARY› lies already, and has no relocations "
                                 "that would let the loader move it",
                                 kRelocatable, kWindowsOnly};
const Message kFixedBaseMemory = {"loads",
                                  "it must be mapped at ‹BASE›, where the process has memory already, and has no "
                                  "relocations that would let the loader move it",
                                  kRelocatable, kWindowsOnly};
// Wine's loader catches a fault there and the thread goes on; Windows'
// does not, and the fault ends the process (a line of the runner's).
const Message kThreadAttachFault = {
    "loads",
    "‹FAULT› in DllMain on DLL_THREAD_ATTACH or a TLS callback as a thread started; Wine's loader caught it, "
    "Windows' would not",
    "let its thread-attach code (DllMain on DLL_THREAD_ATTACH, and its TLS callbacks) return without a "
    "fault: " VEMU_DEBUGGER_SUFFIX,
    kWindowsOnly};

const Message kRequireBelow1 = {"version", "PluginRequire returned ‹N›, below 1",
                                "return the version of the engine's interface that it needs, 1 or more",
                                kBothPlatforms};
const Message kVersionBelow1 = {"version", "PluginVersion returned ‹N›, below 1",
                                "return the plugin's version, 1 or more", kBothPlatforms};

const Message *const kLoadEntries[] = {&kNoExport,        &kLoaderError,      &kFixedBaseTaken,
                                       &kFixedBaseMemory, &kStartUpFailed,    &kStartUpEnding,
                                       &kCutShort,        &kStartUpTimeLimit, &kThreadAttachFault};

// A base that is taken, and no relocations: Windows' loader refuses it
// (ERROR_INVALID_ADDRESS), and Wine's maps it elsewhere unmoved, where its
// start-up code faults. A passed line when neither can happen.
CheckLine FixedBaseTaken(Run *run)
{
    const pe::Image &image = PluginImage(run);
    std::string library;
    if (!pe::IsX86Dll(image) || image.relocatable || RangeFree(image.image_base, image.image_size, &library))
        return {CheckLine::kPassed, "", ""};
    char base[16];
    snprintf(base, sizeof base, "0x%08x", static_cast<unsigned>(image.image_base));
    if (library.empty()) return {CheckLine::kFailed, Fill(kFixedBaseMemory.line, {{"BASE", base}}), kRelocatable};
    return {CheckLine::kFailed, Fill(kFixedBaseTaken.line, {{"BASE", base}, {"LIBRARY", Escaped(FileName(library))}}),
            kRelocatable};
}

// A thread's start and end with the plugin loaded, which runs its
// thread-attach code: a fault there that the loader caught, as a line.
CheckLine ThreadAttachFailed(Run *run)
{
    if (!kPluginsArePeFiles) return {CheckLine::kPassed, "", ""};
    Calling(run, kThreadStart);
    WatchFaults();
    StartAndJoinThread();
    uint32_t caught = FaultsSeen();
    if (caught == 0) return {CheckLine::kPassed, "", ""};
    Ending fault;
    fault.kind = KindOfException(caught);
    fault.exception = caught;
    return {CheckLine::kFailed, Fill(kThreadAttachFault.line, {{"FAULT", FailureWords(fault)}}),
            kThreadAttachFault.remedy};
}
const Message *const kVersionEntries[] = {&kRequireBelow1, &kVersionBelow1};

enum class LoadFailure {
    kOther,
    kNoExport,       // one of the four exports is missing
    kStartUpFailed,  // Windows: DllMain faulted or returned FALSE (error 998, 1114)
};

// What the engine's load error (UTF-8) says, until the engine hands out its
// reasons typed: a missing export, and the system's errors for a DllMain
// whose fault the loader caught (ERROR_NOACCESS, 998) or that returned FALSE
// (ERROR_DLL_INIT_FAILED, 1114).
LoadFailure WhyNotLoaded(const std::string &message)
{
    if (message.compare(0, 10, "no export ") == 0) return LoadFailure::kNoExport;
    if (message.find("(error 998)") != std::string::npos || message.find("(error 1114)") != std::string::npos)
        return LoadFailure::kStartUpFailed;
    return LoadFailure::kOther;
}

}  // namespace

const Message kStartUpEnding = {
    kAnyCheck, "‹ENDING› in the library's start-up code, while ‹CALL›",
    "let its start-up code (‹START-UP CODE›) return without a fault or an exit: " VEMU_DEBUGGER_SUFFIX, kBothPlatforms};
const Message kCutShort = {kAnyCheck, "‹ENDING› in ‹CALL›", "the file is cut short (‹WHERE›): build it again",
                           kNativeOnly};
const Message kStartUpTimeLimit = {kAnyCheck, "‹CALL› did not return within ‹S› s",
                                   "let its start-up code (‹START-UP CODE›) return: no endless loop, no wait for a "
                                   "thread or a lock (--timeout SECONDS sets the limit)",
                                   kBothPlatforms};

const MessageGroup kLoadMessages = Group(kLoadEntries);
const MessageGroup kVersionMessages = Group(kVersionEntries);

CheckLine CheckLoad(Run *run)
{
    NoteThreadsBefore(run);
    if (kPluginsArePeFiles) {
        CheckLine fixed = FixedBaseTaken(run);
        if (fixed.mark != CheckLine::kPassed) return fixed;
    }
    Calling(run, "loading the plugin");
    std::string message;
    const int32_t engine_calls = EngineCallsBefore();
    bool loaded = dvemu::LoadPlugin(run->path, &run->plugin, &message);
    NoteEngineCalls(run, engine_calls, EngineCaller::kStartUp, nullptr);
    if (loaded) {
        NotePlugin(run->plugin);
        CheckLine attach = ThreadAttachFailed(run);
        if (attach.mark != CheckLine::kPassed) return attach;
        return {CheckLine::kPassed, "through the stand-in engine", ""};
    }
    // The system's loader catches what DllMain raises, or hears its FALSE,
    // and fails the load: the file's checks found the file itself sound.
    switch (WhyNotLoaded(message)) {
        case LoadFailure::kStartUpFailed:
            return {CheckLine::kFailed, Escaped(message) + VEMU_IN_START_UP_CODE,
                    Fill(kStartUpFailed.remedy, {{"START-UP CODE", kStartUpCode}})};
        case LoadFailure::kNoExport:
            return {CheckLine::kFailed, Escaped(message), kNoExport.remedy};
        default:
            return {CheckLine::kFailed, Escaped(message), kLoaderError.remedy};
    }
}

// The two numbers that a host reads first: each 1 or more.
CheckLine CheckVersion(Run *run)
{
    struct Answer {
        const char *name;
        const void *function;
        const Message *below;
    };
    const Answer answers[] = {
        {"PluginRequire", Address(run->plugin.require), &kRequireBelow1},
        {"PluginVersion", Address(run->plugin.version), &kVersionBelow1},
    };
    std::string values, problems, remedies;
    for (const Answer &answer : answers) {
        const std::string shown = std::string(answer.name) + "()";
        int32_t value = 0;
        Ending ended = CallExport(run, answer.function, shown, &value);
        if (ended.kind != Ending::kReturned) return CallFailed(shown, ended);
        values += (values.empty() ? "" : ", ") + std::string(answer.name) + " " + std::to_string(value);
        if (value >= 1) continue;
        problems += (problems.empty() ? "" : "; ") + Fill(answer.below->line, {{"N", std::to_string(value)}});
        remedies += (remedies.empty() ? "" : "; ") + std::string(answer.below->remedy);
    }
    if (!problems.empty()) return {CheckLine::kFailed, problems, remedies};
    return {CheckLine::kPassed, values, ""};
}
