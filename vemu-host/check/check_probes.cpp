// The checks that call into the plugin. Each runs in the probe child (or,
// with --in-process, in vemu-host itself), names each call before it makes
// it, and returns one line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "check.h"
#include "host_output.h"
#include "host_platform.h"

namespace {

struct MeasuredCall {
    const void *function;
    uintptr_t arguments[2];
    int count;
    int32_t result;
    int stack_left;
};

void RunMeasured(void *context)
{
    MeasuredCall *call = static_cast<MeasuredCall *>(context);
    call->result = CallMeasured(call->function, call->arguments, call->count, &call->stack_left);
}

// Calls an export, named as shown; empty when it returned, else what
// ended it.
std::string Measure(Probe *probe, const std::string &shown, MeasuredCall *call, Outcome *outcome = nullptr)
{
    Calling(probe, shown);
    call->stack_left = 0;
    Outcome ended = GuardedInvoke(RunMeasured, call);
    if (outcome != nullptr) *outcome = ended;
    if (ended.kind == DVEMU_OTHER) probe->faulted = true;
    return WhatFailed(ended);
}

template <typename F>
const void *Address(F function)
{
    return reinterpret_cast<const void *>(function);
}

std::string Plural(size_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

const char kDebugger[] = "run `vemu-host check --in-process` under a debugger to see where";

CheckLine CallFailed(const std::string &shown, const std::string &failure)
{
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

}  // namespace

void Calling(Probe *probe, const std::string &call)
{
    if (probe->calling != nullptr) probe->calling(call, probe->context);
}

// Natively the exports that dlsym finds, before the engine loads it.
CheckLine ProbeNativeExports(Probe *probe)
{
    std::vector<std::string> missing;
    Calling(probe, "opening the library");
    if (!MissingExports(probe->path, &missing))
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
    Calling(probe, "loading the plugin");
    if (LoadPlugin(probe->path, &probe->plugin, &error)) return {CheckLine::kPassed, "through the stand-in engine", ""};
    bool no_export = error.compare(0, 10, "no export ") == 0;
    return {CheckLine::kFailed, Escaped(error),
            no_export ? "export the four functions by their plain names"
                      : "build it as a library of this platform, with every library it needs beside it"};
}

// Each export with the stack balanced: a cdecl one leaves its arguments.
CheckLine ProbeStack(Probe *probe)
{
    const Plugin &plugin = probe->plugin;
    const void *exports[] = {Address(plugin.require), Address(plugin.version), Address(plugin.info),
                             Address(plugin.import_functions)};
    std::vector<std::string> problems, remedies;
    for (int i = 0; i < 4; ++i) {
        dvemu_reset();
        MeasuredCall call = {exports[i], {0, 0}, kExports[i].argument_bytes / 4, 0, 0};
        std::string name = kExports[i].name;
        std::string failure = Measure(probe, name + (i == 2 ? "(null, 0)" : "()"), &call);
        if (!failure.empty() && i != 3) {
            problems.push_back(name + " failed: " + failure);
            remedies.push_back("let no fault leave an export");
        } else if (call.stack_left > 0) {
            problems.push_back(name + " left " + std::to_string(call.stack_left) + " bytes on the stack");
            remedies.push_back("it is cdecl; declare it __stdcall");
        } else if (call.stack_left < 0) {
            problems.push_back(name + " took " + std::to_string(-call.stack_left) + " bytes too many off the stack");
            remedies.push_back("declare it with its own parameters");
        }
    }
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
        for (int pass = 0; pass < 2; ++pass) {
            const unsigned char fill = pass == 0 ? 0xcc : 0x33;
            memset(memory, fill, region);
            MeasuredCall call = {
                info, {reinterpret_cast<uintptr_t>(buffer), static_cast<uintptr_t>(capacity)}, 2, 0, 0};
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
        const size_t copied = static_cast<size_t>(capacity < length ? capacity : length);
        if (extent.after > copied + 1)
            return {CheckLine::kFailed,
                    shown + " wrote " + std::to_string(extent.after) + " bytes, " +
                        std::to_string(extent.after - copied - 1) + " past " +
                        (copied == static_cast<size_t>(capacity)
                             ? "the " + std::to_string(capacity) + " and the zero it may write"
                             : "the description's " + std::to_string(length) + " bytes and their zero"),
                    "stop after capacity bytes and one zero"};
        size_t zero = written.find('\0');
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
    MeasuredCall call = {Address(probe->plugin.info), {0, 0}, 2, 0, 0};
    std::string failure = Measure(probe, "PluginInfo(null, 0)", &call);
    if (!failure.empty()) return CallFailed("PluginInfo(null, 0)", failure);
    const int32_t length = call.result;
    if (length < 0 || length > 65536)
        return {CheckLine::kFailed, "PluginInfo(null, 0) returned " + std::to_string(length),
                "return the description's length in bytes, without its zero"};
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
};

// The number at the end of a record line's arguments: the tag, for both
// vemu_check_tag(tag,0) and vemu_addFunction(name,pattern,cb,tag); the
// names are quoted with their bytes escaped, so a comma in one is no end.
std::vector<Registration> RegistrationCalls()
{
    std::vector<Registration> calls;
    for (const std::string &line : CallLines()) {
        bool check = line.compare(0, 15, "vemu_check_tag(") == 0;
        if (!check && line.compare(0, 17, "vemu_addFunction(") != 0) continue;
        size_t open = line.find('('), close = line.rfind(')');
        std::string arguments = line.substr(open + 1, close - open - 1);
        size_t at = check ? 0 : arguments.rfind(',') + 1;
        bool null_callback = !check && arguments.compare(arguments.rfind(',', at - 2) + 1, 4, "null") == 0;
        calls.push_back({check, static_cast<int32_t>(strtol(arguments.c_str() + at, nullptr, 10)),
                         line.find("!raise", close) != std::string::npos, null_callback});
    }
    return calls;
}

}  // namespace

// ImportVemuFunction against the engine's record: each vemu_addFunction
// right after a vemu_check_tag of its own tag, a callback for each, and
// names and patterns that are CP932.
CheckLine ProbeRegistration(Probe *probe)
{
    dvemu_reset();
    MeasuredCall call = {Address(probe->plugin.import_functions), {0, 0}, 0, 0, 0};
    std::string failure = Measure(probe, "ImportVemuFunction()", &call);
    if (!failure.empty()) return CallFailed("ImportVemuFunction()", failure);
    std::vector<Registration> calls = RegistrationCalls();
    int added = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].check) continue;
        ++added;
        std::string tag = std::to_string(calls[i].tag);
        bool own_check = i > 0 && calls[i - 1].check && calls[i - 1].tag == calls[i].tag;
        if (!own_check)
            return {CheckLine::kFailed,
                    "function " + std::to_string(added) + " was added under tag " + tag + " without vemu_check_tag(" +
                        tag + ", 0) just before it",
                    "check each function's tag right before adding it, once per function"};
        if (calls[i].null_callback)
            return {CheckLine::kFailed, "function " + std::to_string(added) + " was added with a null callback",
                    "hand vemu_addFunction the function that the script calls"};
    }
    std::string names;
    for (const Registered &f : Functions()) {
        std::string utf8;
        for (const std::string *text : {&f.name, &f.pattern})
            if (!Cp932ToUtf8(*text, &utf8))
                return {CheckLine::kFailed,
                        std::string(text == &f.name ? "the name " : "the pattern ") + Shown(*text) + " of function " +
                            Shown(f.name) + " is not CP932",
                        "write names and patterns in Shift-JIS (CP932)"};
        names += (names.empty() ? "" : ", ") + Shown(f.name);
    }
    dvemu_reset();
    return {CheckLine::kPassed,
            "each tag checked before its function is added: " + Plural(static_cast<size_t>(added), "function") +
                (names.empty() ? "" : " (" + names + ")"),
            ""};
}

// The engine refuses the first tag: ImportVemuFunction must end with an
// error, and register nothing after the refusal.
CheckLine ProbeRefusal(Probe *probe)
{
    dvemu_reset();
    dvemu_fail_call("vemu_check_tag", 1, DVEMU_RAISE);
    MeasuredCall call = {Address(probe->plugin.import_functions), {0, 0}, 0, 0, 0};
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
