// The checks that call into the plugin. Each runs in the probe child (or,
// with --in-process, in vemu-host itself), names each call before it makes
// it, and returns one line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "host_output.h"
#include "host_platform.h"
#include "state_thunk.h"

namespace {

// A call through the thunk: what it calls with, what came back and how it
// left the caller's state.
struct MeasuredCall {
    const void *function;
    uintptr_t arguments[2];
    int count;
    int32_t result = 0;
    CallEffect effect = {};
};

void RunMeasured(void *context)
{
    MeasuredCall *call = static_cast<MeasuredCall *>(context);
    call->result = static_cast<int32_t>(CallMeasured(call->function, call->arguments, call->count, &call->effect));
}

// The first call of the current check that handed the engine a handle it
// never gave out, as HandleMisuse shows it; empty while there is none.
std::string handle_misuse;

// The engine records such a handle as foreign:0x..., outside the quotes of
// a text (whose own quotes it escapes).
void NoteHandleMisuse(const std::string &shown)
{
    if (!handle_misuse.empty()) return;
    for (const std::string &line : CallLines()) {
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (quoted || line.compare(i, 8, "foreign:") != 0) continue;
            size_t end = line.find_first_of(",)", i);
            handle_misuse = shown + " called " + line.substr(0, line.find('(')) + " with the handle " +
                            line.substr(i + 8, end - i - 8) + ", which the engine never gave out";
            return;
        }
    }
}

// Calls an export through the thunk, named as shown; empty when it
// returned, else what ended it. The first call of a probe that returns
// with the caller's state changed is the probe's ✗.
std::string Measure(Probe *probe, const std::string &shown, MeasuredCall *call, Outcome *outcome = nullptr)
{
    Calling(probe, shown);
    call->effect = CallEffect();
    Outcome ended = GuardedInvoke(RunMeasured, call);
    if (ReturnedInACopy()) ReportCopy(shown);
    NoteHandleMisuse(shown);
    if (outcome != nullptr) *outcome = ended;
    if (ended.kind == DVEMU_OTHER) probe->faulted = true;
    if (!call->effect.changed.empty() && probe->changed.mark != CheckLine::kFailed)
        probe->changed = {CheckLine::kFailed, shown + " " + call->effect.changed, call->effect.remedy};
    return WhatFailed(ended);
}

template <typename F>
const void *Address(F function)
{
    return reinterpret_cast<const void *>(function);
}

// Calls an export with no arguments, or PluginInfo with a buffer and a
// capacity, and notes one that returned with the caller's state kept (a
// later probe calls only those again, so that it fails for its own fault
// alone); empty when it returned, else what ended it.
std::string CallExport(Probe *probe, const void *function, const std::string &shown, int32_t *result,
                       Outcome *outcome = nullptr, int count = 0, uintptr_t buffer = 0, uintptr_t capacity = 0)
{
    MeasuredCall call = {function, {buffer, capacity}, count};
    std::string failure = Measure(probe, shown, &call, outcome);
    *result = call.result;
    if (failure.empty() && call.effect.changed.empty()) probe->returned.push_back(function);
    return failure;
}

bool HasReturned(const Probe *probe, const void *function)
{
    for (const void *f : probe->returned)
        if (f == function) return true;
    return false;
}

std::string Plural(size_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

CheckLine CallFailed(const std::string &shown, const std::string &failure)
{
    if (failure.rfind("a plugin error whose message cannot be read", 0) == 0)
        return {CheckLine::kFailed, shown + " failed: " + failure,
                "raise it with the address and length of its message, which must read until the error is caught "
                "(vemu_plugin_error.h)"};
    if (failure.find(" sent by kill or raise, not a fault") != std::string::npos)
        return {CheckLine::kFailed, shown + " failed: " + failure,
                std::string("send the host no signal: it is not the plugin's to end: ") + kDebugger};
    return {CheckLine::kFailed, shown + " failed: " + failure,
            std::string("let no fault or foreign exception leave an export: ") + kDebugger};
}

// The bytes of a PluginInfo buffer that are not the fill, counted from
// the first one written before the buffer to the last one after it.
struct Extent {
    size_t before;  // bytes written before buffer[0]
    size_t after;   // bytes written from buffer[0] on, up to the last one
};

// Room on both sides of the buffer: a write this far off is named to the
// byte; one further reaches an inaccessible page, or other memory, first.
const size_t kGuard = 4096;

// The longest description that check takes, and the largest capacity that
// it tries a null buffer with.
const int32_t kMostInfoBytes = 65536;

// The bytes that the buffer is filled with before the first call of each
// capacity and before the second.
const unsigned char kFills[2] = {0xcc, 0x33};

}  // namespace

CheckLine HandleMisuse(const CheckLine &line)
{
    if (handle_misuse.empty()) return line;
    CheckLine failed = {CheckLine::kFailed, handle_misuse,
                        "hand the engine only the handles that it gave out: vemu_var_new's and vemu_getFuncArg's"};
    handle_misuse.clear();
    return failed;
}

// The threads that this process had before the library was first opened
// in it: any more after its unload are the plugin's.
static void NoteThreads(Probe *probe)
{
    if (probe->threads_known) return;
    probe->threads_before = ThreadIds();
    probe->threads_known = true;
}

void Calling(Probe *probe, const std::string &call)
{
    CallEnded(probe);
    if (probe->calling != nullptr) probe->calling(call, probe->context);
    probe->call = call;
    probe->memory = MemoryInUse();
}

// Natively the exports that dlsym finds, before the engine loads it.
CheckLine ProbeNativeExports(Probe *probe)
{
    std::vector<std::string> missing;
    NoteThreads(probe);
    Calling(probe, "opening the library");
    if (!MissingExports(probe->path, &missing, &probe->opened))
        return {CheckLine::kSkipped, "not checked: the library does not open", ""};
    std::string names;
    for (const std::string &name : missing)
        names += (names.empty() ? "" : ", ") + name;
    if (missing.empty())
        return {CheckLine::kPassed, "PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction", ""};
    return {CheckLine::kFailed, "no " + names, "export them with C linkage and default visibility"};
}

CheckLine ProbeLoad(Probe *probe)
{
    std::string error;
    NoteThreads(probe);
    Calling(probe, "loading the plugin");
    if (LoadPlugin(probe->path, &probe->plugin, &error)) return {CheckLine::kPassed, "through the stand-in engine", ""};
    bool no_export = error.compare(0, 10, "no export ") == 0;
    // The system's loader catches what DllMain raises, or hears its FALSE,
    // and fails the load: the PE checks found the file itself sound.
    bool start_up = kPluginsArePeFiles &&
                    (error.find("(error 998)") != std::string::npos || error.find("(error 1114)") != std::string::npos);
    if (start_up)
        return {CheckLine::kFailed, Escaped(error) + ", in its start-up code",
                std::string("let its start-up code (") + kStartUpCode + ") return without a fault: " + kDebugger};
    return {CheckLine::kFailed, Escaped(error),
            no_export ? "export the four functions by their plain names"
                      : "build it as a library of this platform, with every library it needs beside it"};
}

// Last, as a host ends: the engine's unload and the exports check's own
// handle, after which the library's clean-up code has run.
CheckLine ProbeUnload(Probe *probe)
{
    Calling(probe, "unloading the plugin");
    uint32_t caught = 0;
    const void *code = Address(probe->plugin.info);
    int32_t unloaded = UnloadPlugin(probe->plugin.handle, probe->opened, &caught);
    probe->opened = 0;
    probe->plugin = Plugin();
    if (unloaded != 0)
        return {CheckLine::kFailed, "the stand-in engine did not know the plugin's handle",
                "a fault of vemu-host's: report it"};
    if (caught != 0)
        return {CheckLine::kFailed,
                DescribeFault(Outcome{DVEMU_OTHER, caught, std::string()}) +
                    " in unloading the plugin, caught by the system's loader",
                std::string("let its clean-up code (") + kCleanUpCode + ") return without a fault: " + kDebugger};
    // A thread that outlives the library's code dies, with the host, as
    // soon as it runs on; one that holds the library keeps it mapped.
    size_t left = 0;
    if (probe->threads_known && !StillMapped(code))
        for (uint64_t id : ThreadIds())
            left += std::find(probe->threads_before.begin(), probe->threads_before.end(), id) ==
                    probe->threads_before.end();
    if (left > 0)
        return {CheckLine::kFailed,
                Plural(left, "thread") + " that started while the plugin was loaded still " +
                    (left == 1 ? "runs" : "run") + " after its library was unmapped",
                "end every thread that it starts, and see it ended, before the library is unloaded: the host dies "
                "as soon as such a thread runs on"};
    return {CheckLine::kPassed, "through the stand-in engine, its clean-up code returned", ""};
}

// The two numbers that a host reads first: each 1 or more.
CheckLine ProbeVersion(Probe *probe)
{
    struct Answer {
        const char *name;
        const void *function;
        const char *remedy;
    };
    const Answer answers[] = {
        {"PluginRequire", Address(probe->plugin.require),
         "return the version of the engine's interface that it needs, 1 or more"},
        {"PluginVersion", Address(probe->plugin.version), "return the plugin's version, 1 or more"},
    };
    std::string values, problems, remedies;
    for (const Answer &answer : answers) {
        const std::string shown = std::string(answer.name) + "()";
        int32_t value = 0;
        std::string failure = CallExport(probe, answer.function, shown, &value);
        if (!failure.empty()) return CallFailed(shown, failure);
        values += (values.empty() ? "" : ", ") + std::string(answer.name) + " " + std::to_string(value);
        if (value >= 1) continue;
        problems += (problems.empty() ? "" : "; ") + std::string(answer.name) + " returned " + std::to_string(value) +
                    ", below 1";
        remedies += (remedies.empty() ? "" : "; ") + std::string(answer.remedy);
    }
    if (!problems.empty()) return {CheckLine::kFailed, problems, remedies};
    return {CheckLine::kPassed, values, ""};
}

// Each export with the stack balanced (a cdecl one leaves its arguments)
// and the rest of the caller's state kept: a line of its own for all four.
CheckLine ProbeStack(Probe *probe)
{
    const Plugin &plugin = probe->plugin;
    const void *exports[] = {Address(plugin.require), Address(plugin.version), Address(plugin.info),
                             Address(plugin.import_functions)};
    std::vector<std::string> problems, remedies;
    for (int i = 0; i < 4; ++i) {
        dvemu_reset();
        MeasuredCall call = {exports[i], {0, 0}, kExports[i].argument_bytes / 4};
        std::string name = kExports[i].name;
        std::string failure = Measure(probe, name + (i == 2 ? "(null, 0)" : "()"), &call);
        const CallEffect &effect = call.effect;
        if (!failure.empty() && i != 3) {
            problems.push_back(name + " failed: " + failure);
            remedies.push_back("let no fault leave an export");
        } else if (!effect.changed.empty()) {
            problems.push_back(name + " " + effect.changed);
            remedies.push_back(effect.remedy);
        }
    }
    probe->changed = CheckLine{CheckLine::kPassed, "", ""};
    dvemu_reset();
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

// PluginInfo into a buffer with room on both sides, filled twice with two
// different bytes so that whatever the plugin writes shows: with a null
// buffer, or a capacity of 0 or less, it writes nothing; with a capacity
// above 0 it writes at most that many bytes of its description and one
// zero; and it always returns the full length.
static CheckLine InfoCalls(Probe *probe, int32_t length, unsigned char *memory, size_t region)
{
    const void *info = Address(probe->plugin.info);
    unsigned char *buffer = memory + kGuard;
    const size_t room = region - kGuard;
    std::string full;
    // Room to spare, the full length, one byte short, one byte, none.
    std::vector<int32_t> capacities = {length + 16, length};
    if (length - 1 >= 1) capacities.push_back(length - 1);
    if (length - 1 > 1) capacities.push_back(1);
    capacities.insert(capacities.end(), {0, -1});
    for (int32_t capacity : capacities) {
        std::string shown = "PluginInfo(buffer, " + std::to_string(capacity) + ")";
        Extent extent = {0, 0};
        std::string bytes[2];
        // What each call left where the text and its zero belong, fill
        // included: the two calls must leave the same.
        const size_t copied = capacity > 0 ? static_cast<size_t>(capacity < length ? capacity : length) : 0;
        std::string seen[2];
        for (int pass = 0; pass < 2; ++pass) {
            const unsigned char fill = kFills[pass];
            memset(memory, fill, region);
            MeasuredCall call = {info, {reinterpret_cast<uintptr_t>(buffer), static_cast<uintptr_t>(capacity)}, 2};
            std::string failure = Measure(probe, shown, &call);
            if (!failure.empty()) return CallFailed(shown, failure);
            if (call.result != length)
                return {CheckLine::kFailed,
                        shown + " returned " + std::to_string(call.result) + ", not " + std::to_string(length) +
                            " as for a null buffer",
                        "return the description's full length whatever the capacity, not what was copied"};
            size_t first = 0;
            while (first < kGuard && memory[first] == fill)
                ++first;
            size_t last = room;
            while (last > 0 && buffer[last - 1] == fill)
                --last;
            if (kGuard - first > extent.before) extent.before = kGuard - first;
            if (last > extent.after) extent.after = last;
            bytes[pass].assign(reinterpret_cast<char *>(buffer), last);
            if (capacity > 0) seen[pass].assign(reinterpret_cast<char *>(buffer), copied + 1);
        }
        const std::string &written = bytes[0].size() >= bytes[1].size() ? bytes[0] : bytes[1];
        if (extent.before > 0)
            return {CheckLine::kFailed, shown + " wrote " + Plural(extent.before, "byte") + " before the buffer",
                    "write only from buffer[0] on"};
        if (capacity <= 0) {
            if (extent.after == 0) continue;
            return {CheckLine::kFailed, shown + " wrote " + Plural(extent.after, "byte"),
                    "write nothing when the capacity is 0 or less"};
        }
        if (extent.after > copied + 1)
            return {CheckLine::kFailed,
                    shown + " wrote " + std::to_string(extent.after) + " bytes, " +
                        std::to_string(extent.after - copied - 1) + " past " +
                        (copied == static_cast<size_t>(capacity)
                             ? "the " + std::to_string(capacity) + " and the zero it may write"
                             : "the description's " + std::to_string(length) + " bytes and their zero"),
                    "stop after capacity bytes and one zero"};
        size_t zero = written.find('\0');
        // One short of the capacity where the description has more: the
        // capacity taken for the buffer's size.
        if (zero + 1 == copied && copied == static_cast<size_t>(capacity))
            return {CheckLine::kFailed,
                    shown + " ended the text with a zero at buffer[" + std::to_string(zero) + "], one byte short of " +
                        "its capacity of " + std::to_string(capacity),
                    "copy capacity bytes, then the zero: the buffer holds capacity + 1 bytes"};
        if (zero < copied)
            return {CheckLine::kFailed,
                    shown + " ended the text with a zero at buffer[" + std::to_string(zero) + "], inside the " +
                        std::to_string(copied) + " bytes that its length of " + std::to_string(length) + " gives",
                    "return the length of the description that it copies"};
        if (extent.after < copied + 1 || written[copied] != 0)
            return {CheckLine::kFailed,
                    shown + " did not end its " + std::to_string(copied) + " bytes with a zero at buffer[" +
                        std::to_string(copied) + "]",
                    "copy the bytes, then one zero"};
        if (seen[0] != seen[1]) {
            size_t first = 0;
            while (seen[0][first] == seen[1][first])
                ++first;
            if (static_cast<unsigned char>(seen[0][first]) == kFills[0] &&
                static_cast<unsigned char>(seen[1][first]) == kFills[1])
                return {CheckLine::kFailed,
                        shown + " left buffer[" + std::to_string(first) + "] as it was, inside the " +
                            std::to_string(copied) + " bytes that it copies",
                        "copy the bytes, then one zero"};
            return {CheckLine::kFailed,
                    shown + " wrote other bytes on its second call than on its first, from buffer[" +
                        std::to_string(first) + "] on",
                    "give the same description on every call"};
        }
        std::string text = written.substr(0, copied);
        if (full.empty())
            full = text;
        else if (full.compare(0, text.size(), text) != 0)
            return {CheckLine::kFailed, shown + " wrote other bytes than the description's first ones",
                    "copy the same description whatever the capacity"};
    }
    return {
        CheckLine::kPassed,
        "length " + std::to_string(length) + " for a null buffer; at most capacity bytes and a zero: " + Shown(full),
        ""};
}

CheckLine ProbeInfo(Probe *probe)
{
    const void *info = Address(probe->plugin.info);
    int32_t length = 0;
    std::string failure = CallExport(probe, info, "PluginInfo(null, 0)", &length, nullptr, 2);
    if (!failure.empty()) return CallFailed("PluginInfo(null, 0)", failure);
    if (length < 0)
        return {CheckLine::kFailed, "PluginInfo(null, 0) returned " + std::to_string(length) + ", below 0",
                "return the description's length in bytes, without its zero"};
    if (length > kMostInfoBytes)
        return {CheckLine::kFailed,
                "PluginInfo(null, 0) returned " + std::to_string(length) + ", more than the " +
                    std::to_string(kMostInfoBytes) + " bytes that check takes",
                "keep the description within " + std::to_string(kMostInfoBytes) + " bytes"};
    // A null buffer gets nothing whatever the capacity: a write through it
    // faults.
    for (int32_t capacity : {1, 38, kMostInfoBytes}) {
        const std::string shown = "PluginInfo(null, " + std::to_string(capacity) + ")";
        int32_t result = 0;
        Outcome outcome = {};
        failure = CallExport(probe, info, shown, &result, &outcome, 2, 0, static_cast<uintptr_t>(capacity));
        if (outcome.kind == DVEMU_OTHER && failure.compare(0, 16, "access violation") == 0)
            return {CheckLine::kFailed, shown + " failed: " + failure,
                    "a null buffer gets nothing whatever the capacity: write only when the buffer is not null and "
                    "the capacity above 0"};
        if (!failure.empty()) return CallFailed(shown, failure);
        if (result != length)
            return {CheckLine::kFailed,
                    shown + " returned " + std::to_string(result) + ", not " + std::to_string(length) +
                        " as PluginInfo(null, 0)",
                    "return the description's full length on every call, whatever the capacity"};
    }
    // The engine's guarded memory: a write past the room faults at once.
    const size_t region = kGuard + static_cast<size_t>(length) + 17 + kGuard;
    unsigned char *memory = static_cast<unsigned char *>(dvemu_map_guarded(static_cast<int32_t>(region)));
    if (memory == nullptr) return {CheckLine::kSkipped, "not checked: no memory for the buffer", ""};
    CheckLine line = InfoCalls(probe, length, memory, region);
    dvemu_unmap_guarded(memory, static_cast<int32_t>(region));
    return line;
}

namespace {

// The engine calls that decide registration, from the engine's record.
struct Registration {
    bool check;  // vemu_check_tag, else vemu_addFunction
    int32_t tag;
    bool refused;  // a check that the engine refused
    bool null_callback;
    bool null_texts[2];     // the name's, the pattern's
    std::string texts[2];   // CP932, as the engine read them
};

const char *const kTextWords[2] = {"name", "pattern"};

// The longest name or pattern that check takes: far more than a script
// writer types, and still short enough to show on a line.
const size_t kMostTextBytes = 255;
// How much of a longer one a line shows.
const size_t kShownStart = 32;
// How many names a passed line shows: a line for a screen, not a list.
const size_t kShownNames = 8;

// A text of the record at *at: null, or quoted with \xHH escapes, undone.
// False when neither stands there.
bool TakeText(const std::string &line, size_t *at, bool *null, std::string *bytes)
{
    *null = line.compare(*at, 4, "null") == 0;
    if (*null) {
        *at += 4;
        return true;
    }
    if (*at >= line.size() || line[*at] != '"') return false;
    bytes->clear();
    for (size_t i = *at + 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            *at = i + 1;
            return true;
        }
        if (line[i] == '\\' && i + 3 < line.size()) {
            bytes->push_back(static_cast<char>(strtol(line.substr(i + 2, 2).c_str(), nullptr, 16)));
            i += 3;
        } else {
            bytes->push_back(line[i]);
        }
    }
    return false;
}

// The number at the end of a record line's arguments: the tag, for both
// vemu_check_tag(tag,0) and vemu_addFunction(name,pattern,cb,tag); the
// texts are quoted with their bytes escaped, so a comma in one is no end.
std::vector<Registration> RegistrationCalls()
{
    std::vector<Registration> calls;
    for (const std::string &line : CallLines()) {
        bool check = line.compare(0, 15, "vemu_check_tag(") == 0;
        if (!check && line.compare(0, 17, "vemu_addFunction(") != 0) continue;
        size_t open = line.find('('), close = line.rfind(')');
        std::string arguments = line.substr(open + 1, close - open - 1);
        size_t at = check ? 0 : arguments.rfind(',') + 1;
        Registration call = {check, static_cast<int32_t>(strtol(arguments.c_str() + at, nullptr, 10)),
                             line.find("!raise", close) != std::string::npos, false, {false, false}, {}};
        if (!check) {
            call.null_callback = arguments.compare(arguments.rfind(',', at - 2) + 1, 4, "null") == 0;
            size_t from = 0;
            for (int i = 0; i < 2 && TakeText(arguments, &from, &call.null_texts[i], &call.texts[i]); ++i)
                ++from;  // the comma
        }
        calls.push_back(call);
    }
    return calls;
}

// The first bytes of a text, cut where a CP932 character ends.
std::string Start(const std::string &cp932)
{
    size_t end = 0;
    while (end < cp932.size()) {
        unsigned char lead = static_cast<unsigned char>(cp932[end]);
        size_t size = (lead >= 0x81 && lead <= 0x9f) || (lead >= 0xe0 && lead <= 0xfc) ? 2 : 1;
        if (end + size > kShownStart) break;
        end += size;
    }
    return cp932.substr(0, end);
}

const char kTextsRemedy[] = "hand vemu_addFunction a name and a pattern: NUL-terminated CP932 texts, not empty";

// What is wrong with a function's name and pattern as the engine read
// them; a passed line when nothing is.
CheckLine TextsFailed(const Registration &call, const std::string &function)
{
    for (int i = 0; i < 2; ++i) {
        if (call.null_texts[i])
            return {CheckLine::kFailed, function + " was added with a null " + kTextWords[i], kTextsRemedy};
        if (call.texts[i].empty())
            return {CheckLine::kFailed, function + " was added with an empty " + kTextWords[i], kTextsRemedy};
    }
    for (int i = 0; i < 2; ++i)
        if (call.texts[i].size() > kMostTextBytes)
            return {CheckLine::kFailed,
                    std::string("the ") + kTextWords[i] + " of " + function + " is " +
                        std::to_string(call.texts[i].size()) + " bytes long, more than the " +
                        std::to_string(kMostTextBytes) + " that check takes, and starts " + Shown(Start(call.texts[i])),
                    "keep each name and pattern within " + std::to_string(kMostTextBytes) + " bytes"};
    std::string utf8;
    for (int i = 0; i < 2; ++i)
        if (!Cp932ToUtf8(call.texts[i], &utf8))
            return {CheckLine::kFailed,
                    std::string("the ") + kTextWords[i] + " " + Shown(call.texts[i]) + " of function " +
                        Shown(call.texts[0]) + " is not CP932",
                    "write names and patterns in Shift-JIS (CP932)"};
    return {CheckLine::kPassed, "", ""};
}

// Reads a registered text where the plugin keeps it, up to the first byte
// that differs from the engine's copy.
struct ReadAgain {
    const char *at;
    const std::string *registered;
    bool same;
};

void RunReadAgain(void *context)
{
    ReadAgain *read = static_cast<ReadAgain *>(context);
    const std::string &bytes = *read->registered;
    size_t i = 0;
    while (i < bytes.size() && read->at[i] == bytes[i])
        ++i;
    read->same = i == bytes.size() && read->at[i] == 0;
}

// Every registered name and pattern, read again after the call named: each
// as the engine read it at registration, or a failed line.
CheckLine StillAsRegistered(const std::string &after)
{
    const std::vector<Registered> functions = Functions();
    for (size_t f = 0; f < functions.size(); ++f) {
        const char *const at[2] = {functions[f].name_at, functions[f].pattern_at};
        const std::string *const registered[2] = {&functions[f].name, &functions[f].pattern};
        for (int i = 0; i < 2; ++i) {
            if (at[i] == nullptr) continue;
            ReadAgain read = {at[i], registered[i], false};
            Outcome outcome = GuardedInvoke(RunReadAgain, &read);
            std::string text = std::string("the ") + kTextWords[i] + " of function " + std::to_string(f + 1);
            std::string remedy =
                "it must stay valid while registered: hand vemu_addFunction texts that live as long as the library, "
                "not a buffer that is reused or freed";
            if (outcome.kind != DVEMU_RETURNED)
                return {CheckLine::kFailed, text + " no longer reads after " + after + ": " + WhatFailed(outcome),
                        remedy};
            if (!read.same) return {CheckLine::kFailed, text + " changed after " + after, remedy};
        }
    }
    return {CheckLine::kPassed, "", ""};
}

}  // namespace

// ImportVemuFunction against the engine's record: each vemu_addFunction
// right after a vemu_check_tag of its own tag, a callback for each, names
// and patterns that are CP932 texts of a sensible length, one name per
// function; and each name and pattern as registered once it has returned
// and once each of the other exports has run again.
CheckLine ProbeRegistration(Probe *probe)
{
    dvemu_reset();
    MeasuredCall call = {Address(probe->plugin.import_functions), {0, 0}, 0};
    std::string failure = Measure(probe, "ImportVemuFunction()", &call);
    if (!failure.empty()) return CallFailed("ImportVemuFunction()", failure);
    // At once, before this process's own work can reuse what was freed.
    CheckLine kept = StillAsRegistered("ImportVemuFunction returned");
    std::vector<Registration> calls = RegistrationCalls();
    std::vector<const std::string *> names;
    std::map<std::string, size_t> numbers;  // each name's function, from 1
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].check) continue;
        const std::string function = "function " + std::to_string(names.size() + 1);
        std::string tag = std::to_string(calls[i].tag);
        bool own_check = i > 0 && calls[i - 1].check && calls[i - 1].tag == calls[i].tag;
        if (!own_check)
            return {CheckLine::kFailed,
                    function + " was added under tag " + tag + " without vemu_check_tag(" + tag + ", 0) just before it",
                    "check each function's tag right before adding it, once per function"};
        if (calls[i].null_callback)
            return {CheckLine::kFailed, function + " was added with a null callback",
                    "hand vemu_addFunction the function that the script calls"};
        CheckLine texts = TextsFailed(calls[i], function);
        if (texts.mark != CheckLine::kPassed) return texts;
        auto earlier = numbers.find(calls[i].texts[0]);
        if (earlier != numbers.end())
            return {CheckLine::kFailed,
                    function + " was added under the name of function " + std::to_string(earlier->second) + ", " +
                        Shown(calls[i].texts[0]),
                    "give each function a name of its own: a script reaches only one of them"};
        names.push_back(&calls[i].texts[0]);
        numbers[calls[i].texts[0]] = names.size();
    }
    if (kept.mark != CheckLine::kPassed) return kept;
    // The other exports again, those that have returned before: a fault
    // of theirs is their own check's.
    const struct {
        const char *name;
        const void *function;
        int count;
    } others[] = {{"PluginRequire", Address(probe->plugin.require), 0},
                  {"PluginVersion", Address(probe->plugin.version), 0},
                  {"PluginInfo", Address(probe->plugin.info), 2}};
    for (const auto &other : others) {
        if (!HasReturned(probe, other.function)) continue;
        const std::string shown = std::string(other.name) + (other.count == 0 ? "()" : "(null, 0)");
        int32_t ignored = 0;
        failure = CallExport(probe, other.function, shown, &ignored, nullptr, other.count);
        if (!failure.empty()) return CallFailed(shown, failure);
        kept = StillAsRegistered(std::string(other.name) + " returned");
        if (kept.mark != CheckLine::kPassed) return kept;
    }
    std::string shown;
    for (size_t i = 0; i < names.size() && i < kShownNames; ++i)
        shown += (shown.empty() ? "" : ", ") + Shown(*names[i]);
    if (names.size() > kShownNames) shown += ", and " + std::to_string(names.size() - kShownNames) + " more";
    dvemu_reset();
    return {CheckLine::kPassed,
            "each tag checked before its function is added: " + Plural(names.size(), "function") +
                (shown.empty() ? "" : " (" + shown + ")"),
            ""};
}

// The engine refuses the first tag: ImportVemuFunction must end with an
// error, and register nothing after the refusal.
CheckLine ProbeRefusal(Probe *probe)
{
    dvemu_reset();
    dvemu_fail_call("vemu_check_tag", 1, DVEMU_RAISE);
    MeasuredCall call = {Address(probe->plugin.import_functions), {0, 0}, 0};
    Outcome outcome;
    std::string failure = Measure(probe, "ImportVemuFunction() with its first tag refused", &call, &outcome);
    std::vector<Registration> calls = RegistrationCalls();
    dvemu_reset();
    size_t refused = 0;
    while (refused < calls.size() && !calls[refused].refused)
        ++refused;
    if (refused == calls.size()) return {CheckLine::kSkipped, "not tried: ImportVemuFunction asks for no tag", ""};
    size_t after = 0;
    for (size_t i = refused + 1; i < calls.size(); ++i)
        after += calls[i].check ? 0 : 1;
    if (outcome.kind == DVEMU_RETURNED)
        return {CheckLine::kFailed, "ImportVemuFunction returned normally after the engine refused a tag",
                "let the refusal end it with an error"};
    if (after > 0)
        return {CheckLine::kFailed, Plural(after, "function") + " added after the engine refused a tag",
                "add none after a refusal: let it end ImportVemuFunction"};
    if (outcome.kind == DVEMU_OTHER) return CallFailed("ImportVemuFunction() with its first tag refused", failure);
    std::string code;
    if (outcome.code != 0) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(outcome.code));
        code = std::string(" (code ") + hex + ")";
    }
    return {CheckLine::kPassed, "ImportVemuFunction fails with " + failure + code, ""};
}
